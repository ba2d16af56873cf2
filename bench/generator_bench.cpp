// Times Execute over a generated schema (default 500 tables x 12 columns) on the MariaDB named
// by DSN_UNIX (or VX_BENCH_DSN) and MARIADB_SOCKET, next to what its children cost in the same
// run: one `go env -json` query and one gofmt run, alone, and the same pair per file run
// `workers` at a time with nothing else. Each file costs one pair, so (query + gofmt) x files /
// workers is the ideal floor, reported as is; Execute fails the run (exit 1) when it takes
// more than 1.2 times what its children take side by side. Each file's work starts on the
// worker pool as its model is registered, so part of it is inside the registration time, and
// Execute is what is left of it plus the writing.
//
//   generator_bench [tables] [columns] [workers]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/process.hpp"
#include "bench/bench_schema.hpp"
#include "golang/gofmt.hpp"
#include "tabulen/generator.hpp"
#include "tabulen/imports.hpp"
#include "tabulen/render.hpp"
#include "vantrex/session_tables.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool createSchema(int tables, int columns) {
  std::string sql =
      "DROP DATABASE IF EXISTS vx_bench_gen; CREATE DATABASE vx_bench_gen; USE vx_bench_gen;\n";
  for (int t = 0; t < tables; ++t) sql += bench::TableSql(t, columns);
  base::RunOptions opts;
  opts.stdin_data = sql;
  opts.capture_stderr = true;
  auto r =
      base::Run({"mariadb", "--no-defaults", "-S", bench::Env("MARIADB_SOCKET"), "-uroot"}, opts);
  if (!r || !r->failure.empty()) {
    std::fprintf(stderr, "schema: %s\n", r ? r->err.c_str() : r.error().message().c_str());
    return false;
  }
  return true;
}

template <typename F>
double medianSeconds(int runs, F&& once) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    once();
    times.push_back(secondsSince(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The child processes of Execute alone: one query and one gofmt run per file, `workers` files
// at a time, as the machine runs them side by side.
double parallelFloor(int files, int workers, const std::string& gofmt, const std::string& text) {
  std::atomic<int> next{0};
  const auto start = Clock::now();
  std::vector<std::jthread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      while (next++ < files) {
        (void)golang::QueryGoEnv();
        (void)golang::Gofmt(gofmt, "x.go", text);
      }
    });
  }
  threads.clear();
  return secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  base::IgnoreBrokenPipes();
  const int tables = argc > 1 ? std::atoi(argv[1]) : 500;
  const int columns = argc > 2 ? std::max(12, std::atoi(argv[2])) : 12;
  const int workers = argc > 3 ? std::max(1, std::atoi(argv[3])) : tabulen::WorkerLimit();
  // The unix socket by default: registration is timed apart and isn't what is held to a floor.
  const std::string dsn =
      bench::Env("VX_BENCH_DSN").empty() ? bench::Env("DSN_UNIX") : bench::Env("VX_BENCH_DSN");
  if (dsn.empty() || bench::Env("MARIADB_SOCKET").empty()) {
    std::printf("generator_bench: skipped, no test MariaDB (export /tmp/mdb.env)\n");
    return 0;
  }
  if (!createSchema(tables, columns)) return 1;
  auto db = database::ConnectDSN(dsn + "vx_bench_gen");
  if (!db) return std::fprintf(stderr, "%s\n", db.error().message().c_str()), 1;

  // VX_BENCH_DIR puts the model files elsewhere (a tmpfs, say) to tell disk cost apart.
  const std::string base_dir =
      bench::Env("VX_BENCH_DIR").empty() ? "/tmp" : bench::Env("VX_BENCH_DIR");
  std::string tmpl = base_dir + "/vx_bench_gen.XXXXXX";
  const std::string out = std::string(::mkdtemp(tmpl.data())) + "/app/model/dbmodel";
  auto generator = tabulen::NewGenerator(tabulen::Config{out, "dbmodel"}).value();
  vantrex::SessionTables source(**db);
  generator->UseDB(&source);
  generator->SetWorkerLimit(workers);
  const auto reg_start = Clock::now();
  tabulen::ModelMeta sample;
  {
    bench::Muted quiet(STDERR_FILENO);
    for (int t = 0; t < tables; ++t) {
      sample = generator->GenerateModel("bench_t" + std::to_string(t)).value();
    }
  }
  const double registration = secondsSince(reg_start);

  // The floor's parts, measured now, on this machine and load.
  const double query = medianSeconds(21, [] { (void)golang::QueryGoEnv(); });
  const std::string raw = tabulen::RenderModel(sample);
  auto fixed = tabulen::FixImports("/tmp/x.gen.go", raw);
  if (!fixed) return std::fprintf(stderr, "%s\n", fixed.error().message().c_str()), 1;
  const std::string gofmt = golang::GofmtPath(fixed->env["GOROOT"]).value();
  const double format = medianSeconds(21, [&] { (void)golang::Gofmt(gofmt, "x.go", fixed->text); });

  const auto exec_start = Clock::now();
  {
    bench::Muted quiet(STDERR_FILENO);
    generator->Execute().value();
  }
  const double execute = secondsSince(exec_start);
  std::filesystem::remove_all(std::filesystem::path(out).parent_path().parent_path().parent_path());

  const double floor = (query + format) * tables / workers;
  const double side_by_side = parallelFloor(tables, workers, gofmt, fixed->text);
  std::printf("generator_bench: %d tables x %d columns, %d workers\n", tables, columns, workers);
  std::printf("  registration (GenerateModel x %d): %.3f s, %.2f ms per table\n", tables,
              registration, registration * 1e3 / tables);
  std::printf("  one go env query: %.2f ms; one gofmt run: %.2f ms\n", query * 1e3, format * 1e3);
  std::printf("  Execute: %.3f s, %.2f ms per file; registration + Execute: %.3f s\n", execute,
              execute * 1e3 / tables, registration + execute);
  std::printf("  floor (query + gofmt) x files / workers: %.3f s; Execute / floor = %.2f\n", floor,
              execute / floor);
  // Children started side by side cost more each than one alone (process start-up shares the
  // kernel and the caches), so the floor measured that way is the one Execute can be held to.
  std::printf("  same children, %d at a time, nothing else: %.3f s; Execute / that = %.2f\n",
              workers, side_by_side, execute / side_by_side);
  if (execute > 1.2 * side_by_side) {
    std::printf("  FAIL: Execute is above 1.2 x its children's own time\n");
    return 1;
  }
  std::printf("  ok: within 1.2 x its children's own time\n");
  return 0;
}
