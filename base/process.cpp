/*
 * Runs a child process from an argument vector and reports how it ended. Run resolves the program
 * with LookPath, opens a pipe for each stream the options ask for, spawns the child, lets Pump
 * move the data, and then waits. Pump comes before waitpid because a child blocked on a full
 * output pipe would not exit. Pipe objects own the descriptors until Pump takes over the parent's
 * ends.
 */
#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/fs.hpp"

extern char** environ;

namespace base {
namespace {

// stat follows symbolic links, so a link to a program counts. Directories are ruled out first
// because their execute bits mean permission to search.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // Some execute bit must be set, and access must also grant execution to this process's real
  // user: another user's 0700 file has the bit but is refused to an ordinary user.
  return (st.st_mode & 0111) != 0 && ::access(path.c_str(), X_OK) == 0;
}

// Go's names for the signals a child may die of.
std::string SignalName(int sig) {
  switch (sig) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGQUIT:
      return "quit";
    case SIGILL:
      return "illegal instruction";
    case SIGTRAP:
      return "trace/breakpoint trap";
    case SIGABRT:
      return "aborted";
    case SIGBUS:
      return "bus error";
    case SIGFPE:
      return "floating point exception";
    case SIGKILL:
      return "killed";
    case SIGUSR1:
      return "user defined signal 1";
    case SIGSEGV:
      return "segmentation fault";
    case SIGUSR2:
      return "user defined signal 2";
    case SIGPIPE:
      return "broken pipe";
    case SIGALRM:
      return "alarm clock";
    case SIGTERM:
      return "terminated";
    case SIGSTKFLT:
      return "stack fault";
    case SIGCHLD:
      return "child exited";
    case SIGCONT:
      return "continued";
    case SIGSTOP:
      return "stopped (signal)";
    case SIGTSTP:
      return "stopped";
    case SIGTTIN:
      return "stopped (tty input)";
    case SIGTTOU:
      return "stopped (tty output)";
    case SIGURG:
      return "urgent I/O condition";
    case SIGXCPU:
      return "CPU time limit exceeded";
    case SIGXFSZ:
      return "file size limit exceeded";
    case SIGVTALRM:
      return "virtual timer expired";
    case SIGPROF:
      return "profiling timer expired";
    case SIGWINCH:
      return "window changed";
    case SIGIO:
      return "I/O possible";
    case SIGPWR:
      return "power failure";
    case SIGSYS:
      return "bad system call";
    default:
      // Numbers without a name above, such as real-time signals, keep their number: 34 gives
      // "signal 34".
      return "signal " + std::to_string(sig);
  }
}

// Owns both ends of a pipe, with -1 marking an end that is not open. The destructor closes what is
// left, which covers the early returns in Run.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() { Close(); }
  // Close-on-exec is set as the pipe is created, so a child started by another thread at that
  // moment cannot inherit a write end and hold back end of file.
  bool Open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void CloseEnd(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    // Resetting to -1 makes a second close do nothing. Otherwise it could hit a descriptor that
    // has since been given the same number.
    fd[i] = -1;
  }
  void Close() {
    CloseEnd(0);
    CloseEnd(1);
  }
};

// Feeds stdin and drains stdout/stderr alongside the child until all three are done.
void Pump(int in_fd, std::string_view input, int out_fd, std::string& out, int err_fd,
          std::string& err) {
  std::size_t written = 0;
  // A blocking write of a large input could stall here while the child stalls writing output that
  // nobody reads. Non-blocking mode gives short writes instead.
  if (in_fd >= 0) ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  // With no input, closing at once lets the child see end of file.
  if (in_fd >= 0 && input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  char buf[65536];
  // A finished stream is set to -1, and the loop ends when all three are. With nothing piped it
  // does not run at all.
  while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    // Packs the open descriptors at the front of fds and returns the slot used, or -1. With stdin
    // done, stdout gets slot 0, stderr slot 1, and n is 2.
    const auto watch = [&](int fd, short events) {
      if (fd < 0) return -1;
      fds[n] = {fd, events, 0};
      return n++;
    };
    const int idx_in = watch(in_fd, POLLOUT);
    const int idx_out = watch(out_fd, POLLIN);
    const int idx_err = watch(err_fd, POLLIN);
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Tests for any event, not just POLLOUT: if the reader is gone, the write fails with EPIPE and
    // the descriptor is closed below.
    if (idx_in >= 0 && fds[idx_in].revents != 0) {
      const ssize_t w = ::write(in_fd, input.data() + written, input.size() - written);
      // Writes may be partial: if the pipe takes 65536 of 100000 bytes, the next round offers the
      // remaining 34464.
      if (w > 0) written += static_cast<std::size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
    // Takes fd by reference so that closing it here also ends its part in the outer loop. It reads
    // once per round, so neither output stream starves the other; a hang-up still leads to reads
    // until one returns 0.
    auto drain = [&](int idx, int& fd, std::string& sink) {
      if (idx < 0 || fds[idx].revents == 0) return;
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        sink.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(fd);
        fd = -1;
      }
    };
    drain(idx_out, out_fd, out);
    drain(idx_err, err_fd, err);
  }
}

}  // namespace

Result<std::string> LookPath(const std::string& name) {
  const std::string not_found = "exec: \"" + name + "\": executable file not found in $PATH";
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    // Separates a file that exists but cannot be run (EACCES, directories included) from one that
    // is absent (ENOENT).
    return Fail("exec: \"" + name +
                "\": " + ErrnoText(::access(name.c_str(), F_OK) == 0 ? EACCES : ENOENT));
  }
  const char* path_env = std::getenv("PATH");
  // An unset PATH acts like an empty one: a single empty entry, which is skipped.
  std::string_view path = path_env ? path_env : "";
  while (true) {
    // "/usr/bin::/bin" yields "/usr/bin", "" and "/bin". For the last entry colon is npos, so
    // substr takes the rest.
    const std::size_t colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    // A relative entry (also the empty one, which means ".") does not count.
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = std::string(dir) + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return Fail(not_found);
}

// This setting is process-wide, and an ignored signal stays ignored across exec, which is why Run
// resets it for the child.
void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

Result<RunResult> Run(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) return Fail("exec: no command");
  auto path = LookPath(argv[0]);
  if (!path) return Fail(path.error());
  Pipe in, out, err;
  // Streams not asked for keep -1 in their Pipe, so the dup2 steps below skip them and the child
  // inherits ours.
  if ((options.stdin_data && !in.Open()) || (options.capture_stdout && !out.Open()) ||
      (options.capture_stderr && !err.Open())) {
    return Fail("pipe: " + ErrnoText(errno));
  }
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the spawn call; the closing null marks the end
  // of the list.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  if (options.env) {
    for (const auto& e : *options.env) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
  }
  // posix_spawn rather than fork: the generator starts children from many threads of a busy
  // process, where copying the address space for each one is what costs.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lack close-on-exec and survive into the program, while the original
  // pipe descriptors close.
  if (in.fd[0] >= 0) ::posix_spawn_file_actions_adddup2(&actions, in.fd[0], STDIN_FILENO);
  if (out.fd[1] >= 0) ::posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
  if (err.fd[1] >= 0) ::posix_spawn_file_actions_adddup2(&actions, err.fd[1], STDERR_FILENO);
  // The directory changes in the child alone; calling chdir here would move every thread of this
  // process.
  if (options.cwd) ::posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  // The front end blocks the stop signals in every thread and takes them on a thread of its
  // own; a child must get them as usual, so that Ctrl-C ends fzf, bash and go as it ends us.
  sigset_t unblocked;
  sigemptyset(&unblocked);
  ::posix_spawnattr_setsigmask(&attr, &unblocked);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so errno is not consulted.
  const int spawn_err = ::posix_spawn(&pid, path->c_str(), &actions, &attr, args.data(),
                                      options.env ? env.data() : environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (spawn_err != 0) return Fail("fork/exec " + *path + ": " + ErrnoText(spawn_err));
  // The parent must drop the child's ends before pumping. If it kept a write end open, reading
  // that pipe would not reach end of file and Pump would not return.
  in.CloseEnd(0);
  out.CloseEnd(1);
  err.CloseEnd(1);
  RunResult result;
  Pump(in.fd[1], options.stdin_data ? *options.stdin_data : "", out.fd[0], result.out, err.fd[0],
       result.err);
  // Without this, the Pipe destructors would close the same numbers again, perhaps after another
  // thread had reused them.
  in.fd[1] = out.fd[0] = err.fd[0] = -1;  // closed by Pump
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives exited true, exit_code 3 and "exit status 3". Death by signal leaves
  // exited false and exit_code 0, so a zero code alone does not mean success.
  if (WIFEXITED(wstatus)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(wstatus);
    if (result.exit_code != 0) result.failure = "exit status " + std::to_string(result.exit_code);
  } else if (WIFSIGNALED(wstatus)) {
    result.failure = "signal: " + SignalName(WTERMSIG(wstatus));
    if (WCOREDUMP(wstatus)) result.failure += " (core dumped)";
  }
  return result;
}

}  // namespace base
