// Every wire fault at every packet of a small run: the run ends whole or changes nothing.
//
// A fault-free run through the proxy records each connection's packets in both directions.
// Then, for each connection, direction and packet, one case per mode runs the binary against
// a proxy that breaks exactly there (on that connection only, so that a retry on a fresh
// connection goes through) and checks the two allowed end states.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "fault_proxy.hpp"
#include "fixtures.hpp"
#include "harness.hpp"
#include "tests/e2e/e2e_util.hpp"

namespace fault {
namespace {

// A corrupted stream can leave both peers waiting for bytes that never come; with these
// timeouts such a wait becomes a failed read that the run has to handle, as it would for a
// user who sets them. Plain TCP: the proxy must see the framing.
std::string SweepDsn(std::uint16_t port) {
  return e2e::Env("MARIADB_USER") + ":" + e2e::Env("MARIADB_PASSWORD") +
         "@tcp(127.0.0.1:" + std::to_string(port) + ")/" + kSmallSchema +
         "?readTimeout=3s&writeTimeout=3s";
}

struct Case {
  Fault fault;
  PacketMark mark;  // the packet it hits, as the fault-free run saw it
};

struct Result {
  std::string violation;
  std::string status;
  std::string err_tail;
  bool fired = false;
  bool succeeded = false;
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
  return Describe(c.fault) + " (K=" + std::to_string(c.mark.offset) + ", packet length " +
         std::to_string(c.mark.length) + " seq " + std::to_string(c.mark.sequence) + " first " +
         Hex(c.mark.first) + ")";
}

struct ProxyRun {
  Tree before, after;
  RunOutcome outcome;
  std::vector<ConnectionTrace> traces;
  bool fired = false;
  int connections = 0;
};

ProxyRun RunThroughProxy(const Fault& fault) {
  Workspace ws;
  FillModule(ws);
  ProxyRun r;
  r.before = Snapshot(ws.root());
  FaultProxy proxy(std::uint16_t(std::stoi(e2e::Env("MARIADB_PORT"))), fault);
  RunSpec spec;
  spec.argv = {VantrexPath()};
  spec.argv.insert(spec.argv.end(), kSmallArgs.begin(), kSmallArgs.end());
  spec.cwd = ws.module();
  spec.env = RunEnv(ws, SweepDsn(proxy.port()));
  spec.timeout = std::chrono::seconds(20);
  r.outcome = RunChild(spec);
  r.traces = proxy.Traces();
  r.fired = proxy.Fired();
  r.connections = proxy.Accepted();
  r.after = Snapshot(ws.root());
  return r;
}

std::vector<Case> CasesFrom(const std::vector<ConnectionTrace>& traces) {
  std::vector<Case> cases;
  for (int c = 0; c < int(traces.size()); ++c) {
    for (Direction d : {Direction::kToClient, Direction::kToServer}) {
      const auto& packets = traces[std::size_t(c)].Stream(d).packets;
      for (int p = 0; p < int(packets.size()); ++p) {
        const PacketMark& m = packets[std::size_t(p)];
        const auto add = [&](Mode mode, std::uint64_t at) {
          cases.push_back({Fault{mode, d, at, p, c}, m});
        };
        add(Mode::kCut, 0);
        add(Mode::kBadSequence, 0);
        if (m.length > 0) {
          add(Mode::kFlip, 4);  // the first payload byte: a marker, a count or a length
          add(Mode::kTruncate, 0);
        }
      }
    }
  }
  return cases;
}

class ProxySweep : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_REQUIRE_MARIADB();
    e2e::LoadFixtureOnce(kSmallSchema, SmallSchemaSql());
  }
};

TEST_F(ProxySweep, EveryFaultAtEveryPacketEndsWholeOrChangesNothing) {
  const ProxyRun clean = RunThroughProxy(Fault{});
  ASSERT_TRUE(clean.outcome.Succeeded()) << clean.outcome.Status() << "\n"
                                         << clean.outcome.out << clean.outcome.err;
  // The fault-free run is the reference: it must itself be what a run leaves.
  const std::string dir = std::string("module/") + kModelDir + "/";
  for (const char* name : {"users.go", "orders.go", "tags.go", "notes.txt", "fixtures/keep.go"}) {
    EXPECT_EQ(clean.after.count(dir + name), 1u) << name;
  }
  EXPECT_EQ(clean.after.count(dir + "legacy.go"), 0u);
  ASSERT_NE(clean.after.at(dir + "users.go"), clean.before.at(dir + "users.go"));
  // ... and the same every time, or a difference would be blamed on a fault.
  const ProxyRun again = RunThroughProxy(Fault{});
  ASSERT_EQ(DiffTrees(clean.after, again.after), "");
  ASSERT_FALSE(clean.traces.empty());

  const std::vector<Case> cases = CasesFrom(clean.traces);
  std::vector<Result> results(cases.size());
  const unsigned threads = std::min(16u, std::max(2u, std::thread::hardware_concurrency()));
  ParallelFor(cases.size(), threads, [&](std::size_t i) {
    const ProxyRun r = RunThroughProxy(cases[i].fault);
    Result& res = results[i];
    res.violation = TwoStateViolation(r.outcome, r.before, r.after, clean.after);
    res.status = r.outcome.Status();
    res.err_tail = Tail(r.outcome.out + r.outcome.err, 3);
    res.fired = r.fired;
    res.succeeded = r.outcome.Succeeded();
    res.connections = r.connections;
    res.seconds = r.outcome.seconds;
  });

  std::size_t fired = 0, succeeded = 0, failed = 0;
  double slowest = 0;
  std::string report;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Result& r = results[i];
    fired += r.fired;
    succeeded += r.succeeded;
    slowest = std::max(slowest, r.seconds);
    if (r.violation.empty()) continue;
    ++failed;
    report += DescribeCase(cases[i]) + ": " + r.status + ", " + std::to_string(r.connections) +
              " connections\n  " + r.violation + "  output ends: " + r.err_tail + "\n";
  }
  std::printf(
      "fault sweep: %zu cases over %zu connections, %zu fired, %zu ended with status 0, "
      "%zu broke the rule, slowest case %.2f s\n",
      cases.size(), clean.traces.size(), fired, succeeded, failed, slowest);
  { std::ofstream(std::string(VANTREX_BINARY_DIR) + "/fault_sweep_report.txt") << report; }
  // A fault that never reaches the stream proves nothing: nearly every case must fire.
  EXPECT_GE(fired * 10, cases.size() * 9) << "faults that never fired: the proxy lost its place";
  EXPECT_EQ(failed, 0u) << report.substr(0, 20000);
}

}  // namespace
}  // namespace fault
