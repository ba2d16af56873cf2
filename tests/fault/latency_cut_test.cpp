// A whole run over a slow link (a 2 ms round trip through the latency proxy, where the
// catalogue is read in pipelined batches of many tables, on as many connections as the
// measured answers call for) with one connection cut while a batch is in flight: the run ends
// whole with the files of a clean run, or fails and leaves the directory as it was. The cuts
// are aimed at the first, a middle and the last batch of every connection the clean run
// wrote batches on.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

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
  struct Cut {
    int connection;  // from 1, the opening connection; the readers' connections follow
    int skip;        // pipelined batches of that connection let through first
  };
  std::vector<Cut> cuts;
  {
    bench::LatencyProxy proxy(port, std::chrono::microseconds(1000));
    ref = CleanLargeRun(dsn(proxy.Port()));
    ASSERT_FALSE(HasFailure());
    const std::vector<int> batches = proxy.BatchesByConnection();
    for (std::size_t c = 0; c < batches.size(); ++c) {
      std::set<int> skips;
      if (batches[c] > 0) skips = {0, batches[c] / 2, batches[c] - 1};
      for (int skip : skips) cuts.push_back({int(c) + 1, skip});
    }
    ASSERT_GE(proxy.Batches(), 3) << "the run wrote its statements in batches";
    ASSERT_GE(cuts.size(), 3u);
  }
  // Which connection reads which tables, and so how many batches it writes, depends on how
  // the readers (each taking the next batch when it is free) ran: a cut whose connection wrote
  // fewer batches than it skips runs again, a few times at most, every run judged.
  constexpr int kAttempts = 4;
  int cut_first = 0, cut_readers = 0, readers_aimed = 0;
  const int first_aimed =
      int(std::count_if(cuts.begin(), cuts.end(), [](const Cut& c) { return c.connection == 1; }));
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
    (c.connection == 1 ? cut_first : cut_readers) += done;
    readers_aimed += c.connection != 1;
  }
  // The opening connection reads in every run, with the same batches; how many readers join
  // it depends on the measured answers, so a reader's cut may find no such connection.
  EXPECT_EQ(cut_first, first_aimed) << "cuts of the opening connection that never found their "
                                    << "batch in " << kAttempts << " runs";
  if (readers_aimed > 0) EXPECT_GE(cut_readers, 1) << "no reader's connection was ever cut";
}

}  // namespace
}  // namespace fault
