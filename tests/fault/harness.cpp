// The fault tests' runner, snapshots, workspaces and verdict.
#include "harness.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace fault {

namespace {

using Clock = std::chrono::steady_clock;

// Unset and set to nothing give the same result, so callers need only test for empty().
std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The pointers refer to the strings of v, which must outlive the result and stay unchanged. The
// null at the end is what execve needs to find the end of the list.
std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Reads what is ready on fd into text; closes fd and sets it to -1 at its end.
void Drain(int& fd, std::string& text) {
  char buf[65536];
  // One read per call, at most 64 KiB, so that a child that writes without pause can't keep
  // RunChild from its deadline and signal checks.
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    text.append(buf, std::size_t(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    ::close(fd);
    // RunChild's loop takes -1 to mean that this stream has ended.
    fd = -1;
  }
}

// Whether a process of the group still runs (zombies that wait for their reaper do not).
bool GroupRuns(pid_t group) {
  // Signal 0 only asks whether the group exists. That is a cheap way out, but a group made up of
  // zombies still counts as existing, hence the walk through /proc.
  if (::kill(-group, 0) != 0) return false;
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool runs = false;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The second field of the stat line is the program name in parentheses, which may itself hold
    // spaces and parentheses, so the fields are counted from the last one. For "12 (a) b) S 1 12"
    // the scan reads state S, parent 1 and group 12.
    const auto paren = stat.rfind(')');
    // A process that ended after readdir listed it leaves an empty line here and is passed over.
    if (paren == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + paren + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 &&
        pgrp == group && state != 'Z') {
      runs = true;
      break;
    }
  }
  ::closedir(proc);
  return runs;
}

}  // namespace

// The timeout comes first because a run killed at the deadline also carries the SIGKILL that ended
// it.
std::string RunOutcome::Status() const {
  if (timed_out) return "timed out (killed)";
  if (exited) return "exit " + std::to_string(code);
  return std::string("killed by signal ") + std::to_string(killed_by) + " (" +
         ::strsignal(killed_by) + ")";
}

RunOutcome RunChild(const RunSpec& spec) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  std::vector<char*> argv = CStrings(spec.argv);
  std::vector<char*> envp = CStrings(spec.env);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::umask(022);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(spec.cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also from here, so that a signal to the group can't miss it
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  int fds[2] = {out_pipe[0], err_pipe[0]};
  RunOutcome o;
  o.mark_seconds.assign(spec.marks.size(), -1);
  const auto deadline = start + spec.timeout;
  auto signal_at =
      spec.signal_after_text.empty() ? start + spec.signal_after : Clock::time_point::max();
  bool signal_due = spec.signal != 0 || spec.at_time;
  bool reaped = false;
  int wstatus = 0;
  rusage usage{};
  // A child that ended while a grandchild still holds its output open gets this long.
  auto drain_until = Clock::time_point::max();
  while (fds[0] >= 0 || fds[1] >= 0 || !reaped) {
    const auto now = Clock::now();
    if (now >= deadline && !reaped) {
      ::kill(-pid, SIGKILL);
      o.timed_out = true;
      ::wait4(pid, &wstatus, 0, &usage);
      reaped = true;
      drain_until = now + std::chrono::milliseconds(200);
    }
    if (signal_due && signal_at == Clock::time_point::max() &&
        (o.out.find(spec.signal_after_text) != std::string::npos ||
         o.err.find(spec.signal_after_text) != std::string::npos)) {
      signal_at = now + spec.signal_after;
    }
    if (signal_due && now >= signal_at) {
      signal_due = false;
      if (spec.at_time) {
        spec.at_time();
        o.at_time_called = true;
      } else if (!reaped) {
        o.signal_sent = ::kill(spec.signal_group ? -pid : pid, spec.signal) == 0;
      }
    }
    if (!reaped && ::wait4(pid, &wstatus, WNOHANG, &usage) == pid) {
      reaped = true;
      drain_until = Clock::now() + std::chrono::milliseconds(2000);
    }
    if (reaped && Clock::now() >= drain_until) break;
    pollfd p[2];
    nfds_t n = 0;
    for (int fd : fds) {
      if (fd >= 0) p[n++] = {fd, POLLIN, 0};
    }
    int wait_ms = 5;
    if (signal_due && signal_at != Clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(signal_at - now);
      wait_ms = int(std::max<long>(0, std::min<long>(5, left.count())));
    }
    if (n == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      continue;
    }
    if (::poll(p, n, wait_ms) <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      if (p[i].revents == 0) continue;
      const int which = p[i].fd == fds[0] ? 0 : 1;
      Drain(fds[which], which == 0 ? o.out : o.err);
    }
    for (std::size_t m = 0; m < spec.marks.size(); ++m) {
      if (o.mark_seconds[m] < 0 && (o.out.find(spec.marks[m]) != std::string::npos ||
                                    o.err.find(spec.marks[m]) != std::string::npos)) {
        o.mark_seconds[m] = std::chrono::duration<double>(Clock::now() - start).count();
      }
    }
  }
  for (int& fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  // What the child left behind in its own group goes too, and is gone before the next run: a
  // process forked by the tool that has not yet run its program still holds what the tool
  // held (its directory lock among them) until it has died.
  ::kill(-pid, SIGKILL);
  for (int i = 0; i < 500 && GroupRuns(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  o.maxrss_kib = usage.ru_maxrss;
  if (WIFEXITED(wstatus)) {
    o.exited = true;
    o.code = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    o.killed_by = WTERMSIG(wstatus);
  }
  return o;
}

namespace {

// Adds rel and, for a directory, everything below it. Keys carry no leading "./": the root is "."
// and its entries are plain names. An entry that lstat can't find is left out, so DiffTrees
// reports it as missing.
void Walk(const std::string& root, const std::string& rel, Tree& tree) {
  const std::string path = rel == "." ? root : root + "/" + rel;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  Node node;
  node.mode = st.st_mode & 07777;
  if (S_ISREG(st.st_mode)) {
    node.kind = 'f';
    std::ifstream in(path, std::ios::binary);
    node.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reading through the buffer iterators doesn't touch the stream's state, so this catches a
    // failed open and leaves an empty file as empty data.
    if (!in && !in.eof()) node.data = "<unreadable>";
  } else if (S_ISLNK(st.st_mode)) {
    node.kind = 'l';
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    node.data.assign(target, n > 0 ? std::size_t(n) : 0);
  } else if (S_ISDIR(st.st_mode)) {
    node.kind = 'd';
  } else {
    node.kind = 'o';
  }
  tree[rel] = node;
  if (node.kind != 'd') return;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return;
  // The names are collected and the directory closed before descending, so that depth doesn't use
  // up descriptors. Their order is irrelevant, as Tree sorts by path.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) Walk(root, rel == "." ? name : rel + "/" + name, tree);
}

std::string Show(const Node& n) {
  char mode[16];
  std::snprintf(mode, sizeof mode, "%04o", unsigned(n.mode));
  std::string s = std::string(1, n.kind) + " " + mode;
  if (n.kind == 'f') s += " " + std::to_string(n.data.size()) + " bytes";
  if (n.kind == 'l') s += " -> " + n.data;
  return s;
}

}  // namespace

Tree Snapshot(const std::string& root) {
  Tree tree;
  Walk(root, ".", tree);
  return tree;
}

std::string DiffTrees(const Tree& want, const Tree& got, std::size_t max_lines) {
  std::vector<std::string> lines;
  for (const auto& [path, node] : want) {
    auto it = got.find(path);
    if (it == got.end()) {
      lines.push_back("missing " + path + " (" + Show(node) + ")");
    } else if (!(it->second == node)) {
      // The same kind and mode leave only data to differ, which for a link is its target.
      std::string what = it->second.kind == node.kind && it->second.mode == node.mode
                             ? "bytes differ"
                             : "was " + Show(node);
      lines.push_back("changed " + path + ": " + what + ", now " + Show(it->second));
    }
  }
  for (const auto& [path, node] : got) {
    if (!want.count(path)) lines.push_back("extra " + path + " (" + Show(node) + ")");
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < max_lines; ++i) text += lines[i] + "\n";
  // With 13 differences and a limit of 10, the text ends in "... 3 more".
  if (lines.size() > max_lines) {
    text += "... " + std::to_string(lines.size() - max_lines) + " more\n";
  }
  return text;
}

Workspace::Workspace(const std::string& base) {
  std::string tmpl = base + "/vx_fault.XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp in " + base + " failed");
  // Taken only now, because mkdtemp writes the unique name into tmpl in place.
  root_ = tmpl;
  std::filesystem::create_directories(module());
  std::filesystem::create_directories(tmp());
}

Workspace::~Workspace() {
  if (!Getenv("VX_FAULT_KEEP").empty()) return;
  std::error_code ec;
  // The overload with an error code doesn't throw on a failed removal, which in a destructor would
  // end the whole test program.
  std::filesystem::remove_all(root_, ec);
}

void Workspace::Write(const std::string& rel, const std::string& content, mode_t mode) const {
  const std::string path = module() + "/" + rel;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    // The inner block closes the file, and so flushes it, before the mode is set. The chmod makes
    // the mode exact whatever the umask.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(path.c_str(), mode);
}

const char* const kModelDir = "app/model/dbmodel";

void FillModule(const Workspace& ws) {
  std::ifstream field(std::string(VANTREX_SOURCE_DIR) + "/field.go", std::ios::binary);
  // Without the extra parentheses this would declare a function instead of a string.
  const std::string support((std::istreambuf_iterator<char>(field)),
                            std::istreambuf_iterator<char>());
  ws.Write("go.mod", "module vantrex\n\ngo 1.22\n");
  ws.Write("field.go", support);
  const std::string dir = std::string(kModelDir) + "/";
  ws.Write(
      dir + "users.go",
      "package dbmodel\n\n// User as an older run wrote it.\ntype User struct {\n\tID int64\n}\n",
      0600);
  ws.Write(dir + "legacy.go", "package dbmodel\n\n// Legacy is a table that was dropped.\n");
  ws.Write(dir + "notes.txt", "hand-written notes, not a model\n");
  ws.Write(dir + "fixtures/keep.go", "package fixtures\n");
}

std::vector<std::string> RunEnv(const Workspace& ws, const std::string& dsn) {
  std::vector<std::string> env = {"PATH=" + Getenv("PATH"), "HOME=" + Getenv("HOME"), "TZ=UTC",
                                  "TMPDIR=" + ws.tmp(), "DSN=" + dsn};
  // The sanitizers' settings too, so that a sanitized binary can report to files.
  for (const char* name : {"GOPATH", "GOMODCACHE", "GOCACHE", "GOFLAGS", "GOPROXY", "GOROOT",
                           "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (!Getenv(name).empty()) env.push_back(std::string(name) + "=" + Getenv(name));
  }
  return env;
}

std::string VantrexPath() {
  const std::string bin = Getenv("VANTREX_BIN");
  return bin.empty() ? std::string(VANTREX_BINARY_DIR) + "/bin/vantrex" : bin;
}

// Exit status 0 is held against after_clean and any other against before. Death by a signal is a
// violation even if no file changed. A delivered SIGINT (2) demands exit 130, unless the run still
// finished with 0.
std::string TwoStateViolation(const RunOutcome& run, const Tree& before, const Tree& after,
                              const Tree& after_clean, int stop_signal) {
  if (run.timed_out) return "the run did not end by itself (killed at the deadline)";
  if (!run.exited) {
    const std::string diff = DiffTrees(before, after);
    return "the run died: " + run.Status() + "\n" +
           (diff.empty() ? "" : "and the files differ from before the run:\n" + diff);
  }
  if (run.code == 0) {
    const std::string diff = DiffTrees(after_clean, after);
    return diff.empty() ? "" : "status 0, but the files differ from a fault-free run:\n" + diff;
  }
  std::string why;
  if (stop_signal != 0 && run.signal_sent && run.code != 128 + stop_signal) {
    why = "stopped by signal " + std::to_string(stop_signal) + " but " + run.Status() +
          ", not exit " + std::to_string(128 + stop_signal) + "\n";
  }
  const std::string diff = DiffTrees(before, after);
  if (!diff.empty()) why += run.Status() + ", but the files differ from before the run:\n" + diff;
  return why;
}

std::string MissingRestoreNote(const RunOutcome& run, const std::string& output_dir) {
  if (run.Succeeded() || run.out.find("Removed: ") == std::string::npos) return "";
  std::size_t at = 0;
  // Looks at each "restored " in turn, up to the end of its line, until one names output_dir; the
  // step of 9 is the length of that word with its space.
  while ((at = run.err.find("restored ", at)) != std::string::npos) {
    const std::size_t end = run.err.find('\n', at);
    if (run.err.substr(at, end - at).find(output_dir) != std::string::npos) return "";
    at += 9;
  }
  return "the run failed after it removed files, but no line says that " + output_dir +
         " was restored\n";
}

// The threads draw indices from one shared counter, so each index runs once, in no fixed order,
// and a slow case doesn't hold up the others. Bodies run concurrently and should write only to
// their own slot. An exception that leaves body ends the process.
void ParallelFor(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& body) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::max(1u, threads); ++t) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < n; i = next++) body(i);
    });
  }
  for (auto& t : pool) t.join();
}

// A final newline doesn't count as a line break of its own: the last 2 lines of "a\nb\nc\n" are
// "b\nc\n". A text with fewer lines comes back whole.
std::string Tail(const std::string& text, std::size_t lines) {
  std::size_t at = text.size();
  if (at > 0 && text[at - 1] == '\n') --at;
  for (std::size_t seen = 0; at > 0; --at) {
    if (text[at - 1] == '\n' && ++seen == lines) break;
  }
  return text.substr(at);
}

}  // namespace fault
