// What the fault tests share: a child runner with a deadline and a timed signal, a snapshot of
// a directory tree (names, kinds, modes, bytes, link targets), a scratch module per case, the
// two-state verdict, and a small parallel loop.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fault {

struct RunSpec {
  std::vector<std::string> argv;
  std::string cwd;
  std::vector<std::string> env;  // exactly these, nothing inherited
  std::chrono::milliseconds timeout{20000};
  // A signal sent once, signal_after from the start, to the child or to its process group (as
  // a terminal's Ctrl-C reaches every process of the foreground job).
  int signal = 0;
  std::chrono::microseconds signal_after{0};
  bool signal_group = false;
  // When set, signal_after counts from the moment this text first shows on either stream.
  std::string signal_after_text;
  // Called once, at the signal's time, instead of sending a signal.
  std::function<void()> at_time;
  // Texts whose first showing on either stream is timed (RunOutcome::mark_seconds).
  std::vector<std::string> marks;
};

struct RunOutcome {
  std::string out;
  std::string err;
  bool exited = false;
  int code = -1;      // exit status when exited
  int killed_by = 0;  // signal that ended the child when it did not exit
  bool timed_out = false;
  bool signal_sent = false;  // the signal reached a child that was still running
  bool at_time_called = false;
  long maxrss_kib = 0;
  double seconds = 0;
  // For each of RunSpec::marks, the seconds from the spawn until it showed; -1 when it never did.
  std::vector<double> mark_seconds;

  std::string Status() const;
  bool Succeeded() const { return exited && code == 0 && !timed_out; }
};

// Starts argv[0] (a path) in its own process group with standard input from /dev/null and
// umask 022, collects both output streams and waits for it, killing the group at the deadline.
// Whatever the child left running in its group is killed when it ends.
RunOutcome RunChild(const RunSpec& spec);

struct Node {
  char kind = '?';   // 'f' regular file, 'd' directory, 'l' symbolic link, 'o' anything else
  mode_t mode = 0;   // permission bits with set-user-ID, set-group-ID and sticky
  std::string data;  // file bytes or link target
  bool operator==(const Node&) const = default;
};
using Tree = std::map<std::string, Node>;  // paths relative to the snapshot's root

// Every entry below root, links not followed. The root itself is "." in the map.
Tree Snapshot(const std::string& root);

// The differences between want and got, one line each, at most max_lines; "" when equal.
std::string DiffTrees(const Tree& want, const Tree& got, std::size_t max_lines = 10);

// A case's own place: root/module is the scratch Go module the tool runs in, root/tmp its
// TMPDIR. Removed on destruction unless VX_FAULT_KEEP is set.
class Workspace {
 public:
  explicit Workspace(const std::string& base = "/tmp");
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const std::string& root() const { return root_; }
  std::string module() const { return root_ + "/module"; }
  std::string tmp() const { return root_ + "/tmp"; }
  // Writes module/rel with its parents and the given mode.
  void Write(const std::string& rel, const std::string& content, mode_t mode = 0644) const;

 private:
  std::string root_;
};

// The module every case starts from: go.mod of module "vantrex", the support package's
// field.go, and a model directory app/model/dbmodel that an older run filled: an older
// users.go (mode 0600), legacy.go of a table that is gone, an unrelated notes.txt and a
// subdirectory with a file of its own.
void FillModule(const Workspace& ws);
extern const char* const kModelDir;  // "app/model/dbmodel"

// The environment of a run: PATH, HOME, the Go caches, TZ=UTC, TMPDIR=ws.tmp() and DSN.
std::vector<std::string> RunEnv(const Workspace& ws, const std::string& dsn);

// The binary under test: $VANTREX_BIN, else the default build's. For the sanitized build:
//   VANTREX_BIN=build/asan/bin/vantrex ASAN_OPTIONS=log_path=/tmp/asan/log:detect_leaks=0
//   build/default/tests/fault_test   (any report lands in /tmp/asan)
std::string VantrexPath();

// "" when the run ended in one of the two allowed states:
//  - status 0 and the tree equal to after_clean (what a fault-free run leaves), or
//  - a non-zero status and the tree equal to before (what was there before the run).
// With stop_signal set and the signal delivered, a non-zero status must be 128 + the signal.
std::string TwoStateViolation(const RunOutcome& run, const Tree& before, const Tree& after,
                              const Tree& after_clean, int stop_signal = 0);

// "" unless the run failed after its cleanup had removed files (its "Removed: " lines) and
// standard error has no line that says the output directory (an absolute path) was restored.
std::string MissingRestoreNote(const RunOutcome& run, const std::string& output_dir);

// Runs body(i) for every i in [0, n) on up to threads threads.
void ParallelFor(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& body);

// The last lines of a text, for failure reports.
std::string Tail(const std::string& text, std::size_t lines = 4);

}  // namespace fault
