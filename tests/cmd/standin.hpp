// Test helpers for the front end's child programs: a scratch directory put first on PATH that
// holds a stand-in under the real program's name, and a table list that a test chooses.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "database/session.hpp"

namespace cli::testing_support {

class FakeTables : public database::migratorWithGetTables {
 public:
  explicit FakeTables(base::Result<std::vector<std::string>> tables) : tables_(std::move(tables)) {}
  base::Result<std::vector<std::string>> GetTables(database::CallSite) override { return tables_; }

 private:
  base::Result<std::vector<std::string>> tables_;
};

// While alive, PATH starts with a private directory; Install links a script from
// tests/cmd/testdata there under the given program name.
class StandInPath {
 public:
  StandInPath() {
    static int serial = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("vx_standin_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    std::filesystem::create_directories(dir_);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  ~StandInPath() {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  StandInPath(const StandInPath&) = delete;
  StandInPath& operator=(const StandInPath&) = delete;

  void Install(const std::string& script, const std::string& as) const {
    const auto testdata = std::filesystem::path(VANTREX_SOURCE_DIR) / "tests/cmd/testdata";
    std::filesystem::create_symlink(testdata / script, dir_ / as);
  }
  // Only the private directory is searched, so the real program cannot be found.
  void Isolate() const { ::setenv("PATH", dir_.c_str(), 1); }

  // A file the stand-in wrote beside itself; nullopt when it does not exist.
  std::optional<std::string> Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::string old_path_;
};

}  // namespace cli::testing_support
