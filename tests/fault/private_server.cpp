// The private server: started and stopped by scripts/mariadb, killed and started again by its
// process id and the command line it was started with.
#include "private_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/process.hpp"

namespace fault {

namespace {

using namespace std::chrono_literals;

// A file that can't be opened reads as an empty string, which callers take as "no such process" or
// "no pid".
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Script() { return std::string(VANTREX_SOURCE_DIR) + "/scripts/mariadb"; }

base::RunOptions Quiet() {
  base::RunOptions opts;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  return opts;
}

// Guards pid_ and own_child_ in Alive, Kill and Restart, for all PrivateServer objects at once. It
// isn't recursive, so reap, which Kill calls with it held, must not take it.
std::mutex alive_mu;

// Whether a process runs: it exists and is no zombie that nobody has reaped yet.
bool Running(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may hold a ')' itself, so the last one counts: in
  // "42 (a) b) S 1" the state is the 'S' two characters after it.
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

}  // namespace

PrivateServer::PrivateServer() {
  // Servers that start at the same time can pick the same free port: a start that fails is
  // tried again in a fresh directory.
  base::Result<base::RunResult> r = base::Fail("not started");
  for (int attempt = 0; attempt < 3; ++attempt) {
    char tmpl[] = "/tmp/vantrex-mariadb.XXXXXX";
    if (!::mkdtemp(tmpl)) break;
    r = base::Run({"bash", Script(), "start", tmpl}, Quiet());
    if (r && r->failure.empty()) break;
    error_ = r ? r->err + ReadFile(std::string(tmpl) + "/error.log") : r.error().message();
    if (error_.size() > 800) error_ = error_.substr(error_.size() - 800);
    (void)base::Run({"bash", Script(), "stop", tmpl}, Quiet());
  }
  // vars_ is still empty here, so the destructor has nothing to stop, and pid_ stays -1, which
  // makes ok() false.
  if (!r || !r->failure.empty()) return;
  error_.clear();
  std::istringstream lines(r->out);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first '=', so a value may contain more of them: "A=b=c" gives A the value
    // "b=c".
    const auto eq = line.find('=');
    if (eq != std::string::npos) vars_[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // A missing pid file reads as "", which becomes 0 and is turned down below.
  const pid_t pid = pid_t(std::atol(ReadFile(Var("MARIADB_DIR") + "/mysqld.pid").c_str()));
  const std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::istringstream parts(cmdline);
  for (std::string arg; std::getline(parts, arg, '\0');) argv_.push_back(arg);
  if (pid <= 0 || argv_.empty()) {
    error_ = "no server process after scripts/mariadb start";
    return;
  }
  // Set last, so ok() also means that Restart has a command line to use.
  pid_ = pid;
}

PrivateServer::~PrivateServer() {
  if (Var("MARIADB_DIR").empty()) return;
  (void)base::Run({"bash", Script(), "stop", Var("MARIADB_DIR")}, Quiet());
  // A server started by Restart is a child of this process. The wait blocks until it exits, so the
  // stop has to come first.
  reap();
}

std::string PrivateServer::Var(const std::string& name) const {
  auto it = vars_.find(name);
  return it == vars_.end() ? "" : it->second;
}

std::uint16_t PrivateServer::port() const {
  return std::uint16_t(std::atoi(Var("MARIADB_PORT").c_str()));
}

std::string PrivateServer::Dsn(const std::string& rest) const {
  return Var("MARIADB_USER") + ":" + Var("MARIADB_PASSWORD") +
         "@tcp(127.0.0.1:" + Var("MARIADB_PORT") + ")/" + rest;
}

bool PrivateServer::Sql(const std::string& sql) const {
  base::RunOptions opts = Quiet();
  opts.stdin_data = sql;
  auto r = base::Run({"mariadb", "--no-defaults", "-S", Var("MARIADB_SOCKET"), "-uroot"}, opts);
  return r && r->failure.empty();
}

bool PrivateServer::Responds() const {
  base::RunOptions opts = Quiet();
  opts.stdin_data = "";
  auto r = base::Run({"mariadb", "--no-defaults", "--connect-timeout=5", "-S",
                      Var("MARIADB_SOCKET"), "-uroot", "-e", "SELECT 1"},
                     opts);
  return r && r->failure.empty();
}

bool PrivateServer::Alive() {
  std::lock_guard<std::mutex> lock(alive_mu);
  if (pid_ <= 0) return false;
  if (own_child_) {
    // Gives 0 while the child runs and its pid once it has exited, which also reaps it. The pid is
    // then forgotten, since the system may give it to another process.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      own_child_ = false;
      pid_ = -1;
      return false;
    }
    return true;
  }
  if (Running(pid_)) return true;
  pid_ = -1;
  return false;
}

void PrivateServer::Kill() {
  std::lock_guard<std::mutex> lock(alive_mu);
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  if (own_child_) {
    reap();
  } else {
    // Not a child, so waitpid can't be used: polls for up to 100 × 50 ms, 5 seconds.
    for (int i = 0; i < 100 && Running(pid_); ++i) std::this_thread::sleep_for(50ms);
  }
  pid_ = -1;
}

bool PrivateServer::Restart() {
  {
    std::lock_guard<std::mutex> lock(alive_mu);
    if (pid_ > 0) return true;
    // Built before the fork, so that the child allocates nothing between fork and exec.
    std::vector<char*> argv;
    for (std::string& a : argv_) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    pid_ = pid;
    own_child_ = true;
    ++restarts_;
  }
  // The lock is released by now because Alive takes it. A failed exec ends the child with 127,
  // which Alive notices, so the wait stops early.
  for (int i = 0; i < 300; ++i) {
    if (Sql("SELECT 1")) return true;
    if (!Alive()) return false;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

void PrivateServer::reap() {
  if (own_child_ && pid_ > 0) ::waitpid(pid_, nullptr, 0);
  own_child_ = false;
}

int Guarded::Run(const std::function<bool()>& attempt) {
  int restarted = 0;
  for (int tries = 0; tries < 3; ++tries) {
    int before;
    bool failed;
    {
      std::shared_lock<std::shared_mutex> lock(gate_);
      // Read under the shared lock: a restart needs the gate exclusively, so the epoch can't move
      // while attempt runs.
      before = epoch_;
      failed = attempt();
    }
    if (epoch_ == before && server_.Alive() && (!failed || server_.Responds())) return restarted;
    std::unique_lock<std::shared_mutex> lock(gate_);
    // Two cases may both fail at epoch 2. The first through the gate restarts the server and makes
    // it 3; the second sees 3 and only runs its attempt again.
    if (epoch_ != before || server_.Responds()) continue;  // already started again
    // A server that crashes takes a moment to print its trace and go.
    for (int i = 0; i < 50 && server_.Alive() && !server_.Responds(); ++i) {
      std::this_thread::sleep_for(100ms);
    }
    if (!server_.Responds()) {
      // Restart returns at once while pid_ is set, so a server that hangs without exiting must be
      // killed first.
      server_.Kill();
      server_.Restart();
      ++crashes_;
      ++restarted;
    }
    ++epoch_;
  }
  return restarted;
}

}  // namespace fault
