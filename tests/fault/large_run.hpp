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

// The common module and an older model of a table that the run writes again.
inline void FillLarge(const Workspace& ws) {
  FillModule(ws);
  ws.Write(std::string(kModelDir) + "/t_001.go", "package dbmodel\n\n// T001, older.\n", 0640);
}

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
inline Reference CleanLargeRun(const std::string& dsn) {
  Workspace ws;
  FillLarge(ws);
  Reference ref;
  ref.before = Snapshot(ws.root());
  const RunOutcome o = RunChild(LargeSpec(ws, dsn));
  EXPECT_TRUE(o.Succeeded()) << o.Status() << "\n" << Tail(o.out) << Tail(o.err);
  ref.after = Snapshot(ws.root());
  ref.seconds = o.seconds;
  return ref;
}

// Where a case stops the run: a time from the start, or a delay after a line that marks a
// phase (the generator writing, the descriptor blocks being appended).
struct StopPoint {
  std::string after_text;  // "" for a time from the start
  std::chrono::microseconds delay{0};
  std::string Describe() const {
    return (after_text.empty() ? std::string("") : "after \"" + after_text + "\" + ") +
           std::to_string(delay.count()) + " us";
  }
};

// Seeded, so that every run of the test tries the same points.
inline std::vector<StopPoint> StopPoints(unsigned seed, int count, double run_seconds) {
  std::mt19937 rng(seed);
  const auto whole = std::chrono::microseconds(long(run_seconds * 1.1e6));
  const char* phases[] = {"", "", "Start generating code.", "Cols: "};
  std::vector<StopPoint> points;
  for (int i = 0; i < count; ++i) {
    StopPoint p;
    p.after_text = phases[i % 4];
    const long span = p.after_text.empty() ? whole.count() : 40000;
    p.delay = std::chrono::microseconds(std::uniform_int_distribution<long>(0, span)(rng));
    points.push_back(p);
  }
  return points;
}

}  // namespace fault
