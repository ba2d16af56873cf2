// Formatting of one model file; see format.hpp.
#include "tabulen/format.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "base/output.hpp"
#include "base/strings.hpp"
#include "golang/gofmt.hpp"
#include "tabulen/imports.hpp"
#include "tabulen/model_print.hpp"
#include "tabulen/model_shape.hpp"

namespace tabulen {
namespace {

// A block comment whose lines share no leading white space gets one more level of indent from
// every gofmt pass over gofmt's own output, until the lines do share it. Files with block
// comments are formatted until gofmt leaves them as they are, so that they stay gofmt-clean
// in the user's tree; the others need one pass.
bool hasBlockComment(const ModelMeta& meta) {
  for (const auto& field : meta.Fields) {
    if (field.MultilineComment && field.ColumnComment.find("*/") == std::string::npos) return true;
  }
  return false;
}

// At most this many gofmt passes over one file; the passes stop early once one changes nothing.
constexpr int kMaxPasses = 4;

base::Result<std::string> gofmtFixedPoint(const std::string& gofmt, const std::string& path,
                                          const std::string& text, bool repeat) {
  auto out = golang::Gofmt(gofmt, path, text);
  for (int pass = 1; out && repeat && pass < kMaxPasses; ++pass) {
    auto again = golang::Gofmt(gofmt, path, *out);
    if (!again || *again == *out) break;
    out = std::move(again);
  }
  return out;
}

base::Result<std::string> fixAndFormat(const std::string& path, std::string_view raw,
                                       const ModelMeta& meta, golang::GoEnvOnce* go_env) {
  auto fixed = go_env != nullptr ? FixImports(path, raw, go_env->Get()) : FixImports(path, raw);
  if (!fixed) return base::Fail(fixed.error());
  return FormatFixed(path, raw, *fixed, meta, FormatterFromEnv());
}

}  // namespace

Formatter FormatterFromEnv() {
  const char* value = std::getenv("VANTREX_GOFMT");
  return value != nullptr && std::string_view(value) == "toolchain" ? Formatter::Toolchain
                                                                    : Formatter::InProcess;
}

base::Result<std::string> FormatFixed(const std::string& path, std::string_view raw,
                                      const FixedImports& fixed, const ModelMeta& meta,
                                      Formatter formatter) {
  if (auto shape = CheckModelShape(path, fixed.parsed, meta); !shape) {
    return base::Fail(shape.error());
  }
  const bool repeat = hasBlockComment(meta);
  if (formatter == Formatter::InProcess) {
    if (auto printed = PrintModel(raw, fixed.parsed, meta, repeat ? kMaxPasses : 1))
      return *printed;
  }
  const auto root = fixed.env.find("GOROOT");
  auto gofmt = golang::GofmtPath(root == fixed.env.end() ? "" : root->second);
  if (!gofmt) return base::Fail(gofmt.error());
  return gofmtFixedPoint(*gofmt, path, fixed.text, repeat);
}

long long FailLineNumber(std::string_view error_text) {
  const auto fields = base::Split(error_text, ':');
  if (fields.size() < 2) return 0;
  std::string_view field = fields[1];
  // Go's Atoi takes one optional sign, which from_chars does not accept as "+".
  if (field.starts_with('+')) field.remove_prefix(1);
  long long value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || ec != std::errc() || end != field.data() + field.size()) return 0;
  if (fields[1].starts_with('+') && field.starts_with('-')) return 0;
  return value;
}

std::vector<std::string> FormatFailLines(std::string_view raw, std::string_view error_text) {
  const long long line = FailLineNumber(error_text);
  std::vector<std::string> out;
  out.push_back("Format fail: " + std::to_string(line) + " " + std::string(error_text) + "\n");
  const auto lines = base::Split(raw, '\n');
  const long long n = static_cast<long long>(lines.size());
  constexpr long long kMax = std::numeric_limits<long long>::max();
  const long long from = line < 5 ? 0 : line - 5;
  const long long to = std::min(n - 1, line > kMax - 5 ? kMax : line + 5);
  for (long long i = from; i <= to; ++i) {
    out.push_back(std::to_string(i) + " " + std::string(lines[static_cast<std::size_t>(i)]) + "\n");
  }
  return out;
}

base::Result<std::string> FormatModel(const std::string& path, std::string_view raw,
                                      const ModelMeta& meta, std::string* diagnostic,
                                      golang::GoEnvOnce* go_env) {
  auto formatted = fixAndFormat(path, raw, meta, go_env);
  if (formatted) return formatted;
  for (const auto& line : FormatFailLines(raw, formatted.error().message())) *diagnostic += line;
  return base::Wrap("cannot format file", formatted.error());
}

base::Result<std::string> FormatModel(const std::string& path, std::string_view raw,
                                      const ModelMeta& meta, golang::GoEnvOnce* go_env) {
  std::string diagnostic;
  auto formatted = FormatModel(path, raw, meta, &diagnostic, go_env);
  // One write for the whole diagnostic, so that those of tasks failing at once never mix.
  if (!formatted) base::WriteStdout(diagnostic);
  return formatted;
}

}  // namespace tabulen
