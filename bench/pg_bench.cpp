// Whole runs of the vantrex binary (`-filter '.*' -yes`) over generated PostgreSQL schemas of
// 500, 2,000 and (with --large) 10,000 tables on the test PostgreSQL, beside the MariaDB runs of
// the same tables on the test MariaDB, and a 500-table PostgreSQL run through a loopback proxy
// that makes every round trip 10 ms. Each figure is the best of three runs (VX_BENCH_RUNS), in
// a scratch Go module.
//
//   pg_bench [--large] [tables ...]
//
// Needs the variables of scripts/postgres start and scripts/mariadb start. The targets: the
// 2,000-table PostgreSQL run at most as long as the MariaDB run, 10,000 tables under 3 s, 500
// tables at 10 ms under 1 s. Exit status 1 when a run fails or a target is missed.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_schema.hpp"
#include "bench/latency_proxy.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The same twelve columns as the MariaDB schema, in PostgreSQL's types.
std::string PgTableSql(int t) {
  static const char* kinds[] = {"bigserial",
                                "varchar(64) NOT NULL DEFAULT ''",
                                "integer DEFAULT 0",
                                "numeric(12,2) NOT NULL DEFAULT 0",
                                "timestamp NOT NULL",
                                "text",
                                "boolean NOT NULL DEFAULT true",
                                "bytea",
                                "bench_ab NOT NULL DEFAULT 'a'",
                                "timestamptz",
                                "double precision",
                                "timestamptz"};
  const std::string table = "bench_t" + std::to_string(t);
  std::string sql = "CREATE TABLE " + table + " (";
  for (int c = 0; c < 12; ++c) {
    const std::string name = c == 0 ? "id" : c == 11 ? "deleted_at" : "col_" + std::to_string(c);
    sql += (c ? ", " : "") + name + " " + kinds[c];
  }
  sql += ", PRIMARY KEY (id));\nCREATE INDEX idx_c1_" + std::to_string(t) + " ON " + table +
         " (col_1);\nCOMMENT ON TABLE " + table + " IS 'bench table';\nCOMMENT ON COLUMN " + table +
         ".col_5 IS 'free text';\n";
  return sql;
}

std::vector<std::string> PsqlArgs(const std::string& db) {
  return {"psql",
          "-X",
          "-q",
          "-v",
          "ON_ERROR_STOP=1",
          "-h",
          bench::Env("PG_SOCKET_DIR"),
          "-p",
          bench::Env("PG_PORT"),
          "-U",
          "postgres",
          "-d",
          db};
}

bool RunPsql(const std::string& db, const std::string& sql) {
  base::RunOptions opts;
  opts.stdin_data = sql;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  auto r = base::Run(PsqlArgs(db), opts);
  if (!r || !r->failure.empty()) {
    std::fprintf(stderr, "psql: %s\n", r ? r->err.c_str() : r.error().message().c_str());
    return false;
  }
  return true;
}

// The database vx_bench_pg_<tables>, made anew unless it holds that many tables already.
bool PgSchema(int tables) {
  const std::string db = "vx_bench_pg_" + std::to_string(tables);
  base::RunOptions opts;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  opts.stdin_data = "SELECT count(*) FROM pg_class WHERE relkind = 'r' AND relname LIKE 'bench_t%'";
  std::vector<std::string> args = PsqlArgs(db);
  args.insert(args.end(), {"-A", "-t"});
  if (auto seen = base::Run(args, opts);
      seen && seen->failure.empty() && seen->out == std::to_string(tables) + "\n") {
    return true;
  }
  if (!RunPsql("postgres",
               "DROP DATABASE IF EXISTS " + db + " WITH (FORCE); CREATE DATABASE " + db + ";")) {
    return false;
  }
  // Transactions of a few hundred tables: one of thousands runs out of lock slots.
  std::string sql = "CREATE TYPE bench_ab AS ENUM ('a', 'b');\nBEGIN;\n";
  for (int t = 0; t < tables; ++t) {
    sql += PgTableSql(t);
    if (t % 500 == 499) sql += "COMMIT;\nBEGIN;\n";
  }
  sql += "COMMIT;\nGRANT SELECT ON ALL TABLES IN SCHEMA public TO PUBLIC;\n";
  return RunPsql(db, sql);
}

bool MariaSchema(int tables) {
  const std::string db = "vx_bench_" + std::to_string(tables);
  base::RunOptions opts;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  opts.stdin_data = "SELECT count(*) FROM information_schema.tables WHERE table_schema='" + db +
                    "' AND table_name LIKE 'bench_t%'";
  if (auto seen = base::Run(
          {"mariadb", "--no-defaults", "-N", "-S", bench::Env("MARIADB_SOCKET"), "-uroot"}, opts);
      seen && seen->failure.empty() && seen->out == std::to_string(tables) + "\n") {
    return true;
  }
  return bench::CreateSchema(db, tables, 12);
}

// Seconds of one whole run of the binary in a fresh scratch module; a negative value when it
// fails.
double TimedRun(const std::string& dsn) {
  char tmpl[] = "/tmp/vx_pg_bench.XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  std::ofstream(dir + "/go.mod") << "module vantrex\n\ngo 1.22\n";
  std::filesystem::copy_file(std::string(VANTREX_SOURCE_DIR) + "/field.go", dir + "/field.go");
  base::RunOptions opts;
  opts.cwd = dir;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  const auto start = Clock::now();
  auto r = base::Run({VANTREX_BINARY, "-dsn", dsn, "-filter", ".*", "-yes"}, opts);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::filesystem::remove_all(dir);
  if (!r || !r->failure.empty()) {
    std::fprintf(stderr, "run failed: %s\n", r ? r->err.c_str() : r.error().message().c_str());
    return -1;
  }
  return seconds;
}

double Best(const std::string& dsn, int runs) {
  double best = -1;
  for (int i = 0; i < runs; ++i) {
    const double s = TimedRun(dsn);
    if (s < 0) return -1;
    best = best < 0 ? s : std::min(best, s);
  }
  return best;
}

std::string PgDsn(int port, int tables) {
  return "postgres://scram_user:" + bench::Env("PG_PASSWORD") +
         "@127.0.0.1:" + std::to_string(port) + "/vx_bench_pg_" + std::to_string(tables) +
         "?sslmode=disable";
}

}  // namespace

int main(int argc, char** argv) {
  // A client that stops reading its input must fail its run, not end the benchmark.
  std::signal(SIGPIPE, SIG_IGN);
  if (bench::Env("PG_PORT").empty() || bench::Env("MARIADB_SOCKET").empty()) {
    std::fprintf(stderr,
                 "pg_bench: export the variables of scripts/postgres start and "
                 "scripts/mariadb start\n");
    return 2;
  }
  std::vector<int> sizes;
  bool large = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--large") {
      large = true;
    } else {
      sizes.push_back(std::stoi(arg));
    }
  }
  if (sizes.empty()) sizes = {500, 2000};
  if (large) sizes.push_back(10000);
  const int runs = bench::Env("VX_BENCH_RUNS").empty() ? 3 : std::stoi(bench::Env("VX_BENCH_RUNS"));
  const int port = std::stoi(bench::Env("PG_PORT"));
  bool ok = true;
  std::printf("%8s %12s %12s\n", "tables", "PostgreSQL", "MariaDB");
  for (const int tables : sizes) {
    if (!PgSchema(tables)) return 1;
    const double pg = Best(PgDsn(port, tables), runs);
    double maria = -1;
    if (MariaSchema(tables)) {
      maria = Best(bench::Env("DSN_UNIX") + "vx_bench_" + std::to_string(tables), runs);
    }
    std::printf("%8d %11.3fs %11.3fs\n", tables, pg, maria);
    if (pg < 0 || maria < 0) ok = false;
    if (tables == 2000 && pg > maria) {
      std::printf("  target missed: 2,000 tables at most as long as MariaDB's run\n");
      ok = false;
    }
    if (tables == 10000 && pg >= 3.0) {
      std::printf("  target missed: 10,000 tables under 3 s\n");
      ok = false;
    }
  }
  if (!PgSchema(500)) return 1;
  double slow = -1;
  {
    bench::LatencyProxy proxy(port, std::chrono::microseconds(5000));
    slow = Best(PgDsn(proxy.Port(), 500), runs);
  }
  std::printf("%8d %11.3fs  (10 ms round trip)\n", 500, slow);
  if (slow < 0 || slow >= 1.0) {
    std::printf("  target missed: 500 tables at 10 ms under 1 s\n");
    ok = false;
  }
  return ok ? 0 : 1;
}
