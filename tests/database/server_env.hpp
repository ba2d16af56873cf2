// Helpers for tests against the real MariaDB that scripts/test starts: its settings from
// the environment, and capture of what a call writes to stdout or stderr.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/session.hpp"

namespace database::testing {

struct ServerEnv {
  std::string user, password, port, socket, ca;

  std::string Tcp(const std::string& rest = "/") const {
    return user + ":" + password + "@tcp(127.0.0.1:" + port + ")" + rest;
  }
  std::string Unix(const std::string& rest = "/") const {
    return user + ":" + password + "@unix(" + socket + ")" + rest;
  }
};

inline std::optional<ServerEnv> FindServer() {
  const char* names[] = {"MARIADB_USER", "MARIADB_PASSWORD", "MARIADB_PORT", "MARIADB_SOCKET"};
  for (const char* n : names) {
    if (!std::getenv(n)) return std::nullopt;
  }
  const char* ca = std::getenv("MARIADB_CA");
  return ServerEnv{std::getenv("MARIADB_USER"), std::getenv("MARIADB_PASSWORD"),
                   std::getenv("MARIADB_PORT"), std::getenv("MARIADB_SOCKET"), ca ? ca : ""};
}

#define VX_REQUIRE_SERVER(env)                                                          \
  auto env##_found = ::database::testing::FindServer();                                 \
  if (!env##_found)                                                                     \
    GTEST_SKIP() << "no MariaDB: MARIADB_* variables not set (scripts/test sets them)"; \
  const ::database::testing::ServerEnv& env = *env##_found

// Opens a session, failing the test when it cannot.
inline std::unique_ptr<DatabaseSession> Connect(const std::string& dsn) {
  auto s = ConnectDSN(dsn);
  EXPECT_TRUE(s) << s.error().message();
  return s ? std::move(*s) : nullptr;
}

inline std::string One(DatabaseSession& db, const std::string& sql,
                       std::vector<Param> params = {}) {
  auto row = db.QueryRow(sql, params);
  if (!row) return "error: " + row.error().message();
  if (!*row || (*row)->empty()) return "no row";
  return (*row)->front().value_or("NULL");
}

inline void Exec(DatabaseSession& db, const std::string& sql) {
  auto r = db.Query(sql);
  ASSERT_TRUE(r) << sql << ": " << r.error().message();
}

// Kills a connection from admin and waits (at most 10 s) until it has left the process list:
// the server closes the connection's socket before that, so the killed side's next read finds
// the connection gone.
inline void KillConnection(DatabaseSession& admin, const std::string& id) {
  Exec(admin, "KILL CONNECTION " + id);
  const std::string left = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (One(admin, left) != "0" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(One(admin, left), "0") << "connection " << id << " still in the process list";
}

// Redirects one file descriptor into a temporary file for the lifetime of the object.
class CaptureFd {
 public:
  explicit CaptureFd(int fd) : fd_(fd) {
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    file_ = std::tmpfile();
    ::dup2(::fileno(file_), fd_);
  }
  ~CaptureFd() { Release(); }

  // Restores the descriptor and returns everything written meanwhile.
  std::string Release() {
    if (saved_ < 0) return text_;
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
    std::rewind(file_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
    std::fclose(file_);
    return text_;
  }

 private:
  int fd_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
  std::string text_;
};

}  // namespace database::testing
