/*
 * Runs real shell children through base::Run and looks up programs through a PATH that it changes.
 * A child that could be started gives a result whose failure text tells how it ended, while a
 * program that can't be found gives an error and no result. PATH belongs to the whole process, so
 * the fixture saves it before each lookup test and sets it again afterwards.
 */
#include "base/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class PathEnv : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = std::getenv("PATH") ? std::getenv("PATH") : ""; }
  void TearDown() override { setenv("PATH", saved_.c_str(), 1); }
  std::string saved_;
};

TEST_F(PathEnv, RelativePathEntriesDoNotCount) {
  // ".", "bin" and the empty entry after the last colon, which stands for the current directory,
  // are all relative.
  setenv("PATH", ".:bin:", 1);
  auto found = base::LookPath("sh");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message(), "exec: \"sh\": executable file not found in $PATH");
  setenv("PATH", ".:/bin", 1);
  found = base::LookPath("sh");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, "/bin/sh");
}

TEST(Run, PipesAndExitTexts) {
  base::RunOptions opts;
  opts.stdin_data = "a\nb";
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  // cat ends only at end of input, so the child's stdin has to be closed after "a\nb" or the call
  // would hang.
  auto r = base::Run({"sh", "-c", "cat; echo err >&2; exit 3"}, opts);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "a\nb");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->failure, "exit status 3");

  // $$ is the shell's own process ID, so the shell itself dies by the signal and has no exit
  // status.
  r = base::Run({"sh", "-c", "kill -TERM $$"}, opts);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->failure, "signal: terminated");

  // A core file, where the system writes one, lands in a scratch directory.
  char tmpl[] = "/tmp/vx_core.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  r = base::Run({"sh", "-c",
                 std::string("cd ") + tmpl + " && ulimit -c unlimited 2>/dev/null; kill -SEGV $$"},
                opts);
  std::filesystem::remove_all(tmpl);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->failure == "signal: segmentation fault" ||
              r->failure == "signal: segmentation fault (core dumped)")
      << r->failure;

  auto missing = base::Run({"vx-no-such-program"}, opts);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "exec: \"vx-no-such-program\": executable file not found in $PATH");
}

}  // namespace
