// A whole run over a slow link (a 2 ms round trip through the latency proxy, where the
// catalogue is read on several connections in pipelined batches) with one connection cut
// while a batch is in flight: the run ends whole with the files of a clean run, or fails and
// leaves the directory as it was.
#include <gtest/gtest.h>

#include "bench/latency_proxy.hpp"
#include "large_run.hpp"
#include "tests/e2e/e2e_util.hpp"

namespace fault {
namespace {

TEST(LatencyCut, BatchCutInFlightEndsWholeOrChangesNothing) {
  VX_REQUIRE_MARIADB();
  e2e::LoadFixtureOnce(kLargeSchema, LargeSchemaSql());
  const int port = std::stoi(e2e::Env("MARIADB_PORT"));
  const auto dsn = [](int proxy_port) {
    return LargeDsn(e2e::Env("MARIADB_USER"), e2e::Env("MARIADB_PASSWORD"),
                    std::to_string(proxy_port));
  };
  Reference ref;
  {
    bench::LatencyProxy proxy(port, std::chrono::microseconds(1000));
    ref = CleanLargeRun(dsn(proxy.Port()));
    ASSERT_FALSE(HasFailure());
    ASSERT_GE(proxy.Batches(), kLargeTables) << "the run wrote its statements in batches";
  }
  struct Cut {
    int connection;  // from 1, the opening connection; the readers' connections follow
    int skip;        // pipelined batches of that connection let through first
  };
  const Cut cuts[] = {{1, 0}, {1, 7}, {2, 0}, {3, 4}, {5, 11}, {8, 20}};
  // Which connection reads which tables, and so how many batches it writes, depends on how
  // the readers (each taking the next table when it is free) ran: a cut whose connection wrote
  // fewer batches than it skips runs again, a few times at most, every run judged.
  constexpr int kAttempts = 4;
  int cut = 0;
  for (const Cut& c : cuts) {
    SCOPED_TRACE("connection " + std::to_string(c.connection) + " after " + std::to_string(c.skip) +
                 " batches");
    bool done = false;
    int runs = 0;
    std::string status;
    while (!done && runs < kAttempts) {
      bench::LatencyProxy proxy(port, std::chrono::microseconds(1000));
      proxy.CutPipelinedBatch(c.connection, c.skip);
      Workspace ws;
      FillLarge(ws);
      const Tree before = Snapshot(ws.root());
      ASSERT_EQ(DiffTrees(ref.before, before), "");
      const RunOutcome o = RunChild(LargeSpec(ws, dsn(proxy.Port())));
      EXPECT_EQ(TwoStateViolation(o, before, Snapshot(ws.root()), ref.after), "")
          << o.Status() << "\n"
          << Tail(o.out) << Tail(o.err);
      ++runs;
      done = proxy.Cut();
      status = o.Status() + " over " + std::to_string(proxy.Accepted()) + " connections";
    }
    std::printf("  cut connection %d after %d batches: %s in %d runs, the last %s\n", c.connection,
                c.skip, done ? "cut" : "not cut", runs, status.c_str());
    cut += done;
  }
  EXPECT_EQ(cut, int(std::size(cuts)))
      << "cuts that never found their batch in " << kAttempts << " runs";
}

}  // namespace
}  // namespace fault
