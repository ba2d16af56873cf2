// A run finishes whole or changes nothing: the built binary against the real MariaDB, with an
// output directory that already holds models, failing in every way it can after the cleanup.
// Each case ends either with status 0 and the files of a fault-free run, or with a non-zero
// status, both directories exactly as they were (files, bytes, modes) and no temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "e2e_util.hpp"
#include "tree_dump.hpp"
#include "vantrex/run_journal.hpp"

namespace {

class Integrity : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_REQUIRE_MARIADB();
    db_ =
        std::string("vx_integ_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    e2e::RunSQL("DROP DATABASE IF EXISTS " + db_ + "; CREATE DATABASE " + db_ + "; USE " + db_ +
                ";" + R"sql(
CREATE TABLE users (id int NOT NULL, name varchar(20) NOT NULL, PRIMARY KEY (id));
CREATE TABLE cache (k varchar(10) NOT NULL, v text NULL, PRIMARY KEY (k));
CREATE TABLE `bad"3` (id int NOT NULL);
)sql");
  }

  std::vector<std::string> env(const std::string& dsn_tail = "") const {
    auto env = e2e::BaseEnv();
    env.push_back("DSN=" + e2e::Env("DSN_TCP") + db_ + dsn_tail);
    return env;
  }

  // A module whose output directory holds the models of an earlier run and what users keep
  // beside them: a file of another mode, a link, a text file.
  void prefill(const std::string& root, const std::string& filter = "users|cache") {
    writeModule(root);
    const auto o = e2e::RunVantrex({"-filter", filter}, root, env());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    const std::string out = root + "/app/model/dbmodel";
    ASSERT_EQ(::chmod((out + "/users.go").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("users.go", (out + "/alias.go").c_str()), 0);
    writeFile(out + "/notes.txt", "notes\n");
    writeFile(out + "/stale.gen.go", "package dbmodel\n");
  }

  static void writeModule(const std::string& root) {
    std::filesystem::create_directories(root);
    writeFile(root + "/go.mod", "module vantrex\n\ngo 1.22\n");
    writeFile(root + "/field.go", e2e::ReadAll(std::string(VANTREX_SOURCE_DIR) + "/field.go"));
  }

  static void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  static std::string restored(const std::string& dirs) {
    return "restored " + dirs + " before the run\n";
  }

  std::string db_;
};

TEST_F(Integrity, AFailedRunLeavesTheDirectoriesAsTheyWere) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const std::string& root)> prepare;
    std::string dsn_tail;
    int status;
    std::string last_line;  // of standard error, with the root in place of {}
  };
  const std::string out = "{}/app/model/dbmodel";
  const Case cases[] = {
      {"a model file that cannot be written",
       {"-filter", "users|cache"},
       [](const std::string& root) {
         std::filesystem::create_directories(root + "/app/model/dbmodel/cache.gen.go");
       },
       "",
       2,
       restored(out + " as it was")},
      {"a table whose struct name fails the check",
       {"-filter", "users|bad.3"},
       nullptr,
       "",
       2,
       restored(out + " as it was")},
      // Refused before anything changes: nothing to put back.
      {"a filter that does not compile", {"-filter", "users|("}, nullptr, "", 1, ""},
      {"a leftover that cannot be removed",
       {"-filter", "users"},
       [](const std::string& root) { writeFile(root + "/app/model/dbmodel/gen.go/keep", "x\n"); },
       "",
       1,
       restored(out + " as it was")},
      {"a model directory beside the output directory",
       {"-filter", "users|cache", "-pkg", "models"},
       [](const std::string& root) {
         writeFile(root + "/app/model/models/users.gen.go", "package models // old\n");
         std::filesystem::create_directories(root + "/app/model/models/cache.gen.go");
       },
       "",
       2,
       restored(out + " and {}/app/model/models as they were")},
      {"a model directory the run creates",
       {"-filter", "users|cache", "-pkg", "my-models"},
       nullptr,
       "",
       2,
       restored(out + " and {}/app/model/my-models as they were")},
      {"an unknown database", {"-filter", "users"}, nullptr, "_missing", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::ScratchDir dir;
    prefill(dir.path());
    if (c.prepare) c.prepare(dir.path());
    const std::string before = tree_dump::Dump(dir.path());
    const auto o = e2e::RunVantrex(c.args, dir.path(), env(c.dsn_tail));
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    std::string want = c.last_line;
    for (std::size_t at; (at = want.find("{}")) != std::string::npos;)
      want.replace(at, 2, dir.path());
    if (want.empty()) {
      EXPECT_EQ(o.err.find("restored "), std::string::npos) << o.err;
    } else {
      EXPECT_TRUE(o.err.ends_with("\n" + want)) << o.err;
    }
    EXPECT_EQ(tree_dump::Dump(dir.path()), before);
    EXPECT_EQ(tree_dump::TempFiles(dir.path()), std::vector<std::string>{});
  }
}

// A link where a model file goes (in a model directory the cleanup never empties) is
// replaced by the new file; the set-user-ID file it points to is neither written nor lends
// its mode.
TEST_F(Integrity, LinkToASetUserIdFileWhereAModelGoes) {
  e2e::ScratchDir dir;
  writeModule(dir.path());
  const std::string target = dir.path() + "/target";
  writeFile(target, "secret\n");
  ASSERT_EQ(::chmod(target.c_str(), 04755), 0);
  const std::string model = dir.path() + "/app/model/models/users.gen.go";
  std::filesystem::create_directories(dir.path() + "/app/model/models");
  ASSERT_EQ(::symlink(target.c_str(), model.c_str()), 0);
  const auto o = e2e::RunVantrex({"-filter", "users", "-pkg", "models"}, dir.path(), env());
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  struct stat st {};
  ASSERT_EQ(::lstat(model.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u & ~0022u) << std::oct << st.st_mode;
  EXPECT_NE(e2e::ReadAll(model).find("const TableNameUser = \"users\""), std::string::npos);
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
  EXPECT_EQ(e2e::ReadAll(target), "secret\n");
}

// A tmpfs of our own: read-only, and full at several levels. Mounting needs root.
class ScratchMount {
 public:
  explicit ScratchMount(const std::string& at, const char* options) : at_(at) {
    std::filesystem::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
  }
  ~ScratchMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool Remount(unsigned long flags) const {
    return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | flags, nullptr) == 0;
  }

 private:
  std::string at_;
  bool mounted_ = false;
};

// Fills the file system that holds dir until only about free_bytes are left.
void fillUp(const std::string& dir, std::size_t free_bytes) {
  const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string page(4096, 'x');
  while (::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
  }
  ::close(fd);
  if (free_bytes > 0) {
    const auto size = std::filesystem::file_size(dir + "/filler");
    std::filesystem::resize_file(dir + "/filler", size > free_bytes ? size - free_bytes : 0);
  }
}

TEST_F(Integrity, ReadOnlyAndFullFileSystems) {
  e2e::ScratchDir dir;
  ScratchMount mount(dir.path() + "/mnt", "size=1m,mode=0755");
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const std::string root = dir.path() + "/mnt/m";
  // The run writes more than the cleanup removes: a full file system stays full.
  const std::vector<std::string> args = {"-filter", "users|cache"};
  const std::string earlier = "users";

  // What a fault-free run leaves, for the runs that succeed.
  e2e::ScratchDir reference;
  prefill(reference.path(), earlier);
  ASSERT_EQ(e2e::RunVantrex(args, reference.path(), env()).status, 0);
  const std::string fault_free = tree_dump::Dump(reference.path() + "/app");

  prefill(root, earlier);
  std::string before = tree_dump::Dump(root);
  ASSERT_TRUE(mount.Remount(MS_RDONLY));
  auto o = e2e::RunVantrex(args, root, env());
  EXPECT_NE(o.status, 0) << o.out << o.err;
  EXPECT_EQ(tree_dump::Dump(root), before);
  ASSERT_TRUE(mount.Remount(0));

  for (const std::size_t free_bytes : {0, 4096, 8192, 16384, 65536}) {
    SCOPED_TRACE(free_bytes);
    fillUp(dir.path() + "/mnt", free_bytes);
    o = e2e::RunVantrex(args, root, env());
    std::filesystem::remove(dir.path() + "/mnt/filler");
    if (o.status == 0) {
      EXPECT_EQ(tree_dump::Dump(root + "/app"), fault_free) << o.out << o.err;
      std::filesystem::remove_all(root);
      prefill(root, earlier);
      before = tree_dump::Dump(root);
      continue;
    }
    EXPECT_EQ(tree_dump::Dump(root), before) << o.out << o.err;
    EXPECT_EQ(tree_dump::TempFiles(root), std::vector<std::string>{});
  }
}

// A second run while a live one holds the directory (its journal locked): it waits a moment,
// then stops before it connects, says that another run is using the directory, and changes
// nothing.
TEST_F(Integrity, ASecondRunDuringALiveOneChangesNothing) {
  e2e::ScratchDir dir;
  prefill(dir.path());
  const std::string out = dir.path() + "/app/model/dbmodel";
  const std::string before = tree_dump::Dump(dir.path());
  auto live = vantrex::NewRunJournal({out});
  ASSERT_TRUE(live->Begin());
  const std::string during = tree_dump::Dump(dir.path());
  const auto o = e2e::RunVantrex({"-filter", "users|cache"}, dir.path(), env());
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_EQ(e2e::StripRecordTime(o.err),
            "ERROR failed to generate models error=\"failed to clean output dir: another run is "
            "using " +
                out + "\"\n");
  EXPECT_EQ(tree_dump::Dump(dir.path()), during);
  EXPECT_EQ(live->Rollback(), "restored " + out + " as it was before the run\n");
  EXPECT_EQ(tree_dump::Dump(dir.path()), before);
}

// The binary running on its own, its standard error read as it comes, so that a signal can be
// sent at a chosen point of the run.
class RunningVantrex {
 public:
  RunningVantrex(const std::vector<std::string>& args, const std::string& cwd,
                 const std::vector<std::string>& env) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<std::string> argv = {e2e::BinaryPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    for (auto& e : env_copy) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(fds[1], STDERR_FILENO);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execve(cargv[0], cargv.data(), cenv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    err_fd_ = fds[0];
  }
  ~RunningVantrex() {
    if (err_fd_ >= 0) ::close(err_fd_);
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Reads standard error until marker has been seen count times; false at its end first.
  bool WaitFor(const std::string& marker, int count) {
    for (;;) {
      int seen = 0;
      for (std::size_t at = err_.find(marker); at != std::string::npos;
           at = err_.find(marker, at + 1))
        ++seen;
      if (seen >= count) return true;
      if (!readSome()) return false;
    }
  }

  // Sends signo, then reads standard error to its end and returns the exit status (128 + the
  // signal for a child that died of one).
  int StopWith(int signo) {
    ::kill(pid_, signo);
    while (readSome()) {
    }
    int wstatus = 0;
    ::waitpid(pid_, &wstatus, 0);
    waited_ = true;
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }

  const std::string& err() const { return err_; }

 private:
  bool readSome() {
    char buf[4096];
    const ssize_t n = ::read(err_fd_, buf, sizeof buf);
    if (n <= 0) return false;
    err_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int err_fd_ = -1;
  bool waited_ = false;
  std::string err_;
};

// A larger schema, so that a run lasts long enough to be stopped in each of its phases.
class IntegrityLarge : public Integrity {
 protected:
  void SetUp() override {
    VX_REQUIRE_MARIADB();
    db_ = "vx_integ_large";
    std::string sql =
        "DROP DATABASE IF EXISTS vx_integ_large; CREATE DATABASE vx_integ_large; "
        "USE vx_integ_large;\n";
    for (int i = 0; i < 120; ++i) {
      sql += "CREATE TABLE t_" + std::to_string(1000 + i) +
             " (id int NOT NULL, name varchar(20) NOT NULL, at datetime NULL, "
             "deleted_at datetime NULL, PRIMARY KEY (id), KEY k_name (name));\n";
    }
    e2e::LoadFixtureOnce(db_, sql);
  }

  void prefillLarge(const std::string& root) {
    writeModule(root);
    const auto o = e2e::RunVantrex({"-filter", "t_1.*"}, root, env());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    ASSERT_EQ(::chmod((root + "/app/model/dbmodel/t_1003.go").c_str(), 0600), 0);
    writeFile(root + "/app/model/dbmodel/notes.txt", "notes\n");
  }
};

// Stopped while tables are registered, while files are written, and while they are renamed
// and extended: every stop puts the directory back and ends with 128 plus the signal.
TEST_F(IntegrityLarge, StopSignalsPutTheRunBack) {
  struct Case {
    const char* name;
    int signo;
    const char* marker;
    int count;
  };
  const Case cases[] = {
      {"SIGINT while tables are registered", SIGINT, "got 4 columns from table", 30},
      {"SIGTERM while files are written", SIGTERM, "generate model file(", 40},
      {"SIGHUP while files are written", SIGHUP, "generate model file(", 100},
      {"SIGINT at the end of writing", SIGINT, "Generate code done.", 1},
  };
  e2e::ScratchDir dir;
  prefillLarge(dir.path());
  const std::string before = tree_dump::Dump(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunningVantrex run({"-filter", "t_1.*"}, dir.path(), env());
    ASSERT_TRUE(run.WaitFor(c.marker, c.count)) << run.err();
    const int status = run.StopWith(c.signo);
    if (status == 0) {
      // Too late to stop: the run had finished whole. Start again from the same state.
      std::filesystem::remove_all(dir.path());
      prefillLarge(dir.path());
      continue;
    }
    EXPECT_EQ(status, 128 + c.signo) << run.err();
    EXPECT_TRUE(run.err().ends_with("\nrestored " + dir.path() +
                                    "/app/model/dbmodel as it was before the run\n"))
        << run.err();
    EXPECT_EQ(tree_dump::Dump(dir.path()), before);
    EXPECT_EQ(tree_dump::TempFiles(dir.path()), std::vector<std::string>{});
  }
}

// A run killed outright keeps what it replaced; the next run puts it back first and says so.
TEST_F(IntegrityLarge, AKilledRunIsPutBackByTheNextOne) {
  e2e::ScratchDir dir;
  prefillLarge(dir.path());
  const std::string out = dir.path() + "/app/model/dbmodel";
  const std::string before = tree_dump::Dump(dir.path());
  for (const int count : {1, 60}) {
    SCOPED_TRACE(count);
    {
      RunningVantrex run({"-filter", "t_1.*"}, dir.path(), env());
      ASSERT_TRUE(run.WaitFor("generate model file(", count)) << run.err();
      ASSERT_EQ(run.StopWith(SIGKILL), 128 + SIGKILL);
    }
    ASSERT_TRUE(std::filesystem::exists(out + "/.vantrex-journal"));
    // After the crash, the user writes a model of their own into the directory: no run made
    // it, so the recovery leaves it.
    writeFile(out + "/mine.go", "package dbmodel // mine\n");
    // A run that then fails after its own cleanup, or that cannot even connect, leaves the
    // directory as the killed run found it.
    auto unreachable = e2e::BaseEnv();
    unreachable.push_back("DSN=vantrex:pw@tcp(127.0.0.1:1)/x?timeout=2s");
    const auto o = count == 1 ? e2e::RunVantrex({"-filter", "t_1|("}, dir.path(), env())
                              : e2e::RunVantrex({"-filter", "t_1.*"}, dir.path(), unreachable);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(o.err.starts_with("put back " + out + " as it was before an interrupted run\n"))
        << o.err;
    if (count != 1) {
      EXPECT_NE(o.err.find("failed to connect to database"), std::string::npos) << o.err;
    }
    EXPECT_EQ(e2e::ReadAll(out + "/mine.go"), "package dbmodel // mine\n");
    std::filesystem::remove(out + "/mine.go");
    EXPECT_EQ(tree_dump::Dump(dir.path()), before);
    EXPECT_EQ(tree_dump::TempFiles(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
