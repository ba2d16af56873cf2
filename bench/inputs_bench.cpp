// The time and peak memory of the real vantrex binary on the inputs of a module that it reads
// before anything connects, next to the same run on a small, sound module (the floor): a
// go.mod that is a FIFO, a link to /dev/zero or 100 MB large, a project file with a dotted
// key of 40,000 parts, a descriptor package of 200 Go files of 3.5 MB (refused), and one of
// 16 such files (56 MB, the most the check reads in full). Every run must stop with status 1
// before it dials (the DSN names a port nobody listens on), within the floor plus 5 s and
// the floor's memory plus 256 MiB; a run still going after 60 s is killed and fails.
//
//   inputs_bench
//
// The scratch modules go beside the binary (VX_BENCH_DIR elsewhere) and are removed at the
// end. VX_BENCH_BINARY runs another build of the tool (an earlier one, to compare). Exit
// status 1 when a run misses its target.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Outcome {
  int status = -1;  // exit status; -1 when killed or not run
  double seconds = 0;
  long peak_kib = 0;  // the child's high-water mark (getrusage)
  std::string err;    // first line of its standard error
};

std::string envOr(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Runs the binary in dir with its standard error in a file, waiting at most 60 s.
Outcome runIn(const std::string& binary, const fs::path& dir) {
  const std::string err_path = (dir.parent_path() / (dir.filename().string() + ".err")).string();
  const std::vector<std::string> args = {binary, "-filter", "orders"};
  const std::vector<std::string> env = {"PATH=" + envOr("PATH", "/usr/bin:/bin"),
                                        "HOME=" + envOr("HOME", "/tmp"), "TZ=UTC",
                                        "DSN=vantrex:x@tcp(127.0.0.1:1)/none"};
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    const int out = ::open("/dev/null", O_WRONLY);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) ::_exit(127);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  Outcome o;
  int wstatus = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = ::wait4(pid, &wstatus, WNOHANG, &usage);
    if (done == pid) break;
    if (Clock::now() - start > std::chrono::seconds(60)) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &wstatus, 0, &usage);
      break;
    }
    ::usleep(2000);
  }
  o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  o.peak_kib = usage.ru_maxrss;
  if (WIFEXITED(wstatus)) o.status = WEXITSTATUS(wstatus);
  std::ifstream in(err_path);
  std::getline(in, o.err);
  fs::remove(err_path);
  return o;
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// About bytes of ordinary Go declarations, so that the parser does its usual work on them.
std::string goFile(std::size_t bytes, int n) {
  std::string text = "package vantrex\n\n";
  for (int i = 0; text.size() < bytes; ++i) {
    text += "// F" + std::to_string(n) + "_" + std::to_string(i) + " adds.\nfunc F" +
            std::to_string(n) + "_" + std::to_string(i) +
            "(a, b int) (int, error) {\n\tif a > b {\n\t\treturn a - b, nil\n\t}\n\treturn a + "
            "b, nil\n}\n\n";
  }
  return text;
}

struct Shape {
  const char* name;
  std::function<void(const fs::path& dir)> make;  // beyond go.mod and field.go
  bool own_gomod = false;                         // make writes go.mod itself
};

}  // namespace

int main() {
  const std::string binary = envOr("VX_BENCH_BINARY", VANTREX_BINARY);
  const fs::path root = fs::path(envOr("VX_BENCH_DIR", fs::path(VANTREX_BINARY).parent_path())) /
                        ("inputs_bench." + std::to_string(::getpid()));
  const std::string field = [] {
    std::ifstream in(std::string(VANTREX_SOURCE_DIR) + "/field.go");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const std::string gomod = "module example.com/bench\n\ngo 1.22\n";
  const std::string big_file = goFile(3500 * 1000, 0);
  const Shape shapes[] = {
      {"floor: a small, sound module", [](const fs::path&) {}},
      {"go.mod a FIFO", [](const fs::path& d) { ::mkfifo((d / "go.mod").c_str(), 0644); }, true},
      {"go.mod a link to /dev/zero",
       [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "go.mod"); }, true},
      {"go.mod of 100 MB",
       [&](const fs::path& d) { write(d / "go.mod", gomod + std::string(100 << 20, '\n')); }, true},
      {"vantrex.toml: a dotted key of 40,000 parts",
       [](const fs::path& d) {
         std::string key = "a";
         for (int i = 1; i < 40000; ++i) key += ".a";
         write(d / "vantrex.toml", key + " = 1\n");
       }},
      {"descriptor package: 200 files of 3.5 MB",
       [&](const fs::path& d) {
         for (int i = 0; i < 200; ++i) write(d / ("f" + std::to_string(i) + ".go"), big_file);
       }},
      {"descriptor package: 16 files of 3.5 MB, read in full",
       [&](const fs::path& d) {
         for (int i = 0; i < 16; ++i) write(d / ("f" + std::to_string(i) + ".go"), big_file);
       }},
  };
  bool ok = true;
  Outcome floor;
  std::printf("%-55s %6s %9s %10s  %s\n", "input", "status", "seconds", "peak MiB", "error");
  int n = 0;
  for (const Shape& shape : shapes) {
    const fs::path dir = root / std::to_string(n++);
    fs::create_directories(dir);
    if (!shape.own_gomod) write(dir / "go.mod", gomod);
    write(dir / "field.go", field);
    shape.make(dir);
    const Outcome o = runIn(binary, dir);
    fs::remove_all(dir);
    if (n == 1) floor = o;
    const bool met = o.status == 1 && o.seconds <= floor.seconds + 5 &&
                     o.peak_kib <= floor.peak_kib + 256 * 1024;
    ok = ok && met;
    std::printf("%-55s %6d %9.3f %10.1f  %s%s\n", shape.name, o.status, o.seconds,
                o.peak_kib / 1024.0, o.err.substr(0, 110).c_str(), met ? "" : "  [MISSED]");
  }
  fs::remove_all(root);
  return ok ? 0 : 1;
}
