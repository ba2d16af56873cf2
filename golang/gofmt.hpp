// The bridge to the Go toolchain: the `go env -json` query that the import fix-up needs, and
// the toolchain's own gofmt, fed through standard input, so that formatted bytes are gofmt's
// bytes by construction.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace golang {

// The variables the import fix-up asks the toolchain for, in the order they are asked.
inline constexpr const char* kGoEnvNames[] = {"GO111MODULE", "GOFLAGS",   "GOINSECURE", "GOMOD",
                                              "GOMODCACHE",  "GONOPROXY", "GONOSUMDB",  "GOPATH",
                                              "GOPROXY",     "GOROOT",    "GOSUMDB",    "GOWORK"};

using GoEnv = std::map<std::string, std::string>;

// Runs `go env -json <names>` in the working directory with the process's environment.
// Failures read "err: go command required, not found: exec: \"go\": ...: stderr: ",
// "err: exit status N: stderr: <captured>", or the JSON decoder's text.
base::Result<GoEnv> QueryGoEnv();

// The toolchain's answer for one run: the first Get runs QueryGoEnv, and every later one, from
// any thread, gets that same answer (a failure too), so that a run of many files starts one
// child, not one per file. The working directory, and with it the module, stays the same for
// the run.
class GoEnvOnce {
 public:
  const base::Result<GoEnv>& Get();

 private:
  std::once_flag once_;
  std::optional<base::Result<GoEnv>> answer_;
};

// Decodes the query's output: a JSON object whose values are all strings.
base::Result<GoEnv> DecodeGoEnv(std::string_view json);

// The gofmt of the toolchain rooted at goroot ("<goroot>/bin/gofmt"); the first path found is
// kept for the life of the process. A root that is not absolute is refused.
base::Result<std::string> GofmtPath(const std::string& goroot);

// Formats src with the gofmt at gofmt_path. A syntax error reads "<path>:line:col: message",
// with the first error followed by " (and N more errors)" when gofmt reports more.
base::Result<std::string> Gofmt(const std::string& gofmt_path, std::string_view path,
                                std::string_view src);

}  // namespace golang
