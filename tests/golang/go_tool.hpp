// The Go toolchain as the golang tests use it: GOROOT, and gofmt -e run on a file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/process.hpp"

namespace golang_test {

// `go env GOROOT`, or "" when the go command is missing.
inline std::string GoRoot() {
  base::RunOptions options;
  options.capture_stdout = true;
  options.capture_stderr = true;
  auto run = base::Run({"go", "env", "GOROOT"}, options);
  if (!run || !run->failure.empty()) return {};
  std::string root = run->out;
  while (!root.empty() && (root.back() == '\n' || root.back() == '\r')) root.pop_back();
  return root;
}

// The first "file:line:col" that `gofmt -e` reports for a file, or "" when it accepts it.
inline std::string GofmtFirstErrorPos(const std::string& gofmt, const std::string& path) {
  base::RunOptions options;
  options.capture_stdout = true;
  options.capture_stderr = true;
  auto run = base::Run({gofmt, "-e", path}, options);
  if (!run || run->failure.empty()) return {};
  const std::string& err = run->err;
  // "path:line:col: message": the position ends at the third colon
  size_t colon = err.find(':', path.size());
  colon = err.find(':', colon + 1);
  colon = err.find(':', colon + 1);
  return err.substr(0, colon);
}

}  // namespace golang_test
