// Signals at seeded points of a larger run: SIGINT and SIGHUP (to the whole job, as Ctrl-C
// and a closed terminal send them) and SIGTERM (to the process) must leave the run whole or the
// directory as it was, with exit status 128 + the signal; after SIGKILL the next run must put back
// what the killed one kept.
#include <gtest/gtest.h>

#include <mutex>

#include "large_run.hpp"
#include "private_server.hpp"

namespace fault {
namespace {

class SignalStops : public ::testing::Test {
 protected:
  // Runs stopped in the middle of statements leave the server with cut connections: the test
  // has a server of its own, so that its load and whatever it does to the server stay away
  // from other tests.
  void SetUp() override {
    server_ = std::make_unique<PrivateServer>();
    VX_REQUIRE_PRIVATE_SERVER(*server_);
    ASSERT_TRUE(server_->Sql(LargeSchemaSql()));
    guard_ = std::make_unique<Guarded>(*server_);
    dsn_ = server_->Dsn(kLargeSchema);
    ref_ = CleanLargeRun(dsn_);
    ASSERT_FALSE(HasFailure());
  }
  std::unique_ptr<PrivateServer> server_;
  std::unique_ptr<Guarded> guard_;
  std::string dsn_;
  Reference ref_;
};

struct SignalCase {
  int signal;
  bool to_group;
  StopPoint at;
};

TEST_F(SignalStops, SigintSigtermSighupEndWholeOrRestoreWithStatus128PlusSignal) {
  std::vector<SignalCase> cases;
  for (const StopPoint& p : StopPoints(1201, 10, ref_.seconds)) cases.push_back({SIGINT, true, p});
  for (const StopPoint& p : StopPoints(1202, 10, ref_.seconds)) {
    cases.push_back({SIGTERM, false, p});
  }
  // A closed terminal hangs up the whole job.
  for (const StopPoint& p : StopPoints(1205, 4, ref_.seconds)) cases.push_back({SIGHUP, true, p});
  std::vector<std::string> failures(cases.size());
  std::vector<int> stopped(cases.size());
  ParallelFor(cases.size(), 8, [&](std::size_t i) {
    guard_->Run([&] {
      const SignalCase& c = cases[i];
      Workspace ws;
      FillLarge(ws);
      const Tree before = Snapshot(ws.root());
      RunSpec spec = LargeSpec(ws, dsn_);
      spec.signal = c.signal;
      spec.signal_group = c.to_group;
      spec.signal_after = c.at.delay;
      spec.signal_after_text = c.at.after_text;
      const RunOutcome o = RunChild(spec);
      const Tree after = Snapshot(ws.root());
      stopped[i] = o.signal_sent && !o.Succeeded();
      const std::string v = TwoStateViolation(o, before, after, ref_.after, c.signal) +
                            MissingRestoreNote(o, ws.module() + "/" + kModelDir);
      failures[i].clear();
      if (!v.empty()) {
        failures[i] = std::string(strsignal(c.signal)) + (c.to_group ? " to the group" : "") +
                      " at " + c.at.Describe() + ": " + v + "  output ends: " + Tail(o.err, 2);
      }
      return !o.Succeeded();
    });
  });
  std::string report;
  int interrupted = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    interrupted += stopped[i];
    if (!failures[i].empty()) report += failures[i] + "\n";
  }
  std::printf("signals: %zu cases, %d stopped the run, reference run %.2f s\n", cases.size(),
              interrupted, ref_.seconds);
  EXPECT_TRUE(report.empty()) << report;
  // Points that all fall after the run's end would prove nothing.
  EXPECT_GE(interrupted * 2, int(cases.size())) << "most signals came too late to stop a run";
}

// With another package the run changes two directories: the output directory loses its ".go"
// files, the model directory beside it gets the new ones. A stop puts both back.
TEST_F(SignalStops, StopWithTheModelDirectoryElsewherePutsBothDirectoriesBack) {
  const Reference ref = CleanLargeRun(dsn_, kLargeElsewhereArgs);
  ASSERT_FALSE(HasFailure());
  ASSERT_NE(ref.after.at("module/app/model/models/t_002.gen.go"),
            ref.before.at("module/app/model/models/t_002.gen.go"));
  std::vector<SignalCase> cases;
  int n = 0;
  for (const StopPoint& p : StopPoints(1206, 6, ref.seconds)) {
    cases.push_back({n++ % 2 ? SIGTERM : SIGINT, n % 2 == 1, p});
  }
  std::vector<std::string> failures(cases.size());
  ParallelFor(cases.size(), 6, [&](std::size_t i) {
    guard_->Run([&] {
      const SignalCase& c = cases[i];
      Workspace ws;
      FillLarge(ws);
      const Tree before = Snapshot(ws.root());
      RunSpec spec = LargeSpec(ws, dsn_, kLargeElsewhereArgs);
      spec.signal = c.signal;
      spec.signal_group = c.to_group;
      spec.signal_after = c.at.delay;
      spec.signal_after_text = c.at.after_text;
      const RunOutcome o = RunChild(spec);
      const std::string v = TwoStateViolation(o, before, Snapshot(ws.root()), ref.after, c.signal) +
                            MissingRestoreNote(o, ws.module() + "/" + kModelDir);
      failures[i] = v.empty() ? ""
                              : std::string(strsignal(c.signal)) + " at " + c.at.Describe() + ": " +
                                    v + "  output ends: " + Tail(o.err, 2);
      return !o.Succeeded();
    });
  });
  std::string report;
  for (const std::string& f : failures) report += f.empty() ? "" : f + "\n";
  EXPECT_TRUE(report.empty()) << report;
}

TEST_F(SignalStops, AfterSigkillTheNextRunPutsBackWhatTheKilledRunKept) {
  const std::vector<StopPoint> points = StopPoints(1203, 6, ref_.seconds);
  std::vector<std::string> failures(points.size());
  ParallelFor(points.size(), 6, [&](std::size_t i) {
    guard_->Run([&] {
      Workspace ws;
      FillLarge(ws);
      RunSpec first = LargeSpec(ws, dsn_);
      first.signal = SIGKILL;
      first.signal_group = true;
      first.signal_after = points[i].delay;
      first.signal_after_text = points[i].after_text;
      const RunOutcome killed = RunChild(first);
      // A run that fails after its cleanup, so that only what the next run put back remains: a
      // filter that does not compile stops the run after the output directory is prepared.
      const RunOutcome failing = RunChild(LargeSpec(ws, dsn_, {"-filter", "("}));
      const Tree after_failing = Snapshot(ws.root());
      // A run killed once it has begun to print its descriptor lines may have passed its commit
      // point, and then the next run finishes it; before them it must be put back.
      const bool may_have_committed = killed.out.find("Cols: ") != std::string::npos;
      const Tree& want =
          killed.Succeeded() || (may_have_committed && DiffTrees(ref_.after, after_failing).empty())
              ? ref_.after
              : ref_.before;
      std::string why;
      if (failing.Succeeded()) why += "the run with the filter \"(\" succeeded\n";
      // A run killed after its cleanup and before its descriptor blocks left work to undo,
      // and the next run says that it put the directory back.
      const std::string dir = ws.module() + "/" + kModelDir;
      if (killed.out.find("Removed: ") != std::string::npos &&
          killed.out.find("Cols: ") == std::string::npos &&
          failing.err.find("put back " + dir) == std::string::npos) {
        why += "no line of the next run says that it put back " + dir + "\n";
      }
      const std::string diff = DiffTrees(want, after_failing);
      if (!diff.empty()) {
        why += "after the killed run (" + killed.Status() + ") and a failing one (" +
               failing.Status() + "), the files differ from before the killed run:\n" + diff;
      }
      const RunOutcome whole = RunChild(LargeSpec(ws, dsn_));
      const std::string whole_diff = DiffTrees(ref_.after, Snapshot(ws.root()));
      if (!whole.Succeeded() || !whole_diff.empty()) {
        why += "a full run after them: " + whole.Status() + "\n" + whole_diff;
      }
      if (!why.empty()) {
        failures[i] = "SIGKILL at " + points[i].Describe() + ": " + why +
                      "  failing run's output ends: " + Tail(failing.err, 2);
      } else {
        failures[i].clear();
      }
      return !whole.Succeeded();
    });
  });
  std::string report;
  for (const std::string& f : failures) report += f.empty() ? "" : f + "\n";
  EXPECT_TRUE(report.empty()) << report;
}

}  // namespace
}  // namespace fault
