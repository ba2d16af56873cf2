// The whole run over a link with a round-trip time, with the round trips it waited for. A
// latency proxy on loopback (bench/latency_proxy.hpp) adds half the round trip in each
// direction and counts the answers the client waited for; the server is the test MariaDB
// (MARIADB_PORT, MARIADB_USER, MARIADB_PASSWORD, MARIADB_SOCKET for the schema).
//
//   latency_bench [--replay] [tables] [round trips in ms, comma-separated]
//                                                               (default: 500 0,10,50)
//
// For each round trip it prints the whole run of the built binary (batch mode, a scratch Go
// module; after one unmeasured run that warms the caches; the best of three) with the round
// trips of all its connections, and registration alone (in process). With --replay it also
// replays the run's statements through the `mariadb` client, one statement per round trip
// (minutes at 50 ms). It fails (exit 1) when a target is missed: for 500 tables or fewer, under
// 1.5 s and at most 50 round trips at 50 ms, under 1 s at 10 ms; with --replay, a whole run
// slower than the replay.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "bench/bench_schema.hpp"
#include "bench/latency_proxy.hpp"
#include "database/pool.hpp"
#include "database/session.hpp"
#include "database/transport.hpp"
#include "tabulen/generator.hpp"
#include "vantrex/session_tables.hpp"

namespace {

using bench::Env;
using Clock = std::chrono::steady_clock;

constexpr const char* kSchema = "vx_bench_lat";

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out.push_back(c);
    out.push_back(c);
  }
  return out + "'";
}

// The tool's statements for a run over the schema, in its order, as text statements.
std::string replaySql(int tables) {
  const std::string db = kSchema;
  const std::string lookup =
      "SELECT DATABASE();\nSELECT SCHEMA_NAME from Information_schema.SCHEMATA "
      "where SCHEMA_NAME LIKE " +
      quoted(db + "%") + " ORDER BY SCHEMA_NAME=" + quoted(db) + " DESC,SCHEMA_NAME limit 1;\n";
  std::string sql =
      "SELECT VERSION();\n" + lookup +
      "SELECT TABLE_NAME FROM information_schema.tables where TABLE_SCHEMA=" + quoted(db) + ";\n";
  for (int t = 0; t < tables; ++t) {
    const std::string table = "bench_t" + std::to_string(t);
    const std::string where = "table_schema = " + quoted(db) + " AND table_name = " + quoted(table);
    sql += lookup + "SELECT * FROM `" + table + "` LIMIT 1;\n";
    sql +=
        "SELECT column_name, column_default, is_nullable = 'YES', data_type, "
        "character_maximum_length, column_type, column_key, extra, column_comment, "
        "numeric_precision, numeric_scale , datetime_precision FROM information_schema.columns "
        "WHERE " +
        where + " ORDER BY ORDINAL_POSITION;\n";
    sql += lookup +
           "SELECT TABLE_NAME, COLUMN_NAME, INDEX_NAME, NON_UNIQUE FROM "
           "information_schema.STATISTICS WHERE TABLE_SCHEMA = " +
           quoted(db) + " AND TABLE_NAME = " + quoted(table) +
           " ORDER BY INDEX_NAME, SEQ_IN_INDEX;\n";
    sql += lookup +
           "SELECT table_schema, table_name, table_type, table_comment FROM "
           "information_schema.tables WHERE " +
           where + ";\n";
    // Every bench table has an index on a varchar column, which may be FULLTEXT: the tool asks
    // for its class with the indexes.
    sql +=
        lookup +
        "SELECT INDEX_NAME, INDEX_TYPE FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = " +
        quoted(db) + " AND TABLE_NAME = " + quoted(table) +
        " AND INDEX_TYPE IN ('FULLTEXT', 'SPATIAL');\n";
  }
  return sql;
}

std::vector<std::string> baseEnv() {
  std::vector<std::string> env = {"PATH=" + Env("PATH"), "HOME=" + Env("HOME")};
  for (const char* name : {"GOPATH", "GOMODCACHE", "GOCACHE", "GOFLAGS", "GOPROXY", "TZ"}) {
    if (!Env(name).empty()) env.push_back(std::string(name) + "=" + Env(name));
  }
  return env;
}

double replay(int port, const std::string& sql) {
  base::RunOptions opts;
  opts.stdin_data = sql;
  opts.capture_stdout = opts.capture_stderr = true;
  opts.env = baseEnv();
  opts.env->push_back("MYSQL_PWD=" + Env("MARIADB_PASSWORD"));
  const auto start = Clock::now();
  auto r = base::Run({"mariadb", "--no-defaults", "-h", "127.0.0.1", "-P", std::to_string(port),
                      "-u" + Env("MARIADB_USER"), kSchema},
                     opts);
  const double seconds = since(start);
  if (!r || !r->failure.empty()) {
    std::fprintf(stderr, "replay: %s\n", r ? r->err.c_str() : r.error().message().c_str());
    std::exit(1);
  }
  return seconds;
}

std::string dsnFor(int port) {
  return Env("MARIADB_USER") + ":" + Env("MARIADB_PASSWORD") +
         "@tcp(127.0.0.1:" + std::to_string(port) + ")/" + kSchema;
}

// The built binary in batch mode over every table, in a scratch module; its exit must be 0.
double wholeRun(int port, int tables) {
  // The same schema for every run, but a new module directory each time: a fresh run.
  char tmpl[] = "/tmp/vx_bench_lat.XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  std::ofstream(dir + "/go.mod") << "module vantrex\n\ngo 1.22\n";
  std::filesystem::copy_file(std::string(VANTREX_SOURCE_DIR) + "/field.go", dir + "/field.go");
  base::RunOptions opts;
  opts.stdin_data = "";
  opts.capture_stdout = opts.capture_stderr = true;
  opts.cwd = dir;
  opts.env = baseEnv();
  opts.env->push_back("DSN=" + dsnFor(port));
  const auto start = Clock::now();
  auto r =
      base::Run({std::string(VANTREX_BINARY_DIR) + "/bin/vantrex", "-filter", "bench_t.*"}, opts);
  const double seconds = since(start);
  const std::string want = "Matched " + std::to_string(tables) + " tables";
  if (!r || !r->exited || r->exit_code != 0 || r->out.find(want) == std::string::npos) {
    std::fprintf(stderr, "whole run failed: %s%s\n", r ? r->out.c_str() : "",
                 r ? r->err.c_str() : r.error().message().c_str());
    std::exit(1);
  }
  std::filesystem::remove_all(dir);
  return seconds;
}

struct Registration {
  double seconds = 0;
  double receives_per_table = 0;
  std::size_t connections = 0;
};

Registration registration(int port, int tables) {
  auto db = database::ConnectDSN(dsnFor(port));
  if (!db) std::fprintf(stderr, "%s\n", db.error().message().c_str()), std::exit(1);
  auto generator =
      tabulen::NewGenerator(tabulen::Config{"/tmp/vx_bench_lat/dbmodel", "dbmodel"}).value();
  vantrex::SessionTables source(**db);
  generator->UseDB(&source);
  std::vector<std::string> names;
  for (int t = 0; t < tables; ++t) names.push_back("bench_t" + std::to_string(t));
  const int saved = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDERR_FILENO);
  const std::uint64_t receives = database::ReceiveCalls();
  const auto start = Clock::now();
  generator->ReadAhead(names);
  for (const auto& name : names) generator->GenerateModel(name).value();
  Registration r{since(start), double(database::ReceiveCalls() - receives) / tables,
                 (*db)->ConnectionPool()->Dialled()};
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(null);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  base::IgnoreBrokenPipes();
  bool with_replay = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--replay") {
      with_replay = true;
    } else {
      args.emplace_back(argv[i]);
    }
  }
  const int tables = args.size() > 0 ? std::stoi(args[0]) : 500;
  std::vector<int> rtts;
  std::stringstream list(args.size() > 1 ? args[1] : "0,10,50");
  for (std::string item; std::getline(list, item, ',');) rtts.push_back(std::stoi(item));
  if (Env("MARIADB_PORT").empty() || Env("MARIADB_SOCKET").empty()) {
    std::printf("latency_bench: skipped, no test MariaDB\n");
    return 0;
  }
  if (!bench::CreateSchema(kSchema, tables, 12)) return 1;
  const std::string sql = replaySql(tables);
  bool ok = true;
  std::printf("latency_bench: %d tables x 12 columns, through a loopback latency proxy\n", tables);
  std::printf("  load average before: %s\n", bench::LoadAverage().c_str());
  std::printf(
      "| round trip | whole run (best of 3) | round trips | registration | receives/table | "
      "connections | replay (mariadb client) | run / replay |\n"
      "|---|---|---|---|---|---|---|---|\n");
  {
    // The first run after the schema is made pays for cold caches (the server's table
    // definitions, the Go build cache); it is not one of the measured runs.
    bench::LatencyProxy proxy(std::stoi(Env("MARIADB_PORT")), std::chrono::microseconds(0));
    (void)wholeRun(proxy.Port(), tables);
  }
  for (int rtt : rtts) {
    bench::LatencyProxy proxy(std::stoi(Env("MARIADB_PORT")), std::chrono::microseconds(rtt * 500));
    double run = 0;
    int round_trips = 0;
    for (int i = 0; i < 3; ++i) {
      const int before = proxy.RoundTrips();
      const double once = wholeRun(proxy.Port(), tables);
      const int counted = proxy.RoundTrips() - before;
      if (i == 0 || once < run) run = once;
      round_trips = std::max(round_trips, counted);
    }
    if (!Env("VX_BENCH_VERBOSE").empty()) {
      std::string per;
      for (int n : proxy.RoundTripsByConnection()) per += " " + std::to_string(n);
      std::printf("  round trips by connection (all runs):%s\n", per.c_str());
    }
    const Registration reg = registration(proxy.Port(), tables);
    std::string replayed = "-", ratio = "-";
    if (with_replay) {
      const double seconds = replay(proxy.Port(), sql);
      replayed = std::to_string(seconds).substr(0, 5) + " s";
      ratio = std::to_string(run / seconds).substr(0, 4);
      if (run > seconds) ok = false, std::printf("  FAIL: slower than the replay\n");
    }
    std::printf("| %d ms | %.2f s | %d | %.2f s | %.1f | %zu | %s | %s |\n", rtt, run, round_trips,
                reg.seconds, reg.receives_per_table, reg.connections, replayed.c_str(),
                ratio.c_str());
    std::fflush(stdout);
    if (tables <= 500 && rtt >= 50 && run >= 1.5)
      ok = false, std::printf("  FAIL: 1.5 s or more at %d ms\n", rtt);
    if (tables <= 500 && rtt >= 50 && round_trips > 50)
      ok = false, std::printf("  FAIL: more than 50 round trips at %d ms\n", rtt);
    if (tables <= 500 && rtt >= 10 && rtt < 50 && run >= 1.0)
      ok = false, std::printf("  FAIL: 1 s or more at %d ms\n", rtt);
  }
  std::printf("  load average after: %s\n", bench::LoadAverage().c_str());
  std::printf(ok ? "  ok: every target met\n" : "  targets missed\n");
  return ok ? 0 : 1;
}
