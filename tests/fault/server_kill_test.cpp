// The server killed at seeded points of a larger run: the run ends whole or changes nothing.
// The test has a MariaDB of its own (scripts/mariadb), killed with SIGKILL and started again
// from the same data directory before the next case.
#include <gtest/gtest.h>

#include "large_run.hpp"
#include "private_server.hpp"

namespace fault {
namespace {

TEST(ServerKill, ServerKilledMidRunLeavesTheRunWholeOrTheDirectoryAsItWas) {
  PrivateServer server;
  VX_REQUIRE_PRIVATE_SERVER(server);
  ASSERT_TRUE(server.Sql(LargeSchemaSql()));
  const std::string dsn = server.Dsn(kLargeSchema);
  const Reference ref = CleanLargeRun(dsn);
  ASSERT_FALSE(HasFailure());

  std::string report;
  int stopped = 0;
  // The server matters only until the catalogue is read: from the start-up line until about the
  // first table's line (the read-ahead has the rest within milliseconds of it), as runs of their
  // own measure it; the shorter of two, since the machine's load changes from run to run. The
  // points halve that window again and again, so that most of them fall while the server is
  // needed even when the runs with a kill go several times faster than the timed ones.
  double window = 0;
  for (int timing = 0; timing < 2; ++timing) {
    Workspace ws;
    FillLarge(ws);
    RunSpec spec = LargeSpec(ws, dsn);
    spec.marks = {"vantrex.Column(", "columns from table <t_000>"};
    const RunOutcome timed = RunChild(spec);
    ASSERT_TRUE(timed.Succeeded()) << timed.Status();
    ASSERT_GE(timed.mark_seconds[0], 0);
    ASSERT_GT(timed.mark_seconds[1], timed.mark_seconds[0]);
    const double w = timed.mark_seconds[1] - timed.mark_seconds[0];
    window = timing == 0 ? w : std::min(window, w);
  }
  std::vector<StopPoint> points;
  for (int i = 0; i < 6; ++i) {
    StopPoint p;
    p.after_text = "vantrex.Column(";
    p.delay = std::chrono::microseconds(long(window * 1e6) >> i);
    points.push_back(p);
  }
  for (const StopPoint& at : points) {
    Workspace ws;
    FillLarge(ws);
    const Tree before = Snapshot(ws.root());
    RunSpec spec = LargeSpec(ws, dsn);
    spec.signal_after = at.delay;
    spec.signal_after_text = at.after_text;
    spec.at_time = [&] { server.Kill(); };
    const RunOutcome o = RunChild(spec);
    const std::string v = TwoStateViolation(o, before, Snapshot(ws.root()), ref.after);
    if (!v.empty()) {
      report += "server killed at " + at.Describe() + ": " + v +
                "  output ends: " + Tail(o.out + o.err, 2) + "\n";
    }
    std::printf("  server killed at %s: %s, the kill %s\n", at.Describe().c_str(),
                o.Status().c_str(), o.at_time_called ? "came during the run" : "came after it");
    stopped += o.at_time_called && !o.Succeeded();
    if (!server.Alive()) {
      ASSERT_TRUE(server.Restart()) << "the server did not come back";
    }
  }
  std::printf(
      "server kills: %zu cases, %d stopped the run, reference run %.2f s, catalogue %.3f s\n",
      points.size(), stopped, ref.seconds, window);
  EXPECT_TRUE(report.empty()) << report;
  EXPECT_GE(stopped * 2, int(points.size())) << "most kills came too late to stop a run";
}

}  // namespace
}  // namespace fault
