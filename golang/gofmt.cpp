// go env query and gofmt bridge; see gofmt.hpp.
#include "golang/gofmt.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"

namespace golang {
namespace {

// Go's name for the kind of a JSON value, as its decoder writes it in a type mismatch.
std::string jsonKind(const nlohmann::json& value) {
  if (value.is_object()) return "object";
  if (value.is_array()) return "array";
  if (value.is_string()) return "string";
  if (value.is_boolean()) return "bool";
  // True for integers and floating-point values alike.
  if (value.is_number()) return "number";
  return "null";
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; users need the rest.
std::string decoderText(const std::exception& e) {
  std::string text = e.what();
  if (!text.empty() && text[0] == '[') {
    // The search includes the space, hence the 2 in the erase: "[x] y" has its match at 2, so 4
    // characters go and "y" remains. Text without the closing mark stays whole.
    const std::size_t close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

// gofmt names its input "<standard input>"; the fix-up reports errors against the model path.
std::string gofmtErrorText(std::string_view path, const std::string& stderr_text) {
  constexpr std::string_view kStdin = "<standard input>";
  std::vector<std::string> lines;
  for (const std::string_view piece : base::Split(stderr_text, '\n')) {
    std::string line(piece);
    // Only the leading name is replaced, so the position survives: with path "m/a.go", "<standard
    // input>:3:5: expected" becomes "m/a.go:3:5: expected".
    if (line.starts_with(kStdin)) line = std::string(path) + line.substr(kStdin.size());
    // Drops empty pieces, such as the one after a final newline, which would otherwise count as
    // errors below.
    if (!line.empty()) lines.push_back(std::move(line));
  }
  if (lines.empty()) return "gofmt failed without a message";
  if (lines.size() == 1) return lines[0];
  // The first error is shown in full and the rest only counted: three lines give "(and 2 more
  // errors)".
  return lines[0] + " (and " + std::to_string(lines.size() - 1) + " more errors)";
}

}  // namespace

base::Result<GoEnv> DecodeGoEnv(std::string_view json) {
  nlohmann::json doc;
  try {
    // Empty input throws as well, so a command that printed nothing ends as a parse error, not an
    // empty environment.
    doc = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(decoderText(e));
  }
  GoEnv env;
  if (doc.is_null()) return env;  // Go decodes null into an empty map without complaint
  if (!doc.is_object()) {
    return base::Fail("json: cannot unmarshal " + jsonKind(doc) +
                      " into Go value of type map[string]string");
  }
  for (const auto& [key, value] : doc.items()) {
    if (value.is_null()) {
      // Indexing alone creates the entry, so a null value leaves its key present with an empty
      // value.
      env[key];
    } else if (value.is_string()) {
      env[key] = value.get<std::string>();
    } else {
      // One value of another kind fails the whole decode, and the entries gathered so far are
      // discarded.
      return base::Fail("json: cannot unmarshal " + jsonKind(value) +
                        " into Go value of type string");
    }
  }
  return env;
}

base::Result<GoEnv> QueryGoEnv() {
  auto go = base::LookPath("go");
  if (!go) {
    // Each failure before decoding has the form "err: ...: stderr: ...". Here and when the run
    // gives no result there is no captured stderr, so the text ends after the label.
    return base::Fail("err: go command required, not found: " + go.error().message() +
                      ": stderr: ");
  }
  std::vector<std::string> argv = {*go, "env", "-json"};
  for (const char* name : kGoEnvNames) argv.emplace_back(name);
  base::RunOptions options;
  options.capture_stdout = true;
  options.capture_stderr = true;
  auto run = base::Run(argv, options);
  if (!run) return base::Fail("err: " + run.error().message() + ": stderr: ");
  // A run can return a result and still have failed; only then is there stderr text to append.
  // Output is decoded only when failure is empty.
  if (!run->failure.empty()) {
    return base::Fail("err: " + run->failure + ": stderr: " + run->err);
  }
  return DecodeGoEnv(run->out);
}

const base::Result<GoEnv>& GoEnvOnce::Get() {
  std::call_once(once_, [this] { answer_.emplace(QueryGoEnv()); });
  return *answer_;
}

base::Result<std::string> GofmtPath(const std::string& goroot) {
  static std::mutex mu;
  // Filled only on success, so a failed lookup is tried again by the next call. The cache is not
  // keyed by goroot: once set, it answers for every absolute root.
  static std::optional<std::string> found;
  // A relative root would run whatever gofmt the working directory holds.
  if (goroot.empty() || goroot[0] != '/') {
    return base::Fail("gofmt not found: GOROOT " + base::GoQuote(goroot) +
                      " is not an absolute path");
  }
  // Held through the lookup, so concurrent first calls check the file one after another and the
  // later ones find the cached path.
  std::lock_guard<std::mutex> lock(mu);
  if (found) return *found;
  const std::string path = base::JoinPath(goroot, "bin/gofmt");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return base::Fail(base::PathError("stat", path, errno).Wrap("gofmt not found"));
  }
  // A directory can pass the X_OK test too, so it has to be ruled out separately.
  if (S_ISDIR(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
    return base::Fail("gofmt not found: " + path + " is not an executable file");
  }
  found = path;
  return path;
}

base::Result<std::string> Gofmt(const std::string& gofmt_path, std::string_view path,
                                std::string_view src) {
  base::RunOptions options;
  options.stdin_data = std::string(src);
  options.capture_stdout = true;
  options.capture_stderr = true;
  // Run without arguments, gofmt formats its standard input to standard output. The path parameter
  // is not opened here; it only names the source in error messages.
  auto run = base::Run({gofmt_path}, options);
  if (!run) return base::Fail(run.error().Wrap("gofmt"));
  if (!run->failure.empty()) {
    // gofmt exits with 2 when it reports errors in its input, and those lines are rewritten for
    // the user. Other failures, such as death by a signal or exit 2 with no stderr, keep the
    // process failure and the raw stderr.
    if (run->exited && run->exit_code == 2 && !run->err.empty()) {
      return base::Fail(gofmtErrorText(path, run->err));
    }
    return base::Fail("gofmt: " + run->failure + ": " + run->err);
  }
  return run->out;
}

}  // namespace golang
