/*
 * Checks how the Go environment is queried and decoded, how gofmt is located, and how source is
 * formatted, with the error texts pinned word for word. The failure cases put a temporary
 * directory of shell scripts in PATH, so a fake go can exit with a code or print chosen JSON; the
 * success cases run the installed toolchain. PATH belongs to the whole process, so an override
 * lives in a narrow scope and ends before the next one starts.
 */
#include "golang/gofmt.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace golang {
namespace {

// PATH replaced for one test, with a directory of stand-in programs in front when asked.
class PathOverride {
 public:
  // The old value is copied into old_ before setenv runs, because the pointer from getenv may not
  // survive the change. An unset PATH is remembered as "".
  explicit PathOverride(const std::string& path)
      : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

class StandInDir {
 public:
  StandInDir() {
    // mkdtemp writes the unique suffix over the X's, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/vx_gofmt.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~StandInDir() { std::filesystem::remove_all(dir_); }
  // Writing the same name again replaces the earlier script. The temporary stream closes at the
  // end of its statement, so the script is complete on disk before anything can run it, and the
  // execute bit has to be added afterwards.
  void Program(const std::string& name, const std::string& script) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

TEST(GoEnvTest, DecodesStringObjectsOnly) {
  struct Case {
    const char* name;
    const char* json;
    const char* error;  // "" when the decode succeeds
  };
  const Case cases[] = {
      {"object of strings", R"({"GOROOT": "/go", "GOWORK": ""})", ""},
      {"null value is empty", R"({"GOROOT": "/go", "GOWORK": null})", ""},
      {"number value", R"({"GOROOT": 1})",
       "json: cannot unmarshal number into Go value of type string"},
      {"array", R"(["GOROOT"])",
       "json: cannot unmarshal array into Go value of type map[string]string"},
      {"not json", "go: bad",
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last "
       "read: 'g'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = DecodeGoEnv(c.json);
    if (*c.error == '\0') {
      ASSERT_TRUE(env.has_value()) << env.error().message();
      EXPECT_EQ((*env)["GOROOT"], "/go");
      EXPECT_EQ((*env)["GOWORK"], "");
    } else {
      ASSERT_FALSE(env.has_value());
      EXPECT_EQ(env.error().message(), c.error);
    }
  }
}

TEST(GoEnvTest, RealToolchainAnswers) {
  auto env = QueryGoEnv();
  ASSERT_TRUE(env.has_value()) << env.error().message();
  EXPECT_EQ(env->size(), std::size(kGoEnvNames));
  EXPECT_TRUE(std::filesystem::exists((*env)["GOROOT"] + "/bin/gofmt"));
}

// Walks through three stages in order: no go at all, a go that fails, and a go that succeeds but
// prints JSON of the wrong type.
TEST(GoEnvTest, FailureTexts) {
  StandInDir bin;
  {
    PathOverride path(bin.dir());
    auto env = QueryGoEnv();
    ASSERT_FALSE(env.has_value());
    EXPECT_EQ(env.error().message(),
              "err: go command required, not found: exec: \"go\": executable file not found in "
              "$PATH: stderr: ");
  }
  // The braces matter, since $14 would mean $1 followed by a 4. Argument 3 is the first variable
  // name and argument 14 the last, GOWORK; argument 15 is empty, which leaves the space before the
  // newline in the expected text and shows that nothing follows GOWORK.
  bin.Program("go", "echo \"go: $1 $2 $3 ${14} ${15}\" >&2; exit 3");
  {
    PathOverride path(bin.dir());
    auto env = QueryGoEnv();
    ASSERT_FALSE(env.has_value());
    EXPECT_EQ(env.error().message(),
              "err: exit status 3: stderr: go: env -json GO111MODULE GOWORK \n");
  }
  bin.Program("go", "echo '{\"GOROOT\": true}'");
  {
    PathOverride path(bin.dir());
    auto env = QueryGoEnv();
    ASSERT_FALSE(env.has_value());
    EXPECT_EQ(env.error().message(), "json: cannot unmarshal bool into Go value of type string");
  }
}

// The lookup that fails comes first: it must not be remembered, or the real root after it would
// get no path.
TEST(GofmtTest, FormatsAndReportsSyntaxErrors) {
  auto relative = GofmtPath("go");
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().message(), "gofmt not found: GOROOT \"go\" is not an absolute path");
  auto env = QueryGoEnv();
  ASSERT_TRUE(env.has_value()) << env.error().message();
  auto gofmt = GofmtPath((*env)["GOROOT"]);
  ASSERT_TRUE(gofmt.has_value()) << gofmt.error().message();
  // Found once: a later, wrong root still gets the first gofmt.
  EXPECT_EQ(GofmtPath("/nonexistent").value_or(""), *gofmt);

  auto out = Gofmt(*gofmt, "/m/x.go", "\npackage p\nfunc (*T)F()(string){\nreturn \"\"\n} \n");
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "package p\n\nfunc (*T) F() string {\n\treturn \"\"\n}\n");

  auto bad = Gofmt(*gofmt, "/m/x.go", "package my-models\n");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "/m/x.go:1:11: expected ';', found '-'");
  auto many = Gofmt(*gofmt, "/m/x.go", "package p\nfunc {\n}\nvar = \n");
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().message().rfind("/m/x.go:2:6: ", 0), 0u) << many.error().message();
  EXPECT_NE(many.error().message().find(" more errors)"), std::string::npos);
}

}  // namespace
}  // namespace golang
