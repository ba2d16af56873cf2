// Child processes with argument vectors (never a shell string built from data), in the manner
// of Go's os/exec: a search of PATH, exit texts "exit status N" / "signal: killed (core dumped)".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace base {

// Finds an executable on PATH like Go's exec.LookPath. A name with a "/" is checked as it is.
// A match found only through a relative PATH entry does not count. The error text is
// "exec: \"name\": executable file not found in $PATH".
Result<std::string> LookPath(const std::string& name);

struct RunOptions {
  std::optional<std::string> stdin_data;        // piped and closed once written; else inherited
  bool capture_stdout = false;                  // else inherited
  bool capture_stderr = false;                  // else inherited
  std::optional<std::string> cwd;               // else the process's working directory
  std::optional<std::vector<std::string>> env;  // "NAME=value" entries; else inherited
};

struct RunResult {
  std::string out;  // captured standard output
  std::string err;  // captured standard error
  // How the child ended: exit code when it exited; for a signal, the Go-style text.
  bool exited = false;
  int exit_code = 0;
  // Empty on success, else "exit status N" or "signal: NAME[ (core dumped)]".
  std::string failure;
};

// Starts argv[0] found through LookPath, waits for it and returns how it ended. A start
// failure (not found, exec error) is the error; a child that ran and failed is a RunResult
// with a non-empty failure. The process must ignore SIGPIPE (IgnoreBrokenPipes), or a child
// that exits before reading all its input ends it.
Result<RunResult> Run(const std::vector<std::string>& argv, const RunOptions& options);

// Makes a write to a pipe whose reader is gone fail with EPIPE instead of ending the process
// with SIGPIPE. Called once by main, before any thread starts; children get the default back.
void IgnoreBrokenPipes();

}  // namespace base
