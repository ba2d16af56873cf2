// What the end-to-end tests of other servers than the test MariaDB share: asking the server
// with the mariadb client, the records of a run, the model files written, and the table of
// login and TLS cases that each run one batch of a single table.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.hpp"

namespace e2e {

// Runs SQL with the mariadb client (tab-separated, no column names), independently of our own
// wire client; env is added to the PATH the client runs with.
inline std::string ClientSays(std::vector<std::string> argv, const std::string& sql,
                              const std::vector<std::string>& env = {}) {
  base::RunOptions opts;
  opts.stdin_data = sql;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  opts.env = std::vector<std::string>{"PATH=" + Env("PATH")};
  opts.env->insert(opts.env->end(), env.begin(), env.end());
  argv.insert(argv.end(), {"-N", "-B"});
  auto r = base::Run(argv, opts);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  if (!r) return "";
  EXPECT_EQ(r->failure, "") << r->err;
  return r->out;
}

// The records of a run's standard error, without their time stamps.
inline std::vector<std::string> RecordLines(const std::string& err) {
  std::vector<std::string> records;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    const std::string record = StripRecordTime(line);
    if (!record.empty()) records.push_back(record);
  }
  return records;
}

// The names of the files in dir, sorted.
inline std::vector<std::string> FileNames(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

// One login or TLS mode: a run that succeeds (record "") or stops with that one record.
struct LoginCase {
  std::string name;
  std::string dsn;
  bool with_ca;        // SSL_CERT_FILE names the test CA
  std::string record;  // "" for a run that succeeds
};

// Runs one batch of table for every case, SSL_CERT_FILE=ca where the case asks for it. No
// secret appears in the output; a run that succeeds prints what printed names and writes model
// as the table's file, one that fails prints its record alone and writes no model directory.
inline void ExpectLoginCases(const std::vector<LoginCase>& cases, const std::string& table,
                             const std::string& ca, const std::vector<std::string>& secrets,
                             const std::vector<std::string>& printed, const std::string& model) {
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    MakeSupportModule(dir);
    auto env = BaseEnv();
    if (c.with_ca) env.push_back("SSL_CERT_FILE=" + ca);
    const Outcome o = RunVantrex({"-dsn", c.dsn, "-filter", table}, dir.path(), env);
    for (const std::string& secret : secrets) {
      EXPECT_EQ(o.out.find(secret), std::string::npos);
      EXPECT_EQ(o.err.find(secret), std::string::npos);
    }
    if (c.record.empty()) {
      EXPECT_EQ(o.status, 0) << o.out << o.err;
      for (const std::string& line : printed)
        EXPECT_NE(o.out.find(line), std::string::npos) << o.out;
      EXPECT_EQ(ReadAll(dir.path() + "/app/model/dbmodel/" + table + ".go"), model);
    } else {
      EXPECT_EQ(o.status, 1) << o.out << o.err;
      EXPECT_EQ(RecordLines(o.err), std::vector<std::string>{c.record}) << o.err;
      EXPECT_FALSE(std::filesystem::exists(dir.path() + "/app/model/dbmodel"));
    }
  }
}

}  // namespace e2e
