// A full file system (no blocks left, or no inodes left, at each of a range of points) and a
// read-only one: the run ends whole or changes nothing. The file systems are small tmpfs
// mounts, which needs root (CI runs as root); the tests skip only when mounting is refused.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fixtures.hpp"
#include "harness.hpp"
#include "tests/e2e/e2e_util.hpp"

namespace fault {
namespace {

constexpr std::uint64_t kPage = 4096;

// A tmpfs over dir for the object's lifetime (detached at the end, so that nothing can keep it).
class Tmpfs {
 public:
  Tmpfs(const std::string& dir, const std::string& options) : dir_(dir) {
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error_ = std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  bool Remount(unsigned long flags, const std::string& options) {
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | flags, options.c_str()) == 0;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string error_;
};

std::string SmallDsn() {
  return e2e::Env("MARIADB_USER") + ":" + e2e::Env("MARIADB_PASSWORD") +
         "@tcp(127.0.0.1:" + e2e::Env("MARIADB_PORT") + ")/" + kSmallSchema;
}

RunOutcome RunSmall(const Workspace& ws) {
  RunSpec spec;
  spec.argv = {VantrexPath()};
  spec.argv.insert(spec.argv.end(), kSmallArgs.begin(), kSmallArgs.end());
  spec.cwd = ws.module();
  spec.env = RunEnv(ws, SmallDsn());
  spec.timeout = std::chrono::seconds(20);
  return RunChild(spec);
}

// Makes the workspace's module and TMPDIR again on a file system mounted over its root.
void Refill(const Workspace& ws) {
  std::filesystem::create_directories(ws.module());
  std::filesystem::create_directories(ws.tmp());
  FillModule(ws);
}

class FileSystems : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_REQUIRE_MARIADB();
    e2e::LoadFixtureOnce(kSmallSchema, SmallSchemaSql());
    Workspace ws;
    FillModule(ws);
    const RunOutcome o = RunSmall(ws);
    ASSERT_TRUE(o.Succeeded()) << o.Status() << o.err;
    clean_ = Snapshot(ws.root());
    Workspace probe;
    Tmpfs fs(probe.root(), "size=64k");
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << fs.error();
  }
  Tree clean_;
};

struct FullCase {
  std::string name;
  bool inodes;         // out of inodes instead of out of blocks
  std::uint64_t left;  // pages or inodes left free when the run starts
};

TEST_F(FileSystems, FullFileSystemAtEveryFewPagesOrInodesEndsWholeOrChangesNothing) {
  std::vector<FullCase> cases;
  for (std::uint64_t pages = 0; pages <= 16; ++pages) {
    cases.push_back({std::to_string(pages) + " pages free", false, pages});
  }
  for (std::uint64_t inodes = 0; inodes <= 8; ++inodes) {
    cases.push_back({std::to_string(inodes) + " inodes free", true, inodes});
  }
  std::vector<std::string> failures(cases.size());
  std::vector<int> succeeded(cases.size());
  ParallelFor(cases.size(), 8, [&](std::size_t i) {
    const FullCase& c = cases[i];
    Workspace ws;
    Tmpfs fs(ws.root(), "size=1m,nr_inodes=4096,mode=0700");
    if (!fs.mounted()) {
      failures[i] = c.name + ": mount failed: " + fs.error();
      return;
    }
    Refill(ws);
    Tree want = clean_;
    struct statvfs st;
    ::statvfs(ws.root().c_str(), &st);
    if (c.inodes) {
      const std::uint64_t used = st.f_files - st.f_ffree;
      if (!fs.Remount(0, "nr_inodes=" + std::to_string(used + c.left))) {
        failures[i] = c.name + ": remount failed: " + std::strerror(errno);
        return;
      }
    } else {
      const std::uint64_t free_pages = st.f_bavail * st.f_frsize / kPage;
      const std::uint64_t fill = free_pages > c.left ? (free_pages - c.left) * kPage : 0;
      const std::string filler(fill, '\0');
      std::ofstream(ws.root() + "/filler", std::ios::binary) << filler;
      want["filler"] = Snapshot(ws.root())["filler"];
    }
    const Tree before = Snapshot(ws.root());
    const RunOutcome o = RunSmall(ws);
    succeeded[i] = o.Succeeded();
    const std::string v = TwoStateViolation(o, before, Snapshot(ws.root()), want) +
                          MissingRestoreNote(o, ws.module() + "/" + kModelDir);
    if (!v.empty()) failures[i] = c.name + ": " + v + "  output ends: " + Tail(o.out + o.err, 3);
  });
  std::string report;
  int whole = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    whole += succeeded[i];
    if (!failures[i].empty()) report += failures[i] + "\n";
  }
  std::printf("full file system: %zu cases, %d ran whole\n", cases.size(), whole);
  EXPECT_TRUE(report.empty()) << report;
  // The range must reach from a file system too full to start to one with room enough.
  EXPECT_FALSE(succeeded.front()) << "0 pages free, and the run succeeded";
  EXPECT_TRUE(succeeded[16]) << "16 pages free are not enough for a run";
}

TEST_F(FileSystems, ReadOnlyFileSystemOrModelDirectoryChangesNothing) {
  for (const bool whole_fs : {true, false}) {
    SCOPED_TRACE(whole_fs ? "the whole module read-only" : "the model directory read-only");
    Workspace ws;
    Tmpfs fs(ws.root(), "size=1m,mode=0700");
    ASSERT_TRUE(fs.mounted()) << fs.error();
    Refill(ws);
    const std::string model_dir = ws.module() + "/" + kModelDir;
    bool bound = false;
    if (whole_fs) {
      ASSERT_TRUE(fs.Remount(MS_RDONLY, "")) << std::strerror(errno);
    } else {
      ASSERT_EQ(::mount(model_dir.c_str(), model_dir.c_str(), nullptr, MS_BIND, nullptr), 0);
      bound = true;
      ASSERT_EQ(
          ::mount(nullptr, model_dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
          0)
          << std::strerror(errno);
    }
    const Tree before = Snapshot(ws.root());
    const RunOutcome o = RunSmall(ws);
    const Tree after = Snapshot(ws.root());
    if (bound) ::umount2(model_dir.c_str(), MNT_DETACH);
    EXPECT_FALSE(o.Succeeded()) << "a run that could not write reported success";
    EXPECT_EQ(TwoStateViolation(o, before, after, clean_), "") << Tail(o.out + o.err, 3);
  }
}

// -check's copy on a full temporary file system: the check fails with status 2 and says that
// the copy's file system is full, naming the copy, not the real directory, and puts nothing
// "back" in a tree it never changed.
TEST_F(FileSystems, FullTemporaryFileSystemInCheckIsReportedAsThat) {
  e2e::LoadFixtureOnce(kLargeSchema, LargeSchemaSql());
  Workspace ws;
  FillModule(ws);
  Tmpfs fs(ws.tmp(), "size=64k,mode=1777");
  ASSERT_TRUE(fs.mounted()) << fs.error();
  const Tree before = Snapshot(ws.module());
  RunSpec spec;
  spec.argv = {VantrexPath(), "-check"};
  spec.argv.insert(spec.argv.end(), kLargeArgs.begin(), kLargeArgs.end());
  spec.cwd = ws.module();
  spec.env = RunEnv(ws, e2e::Env("MARIADB_USER") + ":" + e2e::Env("MARIADB_PASSWORD") +
                            "@tcp(127.0.0.1:" + e2e::Env("MARIADB_PORT") + ")/" + kLargeSchema);
  spec.timeout = std::chrono::seconds(60);
  const RunOutcome o = RunChild(spec);
  EXPECT_TRUE(o.exited && o.code == 2) << o.Status() << o.err;
  // The generator's error line (standard output) names the copy's file.
  const std::string said = o.out + o.err;
  const std::string copy = "write " + ws.tmp() + "/vantrex-check.";
  EXPECT_NE(said.find(copy), std::string::npos) << Tail(said, 6);
  EXPECT_NE(said.find(".gen.go: no space left on device"), std::string::npos) << Tail(said, 6);
  EXPECT_EQ(said.find("write " + ws.module()), std::string::npos) << Tail(said, 6);
  EXPECT_EQ(said.find("restored "), std::string::npos) << Tail(said, 6);
  EXPECT_EQ(DiffTrees(before, Snapshot(ws.module())), "");
  EXPECT_TRUE(std::filesystem::is_empty(ws.tmp()));
}

}  // namespace
}  // namespace fault
