// The generated schema every benchmark reads: tables of twelve columns of the usual kinds
// (cycled when more are asked for), a primary key, one index and a comment; and a way to
// silence a stream for the timed part.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/process.hpp"

namespace bench {

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

inline std::string TableSql(int t, int columns) {
  static const char* kinds[] = {"bigint unsigned NOT NULL AUTO_INCREMENT",
                                "varchar(64) NOT NULL DEFAULT ''",
                                "int NULL DEFAULT 0",
                                "decimal(12,2) NOT NULL DEFAULT 0.00",
                                "datetime NOT NULL",
                                "text NULL COMMENT 'free text'",
                                "tinyint(1) NOT NULL DEFAULT 1",
                                "blob NULL",
                                "enum('a','b') NOT NULL DEFAULT 'a'",
                                "timestamp NULL",
                                "double NULL",
                                "datetime NULL"};
  std::string sql = "CREATE TABLE bench_t" + std::to_string(t) + " (";
  for (int c = 0; c < columns; ++c) {
    const std::string name = c == 0 ? "id" : c == 11 ? "deleted_at" : "col_" + std::to_string(c);
    sql += (c ? ", " : "") + name + " " + kinds[c % 12];
  }
  return sql + ", PRIMARY KEY (id), KEY idx_c1 (col_1)) COMMENT='bench table';\n";
}

// Creates the schema db anew with the tables bench_t0 ... as root over MARIADB_SOCKET.
inline bool CreateSchema(const std::string& db, int tables, int columns) {
  std::string sql =
      "DROP DATABASE IF EXISTS " + db + "; CREATE DATABASE " + db + "; USE " + db + ";\n";
  for (int t = 0; t < tables; ++t) sql += TableSql(t, columns);
  base::RunOptions opts;
  opts.stdin_data = sql;
  opts.capture_stderr = true;
  auto r = base::Run({"mariadb", "--no-defaults", "-S", Env("MARIADB_SOCKET"), "-uroot"}, opts);
  if (!r || !r->failure.empty()) {
    std::fprintf(stderr, "schema: %s\n", r ? r->err.c_str() : r.error().message().c_str());
    return false;
  }
  return true;
}

// The machine's load average (1, 5 and 15 minutes) as /proc/loadavg has it, for the report:
// the machine is shared, and a figure means little without the load it was measured under.
inline std::string LoadAverage() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return "unknown";
  double a = 0, b = 0, c = 0;
  const int n = std::fscanf(f, "%lf %lf %lf", &a, &b, &c);
  std::fclose(f);
  if (n != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
  return text;
}

// Silences a standard stream (the progress lines) while it lives.
class Muted {
 public:
  explicit Muted(int fd) : fd_(fd), saved_(::dup(fd)) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, fd_);
    ::close(null);
  }
  ~Muted() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
  Muted(const Muted&) = delete;
  Muted& operator=(const Muted&) = delete;

 private:
  int fd_;
  int saved_;
};

}  // namespace bench
