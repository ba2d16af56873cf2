// Whole runs of the real vantrex binary (`-filter`, batch mode) over generated schemas on the
// test MariaDB, each in a scratch Go module, next to what the same work costs elsewhere in the
// same run:
//   - the run's own catalogue statements (taken from the server's general log of one run)
//     replayed as text by the `mariadb` command-line client, its runs taking turns with the
//     tool's, so that a change in the machine's load hits both;
//   - `mariadb-dump --no-data` of the same schema;
//   - one `go env` query and one gofmt run, times tables, divided by workers (the child
//     processes a file costs when they run side by side).
// The run's phases come from the arrival times of its own progress lines on the pipes (the
// tool is not changed for this): setup up to the first "got" line, registration up to "Start
// generating code.", Execute up to "Generate code done.", post-processing up to the exit.
// Peak memory: the tool's own high-water mark (VmHWM, sampled from /proc while it runs) and
// getrusage's, which also counts the children it waited for.
//
//   run_bench [--large] [--tool-only] [--no-scenarios] [--runs N] [tables ...]
//
// Then, unless --no-scenarios, the runs users make besides a fresh one, side by side in the
// same bench run (taking turns, the median of N each): at 500, 2,000 and 10,000 tables (the
// sizes asked for), -check over the tree a run has just written and an unchanged second run,
// each beside a fresh run (target: at most 1.1x); at 2,000 tables the run pinned to two cores
// (taskset) beside the same run on all cores (target: at most 1.5x); and 10,000 tables under
// 3 s. The load average before and after is printed: the machine may be shared.
//
// Sizes default to 100, 500 and 2,000 tables of 12 columns; --large (or VX_BENCH_LARGE=1) adds
// 10,000, which takes minutes to set up (and its dump minutes more, so a replay or dump that
// takes over a minute runs once; --tool-only leaves out the replay and the dump, which are the
// same for every build of the tool). The server comes from the
// variables scripts/mariadb prints (MARIADB_SOCKET, DSN_UNIX; VX_BENCH_TCP=1 uses DSN_TCP and
// MARIADB_PORT instead). VX_BENCH_BINARY runs another build of the tool (an earlier one, to
// compare); VX_BENCH_KEEP=1 keeps the generated databases, which the next run then reuses. Exit
// status 1 when a run fails or a target is missed.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_schema.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// One database per size, "vx_bench_<tables>".
std::string databaseFor(int tables) { return "vx_bench_" + std::to_string(tables); }

double since(Clock::time_point start, Clock::time_point end = Clock::now()) {
  return std::chrono::duration<double>(end - start).count();
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

int workerCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- child processes -------------------------------------------------------------------

struct Child {
  std::vector<std::string> argv;
  std::vector<std::string> extra_env;  // "NAME=value", put before the inherited environment
  std::string cwd;
  std::string stdin_path = "/dev/null";
  bool capture = false;  // pipe stdout and stderr, stamping each line; else /dev/null
};

struct Line {
  double at;  // seconds since the start
  bool err;   // standard error
  std::string text;
};

struct Ended {
  bool ok = false;  // exited with status 0
  double seconds = 0;
  std::vector<Line> lines;
  long own_hwm_kib = 0;        // VmHWM of the child itself, last sample
  long rusage_maxrss_kib = 0;  // wait4's, children included
};

long sampleHwm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

Ended run(const Child& c) {
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if (c.capture && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)) return {};
  std::vector<std::string> envs = c.extra_env;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  std::vector<char*> argp, envp;
  for (const auto& a : c.argv) argp.push_back(const_cast<char*>(a.c_str()));
  argp.push_back(nullptr);
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(c.stdin_path.c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(in, 0);
    ::dup2(c.capture ? out[1] : null, 1);
    ::dup2(c.capture ? err[1] : null, 2);
    if (!c.cwd.empty() && ::chdir(c.cwd.c_str()) != 0) ::_exit(127);
    ::execvpe(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  Ended r;
  if (c.capture) {
    ::close(out[1]);
    ::close(err[1]);
    std::string partial[2];
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      const int n = ::poll(fds, 2, 20);
      if (const long hwm = sampleHwm(pid); hwm > 0) r.own_hwm_kib = std::max(r.own_hwm_kib, hwm);
      if (n <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[65536];
        const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        if (got <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
          continue;
        }
        const double at = since(start);
        partial[i].append(buf, static_cast<std::size_t>(got));
        for (std::size_t nl; (nl = partial[i].find('\n')) != std::string::npos;) {
          r.lines.push_back({at, i == 1, partial[i].substr(0, nl)});
          partial[i].erase(0, nl + 1);
        }
      }
    }
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  r.seconds = since(start);
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.rusage_maxrss_kib = usage.ru_maxrss;
  return r;
}

// ---- the server ------------------------------------------------------------------------

struct Server {
  std::string socket, dsn, version;
  bool tcp = false;
  std::string port;

  std::vector<std::string> client(const std::string& program) const {
    std::vector<std::string> argv = {program, "--no-defaults", "-uroot"};
    if (tcp) {
      // root logs in by socket only; the tool's own account serves over TCP.
      // The password reaches the client through MYSQL_PWD, never the argument vector.
      argv = {program, "--no-defaults", "-h", "127.0.0.1", "-P", port, "-u", env("MARIADB_USER")};
    } else {
      argv.push_back("-S");
      argv.push_back(socket);
    }
    return argv;
  }

  bool sql(const std::string& text, const std::string& scratch) const {
    const std::string path = scratch + "/stmt.sql";
    std::ofstream(path, std::ios::binary) << text;
    Child c{client("mariadb"), {}, "", path, false};
    return run(c).ok;
  }
};

// Tables already there from a kept schema (VX_BENCH_KEEP=1), or -1.
int existingTables(const Server& server, const std::string& db, const std::string& scratch) {
  const std::string path = scratch + "/count.sql";
  std::ofstream(path) << "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '"
                      << db << "';\n";
  auto argv = server.client("mariadb");
  argv.insert(argv.end(), {"--batch", "--skip-column-names"});
  const Ended e = run(Child{argv, {}, "", path, true});
  for (const auto& l : e.lines) {
    if (!l.err) return std::atoi(l.text.c_str());
  }
  return -1;
}

bool createSchema(const Server& server, int tables, const std::string& scratch) {
  const std::string db = databaseFor(tables);
  if (existingTables(server, db, scratch) == tables) return true;
  std::string sql =
      "DROP DATABASE IF EXISTS " + db + "; CREATE DATABASE " + db + "; USE " + db + ";\n";
  for (int t = 0; t < tables; ++t) sql += bench::TableSql(t, 12);
  return server.sql(sql, scratch);
}

// ---- the statements of one run, from the general log -----------------------------------

struct Entry {
  long id;
  std::string command, argument;
};

std::vector<Entry> parseGeneralLog(const std::string& text) {
  // "[YYMMDD HH:MM:SS]\t<spaces>ID Command\tArgument"; other lines continue the argument.
  static const std::regex head(
      R"(^(\d{6} [ \d]\d:\d\d:\d\d)?\t+ *(\d+) ([A-Z][a-z]+(?: [a-z]+)?)\t(.*)$)");
  std::vector<Entry> entries;
  std::istringstream in(text);
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, head)) {
      header = false;
      entries.push_back({std::atol(m[2].str().c_str()), m[3], m[4]});
    } else if (!header && !entries.empty()) {
      entries.back().argument += "\n" + line;
    }
  }
  return entries;
}

// The text statements a run sent, in order, with the parameters of its prepared statements
// filled in as the server logged them; the log switches' own connections left out.
std::vector<std::string> runStatements(const std::vector<Entry>& entries, int* connections) {
  std::set<long> control, tool;
  for (const auto& e : entries) {
    if (e.argument.find("general_log") != std::string::npos) control.insert(e.id);
  }
  std::vector<std::string> statements;
  for (const auto& e : entries) {
    if (control.contains(e.id)) continue;
    tool.insert(e.id);
    if (e.command == "Query" || e.command == "Execute") statements.push_back(e.argument);
  }
  *connections = static_cast<int>(tool.size());
  return statements;
}

// ---- one size --------------------------------------------------------------------------

struct Phases {
  double whole = 0, setup = 0, registration = 0, execute = 0, post = 0;
  long own_kib = 0, with_children_kib = 0;
  bool ok = false;
  std::string why;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Phase boundaries from the progress lines; checks that every table got its file and block.
Phases phasesOf(const Ended& e, int tables) {
  Phases p;
  p.whole = e.seconds;
  p.own_kib = e.own_hwm_kib;
  p.with_children_kib = e.rusage_maxrss_kib;
  std::optional<double> first_got, start, done;
  int files = 0, cols = 0;
  for (const auto& l : e.lines) {
    if (l.err && !first_got && l.text.find(" got ") != std::string::npos) first_got = l.at;
    if (l.err && l.text.ends_with(" Start generating code.")) start = l.at;
    if (l.err && l.text.ends_with(" Generate code done.")) done = l.at;
    if (l.err && l.text.find(" generate model file(") != std::string::npos) ++files;
    if (!l.err && l.text.starts_with("Cols: ")) ++cols;
  }
  if (!e.ok || !first_got || !start || !done || files != tables || cols != tables) {
    p.why = "run failed or incomplete: " + std::to_string(files) + " files, " +
            std::to_string(cols) + " blocks";
    // The session's error line says why; its text follows the "[error] " marker.
    for (const auto& l : e.lines) {
      if (const auto at = l.text.find("[error] "); at != std::string::npos) {
        p.why += "; " + l.text.substr(at + 8);
      }
    }
    if (!e.lines.empty()) p.why += "; last line: " + e.lines.back().text;
    return p;
  }
  p.setup = *first_got;
  p.registration = *start - *first_got;
  p.execute = *done - *start;
  p.post = e.seconds - *done;
  p.ok = true;
  return p;
}

struct Row {
  int tables = 0;
  Phases run;
  double replay = -1, dump = -1, go_env = 0, gofmt = 0;  // -1: not measured
  int statements = 0, connections = 0;
  std::string note;  // why a comparison is missing
  bool ok = false;
};

struct Setup {
  Server server;
  std::string binary, scratch;
  int workers, runs;
  bool tool_only = false;  // no replay and no dump: they don't change with the tool's build
};

std::string makeModule(const Setup& s, int index) {
  const std::string dir = s.scratch + "/mod" + std::to_string(index);
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir + "/go.mod") << "module example.com/benchrun\n\ngo 1.21\n";
  // The support type the descriptor blocks use; a run refuses a module without it.
  std::ofstream(dir + "/field.go")
      << "package vantrex\n\ntype Field struct{ table, column string }\n\n"
         "func (f Field) Set(table, column string) Field { return Field{table, column} }\n";
  return dir;
}

Ended runTool(const Setup& s, const std::string& module, int tables,
              const std::vector<std::string>& extra = {}, const std::string& cpus = "") {
  Child c;
  if (!cpus.empty()) c.argv = {"taskset", "-c", cpus};
  c.argv.push_back(s.binary);
  c.argv.insert(c.argv.end(), extra.begin(), extra.end());
  c.argv.insert(c.argv.end(), {"-filter", "bench_t.*"});
  c.extra_env = {"DSN=" + s.server.dsn + databaseFor(tables)};
  c.cwd = module;
  c.capture = true;
  return run(c);
}

template <typename F>
double medianOf(int runs, F&& once) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(once());
  return median(times);
}

// A replay or dump that takes longer runs once: that is far above the noise, and the
// 10,000-table dump takes minutes a run, so five of it would add half an hour.
constexpr double kLongComparisonSeconds = 60;

// medianOf for the dump, which stops after a long run.
template <typename F>
double comparisonMedianOf(int runs, F&& once) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    times.push_back(once());
    if (times.back() > kLongComparisonSeconds) break;
  }
  return median(times);
}

Row measureChildren(const Setup& s, Row row);

// The replay of the statements one run of the tool sent, taken from the server's general log
// during a run of its own, untimed; nullopt (and row.note) when that run fails.
std::optional<std::string> replayScript(const Setup& s, int tables, Row& row) {
  const std::string log = s.scratch + "/general.log";
  fs::remove(log);
  s.server.sql("SET GLOBAL log_output='FILE'; SET GLOBAL general_log_file='" + log +
                   "'; SET GLOBAL general_log=1;",
               s.scratch);
  const Phases logged = phasesOf(runTool(s, makeModule(s, 0), tables), tables);
  s.server.sql("SET GLOBAL general_log=0;", s.scratch);
  if (!logged.ok) {
    row.note = "logged run: " + logged.why;
    return std::nullopt;
  }
  const auto statements = runStatements(parseGeneralLog(readFile(log)), &row.connections);
  row.statements = static_cast<int>(statements.size());
  const std::string replay_sql = s.scratch + "/replay.sql";
  std::ofstream out(replay_sql, std::ios::binary);
  out << "USE " << databaseFor(tables) << ";\n";
  for (const auto& st : statements) out << st << ";\n";
  return replay_sql;
}

Row measure(const Setup& s, int tables) {
  Row row;
  row.tables = tables;
  if (!createSchema(s.server, tables, s.scratch)) {
    row.run.why = "schema could not be created";
    return row;
  }
  std::vector<Phases> runs;
  const auto timedRun = [&] {
    Phases p =
        phasesOf(runTool(s, makeModule(s, static_cast<int>(runs.size()) + 1), tables), tables);
    if (!p.ok) row.run = p;
    runs.push_back(p);
    return p.ok;
  };
  // The first timed run comes before the logged one: a server that falls over under the log
  // loses only the comparison. Then the tool's runs and the replays take turns, so that both
  // meet the same load on the machine, which the target compares them under.
  if (!timedRun()) return row;
  std::optional<std::string> replay_sql;
  if (s.tool_only) {
    row.note = "replay and dump not run (--tool-only)";
  } else {
    replay_sql = replayScript(s, tables, row);
  }
  std::vector<double> replays;
  bool replay_long = false;
  const auto replayDue = [&] {
    return replay_sql && !replay_long && static_cast<int>(replays.size()) < s.runs;
  };
  while (static_cast<int>(runs.size()) < s.runs || replayDue()) {
    if (replayDue()) {
      const Ended e = run(Child{s.server.client("mariadb"), {}, "", *replay_sql, false});
      replays.push_back(e.ok ? e.seconds : -1);
      replay_long = e.seconds > kLongComparisonSeconds;
    }
    if (static_cast<int>(runs.size()) < s.runs && !timedRun()) return row;
  }
  if (!replays.empty()) row.replay = median(replays);

  // The run whose whole time is the median, with its own phases.
  std::sort(runs.begin(), runs.end(),
            [](const Phases& a, const Phases& b) { return a.whole < b.whole; });
  row.run = runs[runs.size() / 2];
  for (const auto& p : runs) {
    row.run.own_kib = std::max(row.run.own_kib, p.own_kib);
    row.run.with_children_kib = std::max(row.run.with_children_kib, p.with_children_kib);
  }
  if (!s.tool_only) {
    auto dump_argv = s.server.client("mariadb-dump");
    dump_argv.insert(dump_argv.end(), {"--no-data", databaseFor(tables)});
    row.dump = comparisonMedianOf(s.runs, [&] {
      const Ended e = run(Child{dump_argv, {}, "", "/dev/null"});
      return e.ok ? e.seconds : -1;
    });
  }
  return measureChildren(s, row);
}

// The children a file costs, alone, in a module like the tool's.
Row measureChildren(const Setup& s, Row row) {
  const std::string module = makeModule(s, 0);
  const std::vector<std::string> go_env = {"go",        "env",        "-json",  "GO111MODULE",
                                           "GOFLAGS",   "GOINSECURE", "GOMOD",  "GOMODCACHE",
                                           "GONOPROXY", "GONOSUMDB",  "GOPATH", "GOPROXY",
                                           "GOROOT",    "GOSUMDB",    "GOWORK"};
  row.go_env = medianOf(21, [&] { return run(Child{go_env, {}, module, "/dev/null"}).seconds; });
  const std::string sample = s.scratch + "/sample.go";
  fs::copy_file(s.scratch + "/mod1/app/model/dbmodel/bench_t0.go", sample,
                fs::copy_options::overwrite_existing);
  row.gofmt = medianOf(21, [&] {
    return run(Child{{"gofmt", sample}, {}, "", "/dev/null"}).seconds;
  });
  row.ok = true;
  return row;
}

// ---- the table -------------------------------------------------------------------------

std::string fmtSeconds(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f s", seconds);
  return buf;
}

double childrenPerWorkers(const Row& r, int workers) {
  return (r.go_env + r.gofmt) * r.tables / workers;
}

void printTable(const std::vector<Row>& rows, int workers) {
  std::printf(
      "\n| tables | whole run | setup | registration | Execute | post-processing | peak own | "
      "peak w/ children | replay (statements) | dump --no-data | go env x T/W | gofmt x T/W |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& r : rows) {
    if (!r.ok) {
      std::printf("| %d | %s |\n", r.tables, r.run.why.c_str());
      continue;
    }
    const Phases& p = r.run;
    const std::string replay = r.replay < 0
                                   ? "n/a"
                                   : fmtSeconds(r.replay) + " (" + std::to_string(r.statements) +
                                         ", " + std::to_string(r.connections) + " conn)";
    const std::string dump = r.dump < 0 ? "n/a" : fmtSeconds(r.dump);
    std::printf(
        "| %d | %.2f s | %.2f s | %.2f s (%.0f%%) | %.2f s | %.2f s (%.0f%%) | %.1f MiB | %.1f MiB "
        "| %s | %s | %.2f s | %.2f s |\n",
        r.tables, p.whole, p.setup, p.registration, 100 * p.registration / p.whole, p.execute,
        p.post, 100 * p.post / p.whole, p.own_kib / 1024.0, p.with_children_kib / 1024.0,
        replay.c_str(), dump.c_str(), r.go_env * r.tables / workers, r.gofmt * r.tables / workers);
  }
  for (const auto& r : rows) {
    if (!r.note.empty()) std::printf("  %d tables: %s\n", r.tables, r.note.c_str());
  }
}

// The issue's targets beside the figures; false when one is missed.
bool printTargets(const std::vector<Row>& rows, int workers) {
  bool all = true;
  auto verdict = [&](bool met) {
    all = all && met;
    return met ? "met" : "MISSED";
  };
  std::printf("\ntargets:\n");
  std::vector<const Row*> ok;
  for (const auto& r : rows) {
    if (r.ok) ok.push_back(&r);
  }
  for (const Row* r : ok) {
    if (r->tables != 500 && r->tables != 2000) continue;
    if (r->replay < 0) {
      std::printf("  %5d tables: no replay to compare with\n", r->tables);
      all = false;
      continue;
    }
    const double bound = 0.5 * (r->replay + childrenPerWorkers(*r, workers));
    std::printf(
        "  %5d tables: whole run %.2f s <= half of (replay %.2f s + children %.2f s) = "
        "%.2f s: %s\n",
        r->tables, r->run.whole, r->replay, childrenPerWorkers(*r, workers), bound,
        verdict(r->run.whole <= bound));
  }
  if (ok.size() >= 3) {
    // Linear growth: the cost of each further table does not rise with the size. The slope
    // of the largest step may be at most 1.25 times the slope of the smallest.
    std::printf("  linear growth, ms per added table:");
    std::vector<double> slopes;
    for (std::size_t i = 1; i < ok.size(); ++i) {
      const double slope =
          1e3 * (ok[i]->run.whole - ok[i - 1]->run.whole) / (ok[i]->tables - ok[i - 1]->tables);
      slopes.push_back(slope);
      std::printf(" %d->%d %.2f;", ok[i - 1]->tables, ok[i]->tables, slope);
    }
    std::printf(" last <= 1.25 x first: %s\n", verdict(slopes.back() <= 1.25 * slopes.front()));
  }
  for (const Row* r : ok) {
    const double share = r->run.post / r->run.whole;
    std::printf("  %5d tables: post-processing %.0f%% of the run, under 10%%: %s\n", r->tables,
                100 * share, verdict(share < 0.10));
  }
  bool large = false;
  for (const Row* r : ok) {
    if (r->tables != 10000) continue;
    large = true;
    const double mib = r->run.own_kib / 1024.0;
    std::printf("  10000 tables: peak memory %.1f MiB, under 64 MiB: %s\n", mib, verdict(mib < 64));
  }
  if (!large) std::printf("  10000 tables: peak memory not measured (use --large)\n");
  return all;
}

// ---- the runs beside a fresh one -------------------------------------------------------

// Two CPUs this process may run on, for taskset ("0,1"), or "" when it has fewer.
std::string twoCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return "";
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c) {
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  if (cpus.size() < 2) return "";
  return std::to_string(cpus[0]) + "," + std::to_string(cpus[1]);
}

struct Beside {
  int tables = 0;
  double fresh = 0, check = 0, rerun = 0;  // medians, seconds
  double all_cores = -1, two_cores = -1;   // 2,000 tables only
  std::string why;                         // a failed run
};

// Takes turns: a fresh run in a new module, -check over what it wrote, a second run over it
// unchanged; at 2,000 tables also a fresh run pinned to two cores. A check over a current tree
// must exit 0, a run must write every file.
Beside measureBeside(const Setup& s, int tables, int slot) {
  Beside b;
  b.tables = tables;
  if (!createSchema(s.server, tables, s.scratch)) {
    b.why = "schema could not be created";
    return b;
  }
  const std::string pinned_cpus = tables == 2000 ? twoCpus() : "";
  std::vector<double> fresh, check, rerun, pinned;
  (void)runTool(s, makeModule(s, slot), tables);  // warms the server's caches and the Go cache
  for (int i = 0; i < s.runs; ++i) {
    const std::string module = makeModule(s, slot);
    const Phases first = phasesOf(runTool(s, module, tables), tables);
    if (!first.ok) return b.why = "fresh run: " + first.why, b;
    fresh.push_back(first.whole);
    const Ended checked = runTool(s, module, tables, {"-check"});
    if (!checked.ok) return b.why = "-check over a current tree did not exit 0", b;
    check.push_back(checked.seconds);
    const Phases again = phasesOf(runTool(s, module, tables), tables);
    if (!again.ok) return b.why = "unchanged rerun: " + again.why, b;
    rerun.push_back(again.whole);
    if (!pinned_cpus.empty()) {
      const Phases two = phasesOf(runTool(s, makeModule(s, slot), tables, {}, pinned_cpus), tables);
      if (!two.ok) return b.why = "run on two cores: " + two.why, b;
      pinned.push_back(two.whole);
    }
  }
  b.fresh = median(fresh);
  b.check = median(check);
  b.rerun = median(rerun);
  if (!pinned.empty()) {
    b.all_cores = b.fresh;
    b.two_cores = median(pinned);
  }
  return b;
}

// The targets of these runs beside the figures; false when one is missed.
bool printBeside(const std::vector<Beside>& rows, const std::string& load_before) {
  bool all = true;
  auto verdict = [&](bool met) {
    all = all && met;
    return met ? "met" : "MISSED";
  };
  std::printf("\nbeside a fresh run (load average before %s, after %s):\n", load_before.c_str(),
              bench::LoadAverage().c_str());
  std::printf("| tables | fresh run | -check (current tree) | unchanged rerun |\n");
  std::printf("|---|---|---|---|\n");
  for (const auto& b : rows) {
    if (!b.why.empty()) {
      std::printf("| %d | %s |\n", b.tables, b.why.c_str());
      continue;
    }
    std::printf("| %d | %.2f s | %.2f s (%.2fx) | %.2f s (%.2fx) |\n", b.tables, b.fresh, b.check,
                b.check / b.fresh, b.rerun, b.rerun / b.fresh);
  }
  std::printf("\ntargets:\n");
  for (const auto& b : rows) {
    if (!b.why.empty()) {
      std::printf("  %5d tables: %s: MISSED\n", b.tables, b.why.c_str());
      all = false;
      continue;
    }
    std::printf("  %5d tables: -check %.2fx, unchanged rerun %.2fx a fresh run, at most 1.1x: %s\n",
                b.tables, b.check / b.fresh, b.rerun / b.fresh,
                verdict(b.check <= 1.1 * b.fresh && b.rerun <= 1.1 * b.fresh));
    if (b.two_cores >= 0) {
      std::printf("  %5d tables: two cores %.2f s, all cores %.2f s: %.2fx, at most 1.5x: %s\n",
                  b.tables, b.two_cores, b.all_cores, b.two_cores / b.all_cores,
                  verdict(b.two_cores <= 1.5 * b.all_cores));
    }
    if (b.tables == 10000) {
      std::printf("  10000 tables: fresh run %.2f s, under 3 s: %s\n", b.fresh,
                  verdict(b.fresh < 3.0));
    }
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  Setup s;
  s.workers = workerCount();
  s.runs = 3;
  bool large = env("VX_BENCH_LARGE") == "1";
  bool scenarios = true;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--large") {
      large = true;
    } else if (arg == "--tool-only") {
      s.tool_only = true;
    } else if (arg == "--no-scenarios") {
      scenarios = false;
    } else if (arg == "--runs" && i + 1 < argc) {
      s.runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::atoi(arg.c_str()) > 0) {
      sizes.push_back(std::atoi(arg.c_str()));
    } else {
      std::fprintf(stderr,
                   "usage: run_bench [--large] [--tool-only] [--no-scenarios] [--runs N] "
                   "[tables ...]\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes = {100, 500, 2000};
  if (large && std::find(sizes.begin(), sizes.end(), 10000) == sizes.end()) sizes.push_back(10000);

  s.server.tcp = env("VX_BENCH_TCP") == "1";
  s.server.socket = env("MARIADB_SOCKET");
  s.server.port = env("MARIADB_PORT");
  s.server.dsn = s.server.tcp ? env("DSN_TCP") : env("DSN_UNIX");
  if (s.server.tcp) ::setenv("MYSQL_PWD", env("MARIADB_PASSWORD").c_str(), 1);
  if (s.server.socket.empty() || s.server.dsn.empty()) {
    std::printf("run_bench: skipped, no test MariaDB (eval \"$(scripts/mariadb start)\")\n");
    return 0;
  }
  s.binary = env("VX_BENCH_BINARY").empty() ? VANTREX_BINARY : env("VX_BENCH_BINARY");
  char tmpl[] = "/tmp/vx_run_bench.XXXXXX";
  s.scratch = ::mkdtemp(tmpl);

  std::printf("run_bench: %s, %d workers, %s, median of %d runs per size\n", s.binary.c_str(),
              s.workers, s.server.tcp ? "TCP" : "unix socket", s.runs);
  std::vector<Row> rows;
  bool failed = false;
  for (int tables : sizes) {
    std::printf("  %d tables ...\n", tables);
    std::fflush(stdout);
    rows.push_back(measure(s, tables));
    failed = failed || !rows.back().ok;
  }
  std::vector<Beside> beside;
  const std::string load_before = bench::LoadAverage();
  if (scenarios) {
    for (int tables : sizes) {
      if (tables != 500 && tables != 2000 && tables != 10000) continue;
      std::printf("  %d tables beside a fresh run ...\n", tables);
      std::fflush(stdout);
      beside.push_back(measureBeside(s, tables, 90));
    }
  }
  // VX_BENCH_KEEP=1 keeps the schemas for the next run (10,000 tables take minutes to make).
  if (env("VX_BENCH_KEEP") != "1") {
    for (int tables : sizes)
      s.server.sql("DROP DATABASE IF EXISTS " + databaseFor(tables) + ";", s.scratch);
  }
  fs::remove_all(s.scratch);
  printTable(rows, s.workers);
  bool met = printTargets(rows, s.workers);
  if (!beside.empty()) met = printBeside(beside, load_before) && met;
  return failed || !met ? 1 : 0;
}
