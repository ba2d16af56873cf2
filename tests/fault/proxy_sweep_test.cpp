// Every wire fault at every packet of a small run: the run ends whole or changes nothing.
//
// A fault-free run through the proxy records each connection's packets in both directions.
// Then, for each connection, direction and packet, one case per mode runs the binary against
// a proxy that breaks exactly there (on that connection only, so that a retry on a fresh
// connection goes through) and checks the two allowed end states.
//
// Faults are aimed by connection (in the order the proxy accepted them) and packet index. The
// catalogue is read ahead on several connections at once, each reader taking the next table
// when it is free, so how a run spreads its reads, and how many connections it opens, changes
// with timing and load: where one run reads a table on a third connection, another reads it on
// the first, after the table before. The verdict does not depend on which statement a packet
// belongs to, but a fault aimed past the end of a connection never comes. So the cases are aimed
// at the packets of one of a few fault-free runs, the one whose aims the other runs carry most
// often, and a case whose run did not carry the packet it aims at runs again, a few times at
// most, every run judged. The proxy reports the packet each fault hit: a fault that hit another
// packet, or none although its packet passed, means the proxy lost its place, however the run
// spread its reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include "fault_proxy.hpp"
#include "fixtures.hpp"
#include "harness.hpp"
#include "private_server.hpp"

namespace fault {
namespace {

// A corrupted stream can leave both peers waiting for bytes that never come; with these
// timeouts such a wait becomes a failed read that the run has to handle, as it would for a
// user who sets them. Plain TCP: the proxy must see the framing.
std::string SweepDsn(const PrivateServer& server, std::uint16_t proxy_port,
                     const std::string& timeout) {
  return server.Var("MARIADB_USER") + ":" + server.Var("MARIADB_PASSWORD") +
         "@tcp(127.0.0.1:" + std::to_string(proxy_port) + ")/" + kSmallSchema +
         "?readTimeout=" + timeout + "&writeTimeout=" + timeout;
}

struct Case {
  std::vector<Fault> faults;  // the first is the one the case is about
  PacketMark mark;            // the packet it hits, as the fault-free run saw it
};

// Where a case's own fault landed in one run.
enum class Aim {
  kAbsent,  // nowhere, and the run never carried its packet: it spread its reads otherwise
  kHit,     // the packet it names, on the connection it names
  kLost,    // another packet, or none although its packet passed
};

Aim Judge(const Fault& f, const std::vector<ConnectionTrace>& traces) {
  if (f.connection >= int(traces.size())) return Aim::kAbsent;
  const StreamTrace& s = traces[std::size_t(f.connection)].Stream(f.direction);
  if (f.packet < 0) return s.fired_packet >= 0 ? Aim::kHit : Aim::kAbsent;
  if (s.fired_packet == f.packet) return Aim::kHit;
  // A flip past the end of an empty payload, or a truncation of an empty packet, goes on to
  // the next packet by design: the aimed one had no room for it in this run.
  const bool there = int(s.packets.size()) > f.packet;
  const std::uint32_t length = there ? s.packets[std::size_t(f.packet)].length : 0;
  const bool room = f.at < 4 + std::uint64_t(length) && (f.mode != Mode::kTruncate || length > 0);
  if (there && !room) return Aim::kAbsent;
  return s.fired_packet >= 0 || there ? Aim::kLost : Aim::kAbsent;
}

struct Result {
  std::string violation;
  std::string status;
  std::string err_tail;
  Aim aim = Aim::kAbsent;
  int runs = 0;
  int fired_packet = -1;  // where the case's own fault landed in its last run
  bool succeeded = false;
  bool undone = false;  // failed after the cleanup had removed files: the restore was needed
  int connections = 0;
  double seconds = 0;
};

std::string Hex(int byte) {
  if (byte < 0) return "none";
  char s[16];
  std::snprintf(s, sizeof s, "0x%02x", unsigned(byte));
  return s;
}

std::string DescribeCase(const Case& c) {
  std::string text = Describe(c.faults.front()) + " (K=" + std::to_string(c.mark.offset) +
                     ", packet length " + std::to_string(c.mark.length) + " seq " +
                     std::to_string(c.mark.sequence) + " first " + Hex(c.mark.first) + ")";
  for (std::size_t i = 1; i < c.faults.size(); ++i) text += ", and " + Describe(c.faults[i]);
  return text;
}

struct ProxyRun {
  Tree before, after;
  RunOutcome outcome;
  std::vector<ConnectionTrace> traces;
  int connections = 0;
  std::string missing_note;  // a failure after the cleanup that says nothing of the restore
};

// The run's settings: the default model package, or another one whose directory (a sibling of
// the output directory, which nothing cleans) already holds an older model.
enum class Layout { kOneDirectory, kModelDirElsewhere };

ProxyRun RunThroughProxy(const PrivateServer& server, const std::vector<Fault>& faults,
                         Layout layout, const std::string& timeout = "3s") {
  Workspace ws;
  FillModule(ws);
  std::vector<std::string> args = kSmallArgs;
  if (layout == Layout::kModelDirElsewhere) {
    ws.Write("app/model/models/users.gen.go", "package models\n\n// User, older.\n", 0640);
    ws.Write("app/model/models/README", "the models package\n");
    args.insert(args.end(), {"-pkg", "models"});
  }
  ProxyRun r;
  r.before = Snapshot(ws.root());
  FaultProxy proxy(server.port(), faults);
  RunSpec spec;
  spec.argv = {VantrexPath()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = ws.module();
  spec.env = RunEnv(ws, SweepDsn(server, proxy.port(), timeout));
  spec.timeout = std::chrono::seconds(20);
  r.outcome = RunChild(spec);
  r.traces = proxy.Traces();
  r.connections = proxy.Accepted();
  r.after = Snapshot(ws.root());
  r.missing_note = MissingRestoreNote(r.outcome, ws.module() + "/" + kModelDir);
  return r;
}

// One case per mode at every packet of every connection and direction.
std::vector<Case> EveryPacket(const std::vector<ConnectionTrace>& traces) {
  std::vector<Case> cases;
  for (int c = 0; c < int(traces.size()); ++c) {
    for (Direction d : {Direction::kToClient, Direction::kToServer}) {
      const auto& packets = traces[std::size_t(c)].Stream(d).packets;
      for (int p = 0; p < int(packets.size()); ++p) {
        const PacketMark& m = packets[std::size_t(p)];
        const auto add = [&](Mode mode, std::uint64_t at) {
          cases.push_back({{Fault{mode, d, at, p, c}}, m});
        };
        add(Mode::kCut, 0);
        add(Mode::kBadSequence, 0);
        if (m.length > 0) add(Mode::kFlip, 4);  // the first payload byte: a marker, a count
        // A truncated packet keeps a valid frame, so it tests the reader's own checks: those
        // are the client's only toward the client. Toward the server, MariaDB runs a cut-short
        // COM_STMT_EXECUTE with the missing parameters as empty values and answers a different
        // question in good order, which no client can notice.
        if (m.length > 0 && d == Direction::kToClient) add(Mode::kTruncate, 0);
      }
    }
  }
  return cases;
}

// The first connection cut at every third packet from the server after the login, and every
// connection opened after it cut at its third packet from the server: a read that is tried
// again and breaks again.
std::vector<Case> RetryBreaksToo(const std::vector<ConnectionTrace>& traces) {
  std::vector<Case> cases;
  const auto& packets = traces.front().to_client.packets;
  for (int p = 3; p < int(packets.size()); p += 3) {
    Case c{{Fault{Mode::kCut, Direction::kToClient, 0, p, 0}}, packets[std::size_t(p)]};
    for (int next = 1; next <= 4; ++next) {
      c.faults.push_back(Fault{Mode::kCut, Direction::kToClient, 0, 2, next});
    }
    cases.push_back(c);
  }
  return cases;
}

// A peer that hangs at every tenth packet, either way.
std::vector<Case> StallAtEveryTenthPacket(const std::vector<ConnectionTrace>& traces) {
  std::vector<Case> cases;
  for (int c = 0; c < int(traces.size()); ++c) {
    for (Direction d : {Direction::kToClient, Direction::kToServer}) {
      const auto& packets = traces[std::size_t(c)].Stream(d).packets;
      for (int p = c % 10; p < int(packets.size()); p += 10) {
        cases.push_back({{Fault{Mode::kStall, d, 0, p, c}}, packets[std::size_t(p)]});
      }
    }
  }
  return cases;
}

// The reads that break again, and a flipped byte at every third packet from the server on the
// first connection: faults that the retry cannot mend.
std::vector<Case> UnmendableOnTheFirstConnection(const std::vector<ConnectionTrace>& traces) {
  std::vector<Case> cases = RetryBreaksToo(traces);
  const auto& packets = traces.front().to_client.packets;
  for (int p = 0; p < int(packets.size()); p += 3) {
    if (packets[std::size_t(p)].length == 0) continue;
    cases.push_back({{Fault{Mode::kFlip, Direction::kToClient, 4, p, 0}}, packets[std::size_t(p)]});
  }
  return cases;
}

using Aims = std::function<std::vector<Case>(const std::vector<ConnectionTrace>&)>;

// The share of the cases whose packet another run carries: its connection of the same accept
// index has that packet, in that direction.
double Carried(const std::vector<Case>& cases, const std::vector<ConnectionTrace>& run) {
  std::size_t carried = 0;
  for (const Case& c : cases) {
    const Fault& f = c.faults.front();
    carried += f.connection < int(run.size()) &&
               int(run[std::size_t(f.connection)].Stream(f.direction).packets.size()) > f.packet;
  }
  return cases.empty() ? 0 : double(carried) / double(cases.size());
}

class ProxySweep : public ::testing::Test {
 protected:
  // The sweep cuts thousands of connections in the middle of statements: it has a server of
  // its own, so that its load and whatever it does to the server stay away from other tests.
  void SetUp() override {
    server_ = std::make_unique<PrivateServer>();
    VX_REQUIRE_PRIVATE_SERVER(*server_);
    ASSERT_TRUE(server_->Sql(SmallSchemaSql()));
    guard_ = std::make_unique<Guarded>(*server_);
  }

  // The fault-free runs that every case is judged against: each must leave the same files, or
  // a difference would be blamed on a fault. The cases are aimed at the packets of the one whose
  // cases the others carry the most, which is how they will fare in the sweep's runs.
  void Reference(Layout layout, const Aims& aims) {
    layout_ = layout;
    // As many at once as the sweep runs, so that they spread their reads as its runs will.
    std::vector<ProxyRun> runs(Threads());
    ParallelFor(runs.size(), unsigned(runs.size()),
                [&](std::size_t i) { runs[i] = RunThroughProxy(*server_, {}, layout); });
    std::size_t best = 0;
    double best_score = -1;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const ProxyRun& r = runs[i];
      ASSERT_TRUE(r.outcome.Succeeded()) << r.outcome.Status() << "\n"
                                         << r.outcome.out << r.outcome.err;
      ASSERT_EQ(DiffTrees(runs.front().after, r.after), "");
      ASSERT_FALSE(r.traces.empty());
      const std::vector<Case> cases = aims(r.traces);
      double score = 0;
      for (std::size_t j = 0; j < runs.size(); ++j) {
        if (j != i) score += Carried(cases, runs[j].traces);
      }
      if (score > best_score) best = i, best_score = score, cases_ = cases;
    }
    references_.clear();
    for (std::size_t i = 0; i < runs.size(); ++i) {
      references_ +=
          (i == 0 ? "" : ", ") + std::to_string(runs[i].traces.size()) + (i == best ? "*" : "");
    }
    clean_ = runs[best];
  }

  // Runs every case in parallel and fails the test with every case that broke the rule; the
  // whole list also goes to the build directory as fault_<name>_report.txt.
  void Sweep(const std::string& name) {
    const std::vector<Case>& cases = cases_;
    std::vector<Result> results(cases.size());
    const unsigned threads = Threads();
    std::mutex mu;
    std::map<int, std::size_t> spread;  // runs by the connections they opened
    ParallelFor(cases.size(), threads, [&](std::size_t i) {
      Result& res = results[i];
      while (res.aim == Aim::kAbsent && res.runs < kAttempts) {
        ProxyRun r;
        guard_->Run([&] {
          r = RunThroughProxy(*server_, cases[i].faults, layout_, timeout_);
          return !r.outcome.Succeeded();
        });
        ++res.runs;
        const Fault& f = cases[i].faults.front();
        res.aim = Judge(f, r.traces);
        res.fired_packet =
            f.connection < int(r.traces.size())
                ? r.traces[std::size_t(f.connection)].Stream(f.direction).fired_packet
                : -1;
        res.seconds = std::max(res.seconds, r.outcome.seconds);
        {
          std::lock_guard<std::mutex> lock(mu);
          ++spread[r.connections];
        }
        // Every run is judged; the report shows the first that broke the rule, else the last.
        if (!res.violation.empty()) continue;
        res.violation =
            TwoStateViolation(r.outcome, r.before, r.after, clean_.after) + r.missing_note;
        res.status = r.outcome.Status();
        res.err_tail = Tail(r.outcome.out + r.outcome.err, 3);
        res.succeeded = r.outcome.Succeeded();
        res.undone = !res.succeeded && r.outcome.out.find("Removed: ") != std::string::npos;
        res.connections = r.connections;
      }
    });
    std::size_t hit = 0, first_run = 0, runs = 0, lost = 0, succeeded = 0, failed = 0, undone = 0;
    double slowest = 0;
    std::string report, lost_report, absent_report;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Result& r = results[i];
      hit += r.aim == Aim::kHit;
      first_run += r.aim == Aim::kHit && r.runs == 1;
      runs += std::size_t(r.runs);
      succeeded += r.succeeded;
      undone += r.undone;
      slowest = std::max(slowest, r.seconds);
      if (r.aim == Aim::kLost) {
        ++lost;
        lost_report += DescribeCase(cases[i]) + ": hit packet " + std::to_string(r.fired_packet) +
                       ", " + std::to_string(r.connections) + " connections\n";
      }
      if (r.aim == Aim::kAbsent) {
        absent_report += DescribeCase(cases[i]) + ": not met in " + std::to_string(r.runs) +
                         " runs, the last over " + std::to_string(r.connections) + " connections\n";
      }
      if (r.violation.empty()) continue;
      ++failed;
      report += DescribeCase(cases[i]) + ": " + r.status + ", " + std::to_string(r.connections) +
                " connections\n  " + r.violation + "  output ends: " + r.err_tail + "\n";
    }
    std::string spread_text;
    for (const auto& [connections, count] : spread) {
      spread_text += (spread_text.empty() ? "" : ", ") + std::to_string(count) + " over " +
                     std::to_string(connections);
    }
    char summary[1024];
    std::snprintf(
        summary, sizeof summary,
        "%s: %zu cases over %zu connections (references over %s, * the aims), %zu hit their packet "
        "(%zu in their first run; %zu runs in all: %s connections), %zu never met it, %zu "
        "landed elsewhere, %zu ended with status 0, %zu failed after the cleanup, %zu broke the "
        "rule, slowest run %.2f s, the server fell over %d times\n",
        name.c_str(), cases.size(), clean_.traces.size(), references_.c_str(), hit, first_run, runs,
        spread_text.c_str(), cases.size() - hit - lost, lost, succeeded, undone, failed, slowest,
        guard_->crashes());
    std::fputs(summary, stdout);
    std::ofstream(std::string(VANTREX_BINARY_DIR) + "/fault_" + name + "_report.txt")
        << summary << lost_report << report << absent_report;
    EXPECT_EQ(lost, 0u) << "the proxy lost its place:\n" << lost_report.substr(0, 20000);
    // A fault that never reaches the stream proves nothing: nearly every case must land.
    EXPECT_GE(hit * 10, cases.size() * 9)
        << "faults that never met their packet in " << kAttempts
        << " runs: the aims do not fit how the runs spread their reads";
    EXPECT_EQ(failed, 0u) << report.substr(0, 20000);
  }

  // Cases that run at once.
  static unsigned Threads() {
    return std::min(16u, std::max(2u, std::thread::hardware_concurrency()));
  }
  // Runs a case gets to meet the packet it aims at.
  static constexpr int kAttempts = 4;

  std::unique_ptr<PrivateServer> server_;
  std::unique_ptr<Guarded> guard_;
  Layout layout_ = Layout::kOneDirectory;
  std::string timeout_ = "3s";
  ProxyRun clean_;
  std::vector<Case> cases_;  // aimed at clean_'s packets
  std::string references_;   // the connections of each reference run
};

TEST_F(ProxySweep, EveryFaultAtEveryPacketEndsWholeOrChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(Reference(Layout::kOneDirectory, EveryPacket));
  // The reference is itself what a run leaves: fresh models, the old ones gone, the rest kept.
  const std::string dir = std::string("module/") + kModelDir + "/";
  for (const char* name : {"users.go", "orders.go", "tags.go", "notes.txt", "fixtures/keep.go"}) {
    EXPECT_EQ(clean_.after.count(dir + name), 1u) << name;
  }
  EXPECT_EQ(clean_.after.count(dir + "legacy.go"), 0u);
  EXPECT_NE(clean_.after.at(dir + "users.go"), clean_.before.at(dir + "users.go"));
  Sweep("sweep");
}

TEST_F(ProxySweep, ReadThatBreaksAgainOnItsFreshConnectionEndsWholeOrChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(Reference(Layout::kOneDirectory, RetryBreaksToo));
  Sweep("retry");
}

// A peer that hangs at every tenth packet, either way: with a read timeout the wait ends as a
// broken connection, which the read survives on a fresh one or the run fails whole.
TEST_F(ProxySweep, StallAtEveryTenthPacketEndsWholeOrChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(Reference(Layout::kOneDirectory, StallAtEveryTenthPacket));
  timeout_ = "1s";
  Sweep("stall");
}

// Both directories change in this layout: the output directory is cleaned, the model
// directory gets the new files. Faults that the retry cannot mend (a read that breaks again,
// a flipped byte at every third packet from the server) make runs fail after the cleanup.
TEST_F(ProxySweep, FaultsWithTheModelDirectoryElsewhereRestoreBothDirectories) {
  ASSERT_NO_FATAL_FAILURE(Reference(Layout::kModelDirElsewhere, UnmendableOnTheFirstConnection));
  EXPECT_NE(clean_.after.at("module/app/model/models/users.gen.go"),
            clean_.before.at("module/app/model/models/users.gen.go"));
  Sweep("elsewhere");
}

}  // namespace
}  // namespace fault
