// -check as CI uses it: a real git repository whose models a first run wrote and committed,
// the built binary against the real MariaDB, and after every -check run not a byte, mode,
// inode or modification time changed in the working tree, and nothing left in the temporary
// directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>

#include "e2e_util.hpp"
#include "tree_dump.hpp"
#include "vantrex/run_journal.hpp"

namespace {

const std::string kStartup =
    "vantrex.Column(dbmodel.PsModuleShop.IDModule): ps_module_shop.id_module\n";
const std::string kModels = "app/model/dbmodel/";

std::string Git(const std::string& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {
      "git", "-C", dir, "-c", "user.name=ci", "-c", "user.email=ci@localhost"};
  argv.insert(argv.end(), args.begin(), args.end());
  base::RunOptions opts;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  auto r = base::Run(argv, opts);
  if (!r) return "git did not run: " + r.error().message();
  return r->failure.empty() ? r->out : "git failed: " + r->failure + ": " + r->err;
}

// What diff -u says between a committed file and the file in the working tree.
std::string DiffFromHead(const std::string& dir, const std::string& rel) {
  const std::string old_path = dir + "/.git/old-for-diff";
  std::ofstream(old_path, std::ios::binary) << Git(dir, {"show", "HEAD:" + rel});
  base::RunOptions opts;
  opts.capture_stdout = true;
  auto r =
      base::Run({"diff", "-u", "--label", rel, "--label", rel, old_path, dir + "/" + rel}, opts);
  std::filesystem::remove(old_path);
  return r ? r->out : r.error().message();
}

// Standard error with its time stamps taken out.
std::string Untimed(const std::string& text) {
  static const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  return std::regex_replace(text, stamp, "");
}

class CheckE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_REQUIRE_MARIADB();
    db_ =
        std::string("vx_check_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    e2e::RunSQL("DROP DATABASE IF EXISTS " + db_ + "; CREATE DATABASE " + db_ + "; USE " + db_ +
                ";" + e2e::kShopTablesSql);
    std::filesystem::create_directories(tmp_.path() + "/tmp");
    e2e::MakeSupportModule(repo_);
    ASSERT_EQ(Git(repo_.path(), {"init", "-q"}), "");
    const e2e::Outcome first = e2e::RunVantrex({"-all"}, repo_.path(), env());
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    ASSERT_EQ(Git(repo_.path(), {"add", "-A"}), "");
    ASSERT_EQ(Git(repo_.path(), {"commit", "-q", "-m", "models"}).rfind("git failed", 0),
              std::string::npos);
  }

  std::vector<std::string> env(const std::string& db = "") const {
    auto env = e2e::BaseEnv();
    env.push_back("DSN=" + e2e::Env("DSN_TCP") + (db.empty() ? db_ : db));
    env.push_back("TMPDIR=" + tmp_.path() + "/tmp");
    return env;
  }

  // Runs -check and asserts that nothing changed: the files and their bytes and modes, every
  // inode and modification time (the directories' too), git's view, and no shadow is left.
  e2e::Outcome check(const std::vector<std::string>& args, const std::string& db = "") {
    const std::string files = tree_dump::Dump(repo_.path());
    const std::string times = tree_dump::Times(repo_.path());
    const e2e::Outcome o = e2e::RunVantrex(args, repo_.path(), env(db));
    EXPECT_EQ(tree_dump::Dump(repo_.path()), files);
    EXPECT_EQ(tree_dump::Times(repo_.path()), times);
    EXPECT_EQ(Git(repo_.path(), {"status", "--porcelain", "--ignored"}), "");
    EXPECT_TRUE(std::filesystem::is_empty(tmp_.path() + "/tmp"));
    return o;
  }

  std::string db_;
  e2e::ScratchDir repo_;
  e2e::ScratchDir tmp_;
};

TEST_F(CheckE2E, CurrentModels) {
  const e2e::Outcome o = check({"-check", "-all"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  // The run's own lines, with the real paths, and nothing after them.
  const std::string dir = repo_.path() + "/" + kModels;
  EXPECT_EQ(o.out, kStartup +
                       "\033[33mBatch mode:\033[0m generating tables matching filter "
                       "'(ps_|b2b_).*'\n"
                       "Removed: " +
                       dir + "b2b_notes.go\nRemoved: " + dir + "ps_module_shop.go\nRemoved: " +
                       dir + "ps_orders.go\nMatched 3 tables with filter \"(ps_|b2b_).*\"\n" +
                       "Cols: b2b_notes.go\nCols: ps_module_shop.go\nCols: ps_orders.go\n");
  EXPECT_NE(o.err.find("generate model file(table <ps_orders> -> {dbmodel.PsOrder}): " + dir +
                       "ps_orders.gen.go\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("vantrex-check"), std::string::npos) << o.err;
}

// The diff is the one diff -u gives between the committed file and what a real run then
// writes.
TEST_F(CheckE2E, SchemaChangeShowsTheExactDiff) {
  e2e::RunSQL("ALTER TABLE " + db_ +
              ".ps_orders ADD COLUMN note varchar(40) NULL COMMENT 'gift note', "
              "DROP COLUMN total;");
  const e2e::Outcome o = check({"-check", "-filter", "(ps_|b2b_).*"});
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  const std::string tail_start = "Cols: ps_orders.go\n";
  const std::size_t tail = o.out.find(tail_start);
  ASSERT_NE(tail, std::string::npos) << o.out;
  const std::string report = o.out.substr(tail + tail_start.size());

  const e2e::Outcome run = e2e::RunVantrex({"-all"}, repo_.path(), env());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(Git(repo_.path(), {"status", "--porcelain"}), " M " + kModels + "ps_orders.go\n");
  const std::string diff = DiffFromHead(repo_.path(), kModels + "ps_orders.go");
  ASSERT_NE(diff, "");
  EXPECT_EQ(report, "Would change: " + kModels + "ps_orders.go\n" + diff);
  EXPECT_NE(diff.find("+\tNote "), std::string::npos) << diff;
  EXPECT_NE(diff.find("-\tTotal "), std::string::npos) << diff;
}

TEST_F(CheckE2E, DroppedAndAddedTables) {
  e2e::RunSQL("DROP TABLE " + db_ + ".b2b_notes; CREATE TABLE " + db_ +
              ".ps_carts (id int NOT NULL, PRIMARY KEY (id));");
  const e2e::Outcome o = check({"-check", "-all"});
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_TRUE(
      o.out.ends_with("Cols: ps_orders.go\n"
                      "Would remove: " +
                      kModels +
                      "b2b_notes.go\n"
                      "Would create: " +
                      kModels + "ps_carts.go\n"))
      << o.out;
}

// A run on a database without tables stops with nothing changed (with -yes too), so the check
// says the same and finds nothing to change, however many models the directory holds.
TEST_F(CheckE2E, EmptyDatabaseStopsAsARunDoes) {
  const std::string empty = db_ + "_empty";
  e2e::RunSQL("DROP DATABASE IF EXISTS " + empty + "; CREATE DATABASE " + empty + ";");
  const std::string said = kStartup +
                           "\033[33mBatch mode:\033[0m generating tables matching filter "
                           "'(ps_|b2b_).*'\nNo tables in database.\nAborted.\n";
  const e2e::Outcome o = check({"-check", "-all"}, empty);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.out, said);
  EXPECT_EQ(o.err, "");
  const e2e::Outcome run = check({"-all", "-yes"}, empty);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, said);
  e2e::RunSQL("DROP DATABASE " + empty + ";");
}

// Nothing there yet: the directory and every file would be created, and neither is.
TEST_F(CheckE2E, NoModelsYet) {
  ASSERT_EQ(Git(repo_.path(), {"rm", "-r", "-q", "app"}), "");
  ASSERT_EQ(Git(repo_.path(), {"commit", "-q", "-m", "no models"}).rfind("git failed", 0),
            std::string::npos);
  const e2e::Outcome o = check({"-check", "-all"});
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_NE(o.out.find("Created: " + repo_.path() + "/app/model/dbmodel\n"), std::string::npos);
  EXPECT_TRUE(
      o.out.ends_with("Would create: app/model/dbmodel/\n"
                      "Would create: app/model/dbmodel/b2b_notes.go\n"
                      "Would create: app/model/dbmodel/ps_module_shop.go\n"
                      "Would create: app/model/dbmodel/ps_orders.go\n"))
      << o.out;
  EXPECT_FALSE(std::filesystem::exists(repo_.path() + "/app"));
}

// The directory's entries below it, each with its inode and modification time.
std::map<std::string, std::string> EntryTimes(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    out[entry.path().filename()] =
        std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
        std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_mode & 07777);
  }
  return out;
}

// A real run leaves a file whose bytes it would write again exactly as it was, even with a
// mode the run would not give it; a schema change to one table changes exactly that file.
TEST_F(CheckE2E, RunLeavesUnchangedFilesAsTheyWere) {
  const std::string dir = repo_.path() + "/" + kModels;
  ASSERT_EQ(::chmod((dir + "ps_module_shop.go").c_str(), 0600), 0);
  const auto before = EntryTimes(dir);
  const e2e::Outcome same = e2e::RunVantrex({"-all"}, repo_.path(), env());
  ASSERT_EQ(same.status, 0) << same.out << same.err;
  // The progress lines are a run's as ever.
  EXPECT_NE(same.out.find("Removed: " + dir + "ps_orders.go\n"), std::string::npos);
  EXPECT_NE(same.out.find("Cols: ps_orders.go\n"), std::string::npos);
  EXPECT_EQ(EntryTimes(dir), before);
  EXPECT_EQ(Git(repo_.path(), {"status", "--porcelain"}), "");

  e2e::RunSQL("ALTER TABLE " + db_ + ".b2b_notes ADD COLUMN title varchar(20) NULL;");
  const e2e::Outcome changed = e2e::RunVantrex({"-all"}, repo_.path(), env());
  ASSERT_EQ(changed.status, 0) << changed.out << changed.err;
  auto after = EntryTimes(dir);
  EXPECT_NE(after["b2b_notes.go"], before.at("b2b_notes.go"));
  after["b2b_notes.go"] = before.at("b2b_notes.go");
  EXPECT_EQ(after, before);
  EXPECT_EQ(Git(repo_.path(), {"status", "--porcelain"}), " M " + kModels + "b2b_notes.go\n");
}

// A project file's filter is batch mode for -check as for a run.
TEST_F(CheckE2E, FilterFromTheProjectFile) {
  repo_.Write("vantrex.toml", "filter = \"(ps_|b2b_).*\"\n");
  ASSERT_EQ(Git(repo_.path(), {"add", "vantrex.toml"}), "");
  ASSERT_EQ(Git(repo_.path(), {"commit", "-q", "-m", "project file"}).rfind("git failed", 0),
            std::string::npos);
  const e2e::Outcome o = check({"-check"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("Matched 3 tables with filter \"(ps_|b2b_).*\"\n"), std::string::npos)
      << o.out;
}

// A failing -check prints what the same run prints and ends with 2, the status of trouble
// (1 says that something would change).
TEST_F(CheckE2E, FailuresAreTheRunsWithStatusTwo) {
  e2e::RunSQL("CREATE TABLE " + db_ + ".`2024archive` (id int NOT NULL);");
  const struct {
    const char* name;
    std::vector<std::string> run_args;
    std::string db;
    int run_status;
  } cases[] = {
      {"fatal stop of the generator", {"-filter", "ps_.*|2024.*"}, "", 2},
      {"a filter the run refuses", {"-filter", "*"}, "", 1},
      {"unknown database", {"-all"}, "vx_check_missing", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = c.run_args;
    args.insert(args.begin(), "-check");
    const e2e::Outcome o = check(args, c.db);
    EXPECT_EQ(o.status, 2) << o.out << o.err;
    // The same run without -check fails the same way; its directory is put back.
    const e2e::Outcome run = e2e::RunVantrex(c.run_args, repo_.path(), env(c.db));
    EXPECT_EQ(run.status, c.run_status) << run.out << run.err;
    // The run shows its prompt where -check asks nothing.
    std::string run_out = run.out;
    const std::string prompt =
        "\n\033[33mWARNING:\033[0m Generate all 4 tables? [Enter] confirm / [Esc] cancel\n";
    if (const std::size_t at = run_out.find(prompt); at != std::string::npos)
      run_out.erase(at, prompt.size());
    EXPECT_EQ(Untimed(o.out), Untimed(run_out));
    // -check changed nothing real, so it has nothing to put back and says so by saying nothing.
    std::string run_err = run.err;
    const std::string restored =
        "restored " + repo_.path() + "/app/model/dbmodel as it was before the run\n";
    if (const std::size_t at = run_err.find(restored); at != std::string::npos)
      run_err.erase(at, restored.size());
    EXPECT_EQ(Untimed(o.err), Untimed(run_err));
    EXPECT_EQ(o.err.find("restored "), std::string::npos) << o.err;
    EXPECT_EQ(Git(repo_.path(), {"status", "--porcelain"}), "");
  }
}

TEST_F(CheckE2E, CommandLineAndSetupFailures) {
  const std::string usage_head = "vantrex - generate GORM models with column descriptors\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err_start;
    std::string err_end;
  } cases[] = {
      {"not in batch mode",
       {"-check"},
       {},
       "-check works in batch mode only: give -filter or -all\n" + usage_head,
       ""},
      {"no DSN",
       {"-check", "-all"},
       {"DSN="},
       usage_head,
       "\nerror: --dsn or DSN env is required\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env_ = env();
    if (!c.env.empty())
      std::erase_if(env_, [](const std::string& v) { return v.starts_with("DSN="); });
    env_.insert(env_.end(), c.env.begin(), c.env.end());
    const std::string times = tree_dump::Times(repo_.path());
    const e2e::Outcome o = e2e::RunVantrex(c.args, repo_.path(), env_);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, kStartup);
    EXPECT_TRUE(o.err.starts_with(c.err_start)) << o.err;
    EXPECT_TRUE(o.err.ends_with(c.err_end)) << o.err;
    EXPECT_EQ(tree_dump::Times(repo_.path()), times);
  }
}

// A stop signal in the middle of -check ends it with 128 plus the signal, and takes the shadow
// with it; the working tree never saw a thing.
TEST_F(CheckE2E, StopSignalTakesTheShadowAlong) {
  std::string sql = "USE " + db_ + ";";
  for (int i = 0; i < 150; ++i)
    sql += "CREATE TABLE ps_t" + std::to_string(i) + " (id int NOT NULL, PRIMARY KEY (id));";
  e2e::RunSQL(sql);
  // The run is held in its middle, with the shadow made, at the generator's toolchain query: a
  // stand-in go says it was asked and waits (with a deadline) for the gate before it runs the
  // real one. The shell stops -check there, then opens the gate, so that the signal lands in the
  // run however fast the rest of it is.
  const std::string script =
      "real=$(command -v go) || exit 90\n"
      "mkdir -p \"$2/bin\"\n"
      "printf '#!/bin/sh\\n: >\"%s/asked\"\\n"
      "for i in $(seq 2000); do [ -e \"%s/open\" ] && break; sleep 0.01; done\\n"
      "exec \"%s\" \"$@\"\\n' \"$2\" \"$2\" \"$real\" >\"$2/bin/go\"\n"
      "chmod +x \"$2/bin/go\"\n"
      "PATH=\"$2/bin:$PATH\" \"$0\" -check -all >/dev/null 2>\"$1\" </dev/null & pid=$!\n"
      "for i in $(seq 3000); do [ -e \"$2/asked\" ] && break\n"
      "  kill -0 $pid 2>/dev/null || break; sleep 0.01; done\n"
      "[ -e \"$2/asked\" ] || echo 'go was not asked'\n"
      "kill -TERM $pid; : >\"$2/open\"; wait $pid; echo $?";
  const std::string files = tree_dump::Dump(repo_.path());
  const std::string times = tree_dump::Times(repo_.path());
  base::RunOptions opts;
  opts.capture_stdout = true;
  opts.cwd = repo_.path();
  opts.env = env();
  auto r = base::Run(
      {"bash", "-c", script, e2e::BinaryPath(), tmp_.path() + "/err", tmp_.path() + "/gate"}, opts);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const std::string err = e2e::ReadAll(tmp_.path() + "/err");
  EXPECT_EQ(r->out, "143\n") << err;
  EXPECT_EQ(tree_dump::Dump(repo_.path()), files);
  EXPECT_EQ(tree_dump::Times(repo_.path()), times);
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.path() + "/tmp"));
  EXPECT_EQ(err.find("vantrex-check"), std::string::npos) << err;
}

// A journal that a killed run left is the real run's to put back: -check touches nothing and
// says what to do.
TEST_F(CheckE2E, RefusesOverAnInterruptedRun) {
  const std::string journal = repo_.path() + "/" + kModels + ".vantrex-journal";
  std::filesystem::create_directories(journal);
  const e2e::Outcome o = check({"-check", "-all"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(e2e::StripRecordTime(o.err),
            "ERROR failed to check models error=\"an interrupted run left its journal in " +
                repo_.path() +
                "/app/model/dbmodel: run vantrex without -check there first, which "
                "puts it back (or says why it cannot)\"\n");
  std::filesystem::remove(journal);
}

// While a live run holds the directory, -check says that another run is using it (not that an
// interrupted run left a journal) and touches nothing.
TEST_F(CheckE2E, SaysAnotherRunIsUsingTheDirectoryDuringALiveRun) {
  const std::string out = repo_.path() + "/app/model/dbmodel";
  const std::string files = tree_dump::Dump(repo_.path());
  auto live = vantrex::NewRunJournal({out});
  ASSERT_TRUE(live->Begin());
  // Not check(): git would list the live run's journal, which -check did not make.
  const std::string during = tree_dump::Dump(repo_.path());
  const std::string times = tree_dump::Times(repo_.path());
  const e2e::Outcome o = e2e::RunVantrex({"-check", "-all"}, repo_.path(), env());
  EXPECT_EQ(tree_dump::Dump(repo_.path()), during);
  EXPECT_EQ(tree_dump::Times(repo_.path()), times);
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.path() + "/tmp"));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(e2e::StripRecordTime(o.err),
            "ERROR failed to check models error=\"another run is using " + out + "\"\n");
  EXPECT_EQ(live->Rollback(), "restored " + out + " as it was before the run\n");
  EXPECT_EQ(tree_dump::Dump(repo_.path()), files);
}

}  // namespace

namespace {

// A temporary directory that another user may change is never where -check makes its copy: a
// user who can rename entries there could exchange the copy for a link into a private directory
// of the person running the check. The check says so and uses the next temporary directory,
// while such a user tries, over and over, to exchange whatever appears there.
TEST_F(CheckE2E, TemporaryDirectoryOtherUsersCanChangeIsPassedOver) {
  const bool root = ::geteuid() == 0;
  const std::string victim = tmp_.path() + "/private";
  std::filesystem::create_directories(victim);
  std::filesystem::permissions(victim, std::filesystem::perms(0700));
  std::ofstream(victim + "/keep.txt") << "mine\n";
  const struct {
    const char* name;
    mode_t mode;
    uid_t owner;  // 0: the running user
    std::string why;
  } cases[] = {
      {"writable by everyone, not sticky", 0777, 0, "may be changed by other users"},
      {"owned by another user", 0755, 65534, "is owned by another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != 0 && !root) continue;
    const std::string shared = tmp_.path() + "/shared-" + std::to_string(c.mode);
    std::filesystem::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
    if (c.owner != 0) ASSERT_EQ(::chown(shared.c_str(), c.owner, c.owner), 0);
    // The other user's loop: every check copy that shows up is moved away and replaced by a
    // link to the victim (bounded in count and time).
    const pid_t attacker = ::fork();
    if (attacker == 0) {
      if (root && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
        ::_exit(3);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
      for (int i = 0; i < 200000 && std::chrono::steady_clock::now() < until; ++i) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(shared, ec)) {
          const std::string name = e.path().filename();
          if (!name.starts_with("vantrex-check.")) continue;
          if (::rename(e.path().c_str(), (shared + "/moved-" + name).c_str()) == 0)
            (void)::symlink(victim.c_str(), e.path().c_str());
        }
      }
      ::_exit(0);
    }
    auto env_ = env();
    std::erase_if(env_, [](const std::string& v) { return v.starts_with("TMPDIR="); });
    env_.push_back("TMPDIR=" + shared);
    const std::string victim_before = tree_dump::Dump(victim);
    const std::string files = tree_dump::Dump(repo_.path());
    const e2e::Outcome o = e2e::RunVantrex({"-check", "-all"}, repo_.path(), env_);
    int status = 0;
    ::kill(attacker, SIGKILL);
    ::waitpid(attacker, &status, 0);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.err.find("warning: TMPDIR " + shared + " is not used for -check (" + shared + " " +
                         c.why + "): its copy goes to /tmp\n"),
              std::string::npos)
        << o.err;
    EXPECT_TRUE(std::filesystem::is_empty(shared));
    EXPECT_EQ(tree_dump::Dump(victim), victim_before);
    EXPECT_EQ(::access(victim.c_str(), F_OK), 0);
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(tree_dump::Dump(repo_.path()), files);
  }
}

}  // namespace
