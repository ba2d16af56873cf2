// The larger run that faults in time (signals, a killed server) interrupt: its workspace, its
// command, and the fault-free reference it is judged against.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fixtures.hpp"
#include "harness.hpp"

namespace fault {

inline std::string LargeDsn(const std::string& user, const std::string& password,
                            const std::string& port) {
  return user + ":" + password + "@tcp(127.0.0.1:" + port + ")/" + kLargeSchema;
}

// The common module, an older model of a table that the run writes again, and a sibling model
// directory "models" with an older model of its own, which a run with "-pkg models" writes into
// (and the default run leaves alone).
inline void FillLarge(const Workspace& ws) {
  FillModule(ws);
  ws.Write(std::string(kModelDir) + "/t_001.go", "package dbmodel\n\n// T001, older.\n", 0640);
  ws.Write("app/model/models/t_002.gen.go", "package models\n\n// T002, older.\n", 0600);
}
inline const std::vector<std::string> kLargeElsewhereArgs = {"-filter", "t_.*", "-pkg", "models"};

inline RunSpec LargeSpec(const Workspace& ws, const std::string& dsn,
                         const std::vector<std::string>& args = kLargeArgs) {
  RunSpec spec;
  spec.argv = {VantrexPath()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = ws.module();
  spec.env = RunEnv(ws, dsn);
  spec.timeout = std::chrono::seconds(60);
  return spec;
}

struct Reference {
  Tree before;
  Tree after;
  double seconds = 0;
};

// A fault-free run in a fresh workspace: what every case starts from and what a whole run
// leaves.
inline Reference CleanLargeRun(const std::string& dsn,
                               const std::vector<std::string>& args = kLargeArgs) {
  Workspace ws;
  FillLarge(ws);
  Reference ref;
  ref.before = Snapshot(ws.root());
  const RunOutcome o = RunChild(LargeSpec(ws, dsn, args));
  EXPECT_TRUE(o.Succeeded()) << o.Status() << "\n" << Tail(o.out) << Tail(o.err);
  ref.after = Snapshot(ws.root());
  ref.seconds = o.seconds;
  return ref;
}

// Where a case stops the run: a delay after a line that marks a phase (the start-up line, the
// generator writing, the descriptor blocks being appended).
struct StopPoint {
  std::string after_text;  // "" for a time from the spawn
  std::chrono::microseconds delay{0};
  std::string Describe() const {
    return (after_text.empty() ? std::string("") : "after \"" + after_text + "\" + ") +
           std::to_string(delay.count()) + " us";
  }
};

// Seeded, so that every run of the test tries the same points. In turn: a time from the
// start-up line, a delay after the catalogue read of a random table, after the generator starts
// writing, and after the first descriptor block.
inline std::vector<StopPoint> StopPoints(unsigned seed, int count, double run_seconds) {
  std::mt19937 rng(seed);
  const auto pick = [&](long hi) { return std::uniform_int_distribution<long>(0, hi)(rng); };
  std::vector<StopPoint> points;
  for (int i = 0; i < count; ++i) {
    StopPoint p;
    switch (i % 4) {
      case 0:
        // The start-up line is written once the stop signals are handled. A signal before it
        // ends the process by its default action, before anything has changed; on a loaded
        // machine a time from the spawn can land there and test nothing of the run.
        p.after_text = "vantrex.Column(";
        p.delay = std::chrono::microseconds(pick(long(run_seconds * 1.1e6)));
        break;
      case 1: {
        char line[64];
        std::snprintf(line, sizeof line, "columns from table <t_%03ld>", pick(kLargeTables - 1));
        p.after_text = line;
        p.delay = std::chrono::microseconds(pick(3000));
        break;
      }
      case 2:
        p.after_text = "Start generating code.";
        p.delay = std::chrono::microseconds(pick(40000));
        break;
      default:
        p.after_text = "Cols: ";
        p.delay = std::chrono::microseconds(pick(20000));
    }
    points.push_back(p);
  }
  return points;
}

}  // namespace fault
