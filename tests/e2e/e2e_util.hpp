// Helpers for end-to-end tests: run the built binary in a scratch directory with a chosen
// environment, and reach the test MariaDB that scripts/test starts.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/process.hpp"

namespace e2e {

inline std::string BinaryPath() {
  const char* bin = std::getenv("VANTREX_BIN");
  return bin ? bin : std::string(VANTREX_BINARY_DIR) + "/bin/vantrex";
}

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

// A scratch directory removed at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/vx_e2e.XXXXXX";
    path_ = ::mkdtemp(tmpl) ? tmpl : "";
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  void Write(const std::string& rel, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(path_ + "/" + rel).parent_path());
    std::ofstream(path_ + "/" + rel, std::ios::binary) << content;
  }

 private:
  std::string path_;
};

// Runs the binary with exactly env (plus nothing inherited), in cwd, standard input at its end.
inline Outcome RunVantrex(const std::vector<std::string>& args, const std::string& cwd,
                          std::vector<std::string> env) {
  std::vector<std::string> argv = {BinaryPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  base::RunOptions opts;
  opts.stdin_data = "";
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  opts.cwd = cwd;
  opts.env = std::move(env);
  Outcome o;
  auto r = base::Run(argv, opts);
  if (!r) {
    o.err = r.error().message();
    return o;
  }
  o.out = r->out;
  o.err = r->err;
  o.status = r->exited ? r->exit_code : 128;
  return o;
}

// The PATH and HOME a run needs for the Go toolchain and fzf.
inline std::vector<std::string> BaseEnv() {
  std::vector<std::string> env = {"PATH=" + Env("PATH"), "HOME=" + Env("HOME"), "TZ=UTC"};
  for (const char* name : {"GOPATH", "GOMODCACHE", "GOCACHE", "GOFLAGS", "GOPROXY"}) {
    if (!Env(name).empty()) env.push_back(std::string(name) + "=" + Env(name));
  }
  return env;
}

inline const std::regex& RecordPrefix() {
  static const std::regex re(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ERROR )");
  return re;
}

// The record without its time stamp, or "" when the line is not a record.
inline std::string StripRecordTime(const std::string& line) {
  std::smatch m;
  if (!std::regex_search(line, m, RecordPrefix())) return "";
  return "ERROR " + line.substr(static_cast<std::size_t>(m.length(0)));
}

// Runs SQL as root through the server's unix socket, with the mariadb client.
inline void RunSQL(const std::string& sql) {
  base::RunOptions opts;
  opts.stdin_data = sql;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  auto r = base::Run({"mariadb", "--no-defaults", "-S", Env("MARIADB_SOCKET"), "-uroot"}, opts);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->failure, "") << r->err;
}

#define VX_REQUIRE_MARIADB()                                                              \
  do {                                                                                    \
    if (e2e::Env("DSN_TCP").empty() || e2e::Env("MARIADB_SOCKET").empty())                \
      GTEST_SKIP() << "no test MariaDB: run through scripts/test or export /tmp/mdb.env"; \
  } while (0)

}  // namespace e2e

namespace e2e {

// Turns dir into a module named vantrex holding the repository's field.go, as a user's module
// that imports the support package would be.
inline void MakeSupportModule(const ScratchDir& dir) {
  std::ifstream field(std::string(VANTREX_SOURCE_DIR) + "/field.go", std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(field)), std::istreambuf_iterator<char>());
  dir.Write("go.mod", "module vantrex\n\ngo 1.22\n");
  dir.Write("field.go", content);
}

// Runs a command (a go command, mostly) in dir with the process's environment; "" on success,
// else its output.
inline std::string GoRun(const std::string& dir, const std::vector<std::string>& args) {
  base::RunOptions opts;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  opts.cwd = dir;
  auto r = base::Run(args, opts);
  if (!r) return r.error().message();
  return r->failure.empty() ? "" : r->failure + "\n" + r->out + r->err;
}

// Runs `go vet ./...` in dir against the real gorm.io/gorm. Returns "" on success, the tool's
// output on failure; skips the calling test when the module can't be had.
inline std::string GoVetWithGorm(const std::string& dir) {
  base::RunOptions opts;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  opts.cwd = dir;
  auto get = base::Run({"go", "get", "gorm.io/gorm@v1.31.2"}, opts);
  if (!get || !get->failure.empty())
    return "SKIP: gorm.io/gorm@v1.31.2 can't be had: " + (get ? get->err : get.error().message());
  auto vet = base::Run({"go", "vet", "./..."}, opts);
  if (!vet) return vet.error().message();
  return vet->failure.empty() ? "" : vet->failure + "\n" + vet->out + vet->err;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace e2e

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace e2e {

// The shop tables that several runs generate: a composite key, an index, a comment, a soft
// delete and both prefixes of the default filter.
inline constexpr const char* kShopTablesSql = R"sql(
CREATE TABLE ps_module_shop (
  id_module int unsigned NOT NULL,
  id_shop int unsigned NOT NULL,
  enable_device tinyint(1) NOT NULL DEFAULT 7,
  PRIMARY KEY (id_module, id_shop),
  KEY id_shop (id_shop)
);
CREATE TABLE ps_orders (
  id_order bigint unsigned NOT NULL AUTO_INCREMENT,
  email varchar(255) NOT NULL,
  total decimal(12,2) NOT NULL DEFAULT 0.00,
  placed_at datetime(3) NOT NULL,
  deleted_at datetime NULL,
  PRIMARY KEY (id_order),
  KEY idx_email (email)
) COMMENT='Orders of the shop';
CREATE TABLE b2b_notes (id int NOT NULL, body text NULL, PRIMARY KEY (id));
)sql";

// Loads a read-only fixture database once for all test processes: under a file lock, the
// fixture is (re)loaded only when the stamp kept as the schema's comment does not match.
inline void LoadFixtureOnce(const std::string& db, const std::string& sql) {
  const std::string stamp = db + " " + std::to_string(std::hash<std::string>{}(sql));
  const int lock =
      ::open(("/tmp/" + db + ".fixture.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  base::RunOptions opts;
  opts.stdin_data =
      "SELECT SCHEMA_COMMENT FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='" + db + "'";
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  auto r =
      base::Run({"mariadb", "--no-defaults", "-N", "-S", Env("MARIADB_SOCKET"), "-uroot"}, opts);
  if (!r || r->out != stamp + "\n")
    RunSQL(sql + "\nALTER DATABASE `" + db + "` COMMENT '" + stamp + "';\n");
  ::flock(lock, LOCK_UN);
  ::close(lock);
}

}  // namespace e2e

namespace e2e {

// Loads schema into a fresh utf8mb4 database of that name, once for all test processes.
inline void LoadSchemaOnce(const std::string& db, const std::string& schema) {
  LoadFixtureOnce(db, "DROP DATABASE IF EXISTS " + db + "; CREATE DATABASE " + db +
                          " CHARACTER SET utf8mb4; USE " + db + ";" + schema);
}

// The environment of a run against database on the test MariaDB, its DSN in the variable.
inline std::vector<std::string> MariaDBEnv(const std::string& db) {
  auto env = BaseEnv();
  env.push_back("DSN=" + Env("DSN_TCP") + db);
  return env;
}

// Runs `go test` over the default model package of the module in dir.
inline base::Result<base::RunResult> GoTestModelPackage(const std::string& dir) {
  base::RunOptions opts;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  opts.cwd = dir;
  return base::Run({"go", "test", "./app/model/dbmodel/"}, opts);
}

}  // namespace e2e
