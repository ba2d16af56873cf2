// Times registration (GenerateModel over every table, after the run has handed the generator
// its table list) on a generated schema, and counts the receive system calls it makes per
// table. The schema goes into the MariaDB named by MARIADB_SOCKET (as root, over the socket);
// the run connects through VX_BENCH_DSN when set (a latency proxy, say), else DSN_UNIX.
//
//   catalogue_bench [tables] [columns] [runs]
//
// It prints one line: tables, registration seconds (median of runs), milliseconds per table,
// receive calls per table and connections dialled.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "bench/bench_schema.hpp"
#include "database/pool.hpp"
#include "database/session.hpp"
#include "database/transport.hpp"
#include "tabulen/generator.hpp"
#include "vantrex/session_tables.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using bench::Env;

using bench::Muted;

struct Measure {
  double seconds = 0;
  std::uint64_t receives = 0;
  std::size_t dialled = 0;
};

Measure registerAll(const std::string& dsn, const std::vector<std::string>& tables) {
  auto db = database::ConnectDSN(dsn);
  if (!db) std::fprintf(stderr, "%s\n", db.error().message().c_str()), std::exit(1);
  auto generator =
      tabulen::NewGenerator(tabulen::Config{"/tmp/vx_bench_cat/dbmodel", "dbmodel"}).value();
  vantrex::SessionTables source(**db);
  generator->UseDB(&source);
  Measure m;
  const std::uint64_t receives = database::ReceiveCalls();
  const auto start = Clock::now();
  {
    Muted quiet(STDERR_FILENO);
    generator->ReadAhead(tables);
    for (const auto& table : tables) generator->GenerateModel(table).value();
  }
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m.receives = database::ReceiveCalls() - receives;
  m.dialled = (*db)->ConnectionPool()->Dialled();
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  base::IgnoreBrokenPipes();
  const int tables = argc > 1 ? std::atoi(argv[1]) : 500;
  const int columns = argc > 2 ? std::max(12, std::atoi(argv[2])) : 12;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const std::string dsn = Env("VX_BENCH_DSN").empty() ? Env("DSN_UNIX") : Env("VX_BENCH_DSN");
  if (dsn.empty() || Env("MARIADB_SOCKET").empty()) {
    std::printf("catalogue_bench: skipped, no test MariaDB\n");
    return 0;
  }
  const std::string schema = "vx_bench_cat";
  if (Env("VX_BENCH_KEEP_SCHEMA").empty() && !bench::CreateSchema(schema, tables, columns))
    return 1;
  std::vector<std::string> names;
  for (int t = 0; t < tables; ++t) names.push_back("bench_t" + std::to_string(t));
  std::vector<Measure> all;
  for (int r = 0; r < runs; ++r) all.push_back(registerAll(dsn + schema, names));
  std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.seconds < b.seconds; });
  const Measure& m = all[all.size() / 2];
  std::printf(
      "catalogue_bench: %d tables x %d columns: registration %.3f s, %.2f ms per table, "
      "%.1f receive calls per table, %zu connections\n",
      tables, columns, m.seconds, m.seconds * 1e3 / tables, double(m.receives) / tables, m.dialled);
  return 0;
}
