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
  // The server matters only until the catalogue is read: most points fall there.
  std::vector<StopPoint> points = StopPoints(1204, 5, ref.seconds / 2, true);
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
  std::printf("server kills: %zu cases, %d stopped the run, reference run %.2f s\n", points.size(),
              stopped, ref.seconds);
  EXPECT_TRUE(report.empty()) << report;
  EXPECT_GE(stopped * 2, int(points.size())) << "most kills came too late to stop a run";
}

}  // namespace
}  // namespace fault
