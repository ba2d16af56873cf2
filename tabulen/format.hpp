// From raw model text to the bytes that are written: import fix-up, shape check and formatting,
// with the "Format fail:" diagnostic that shows the raw lines around a failure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "tabulen/imports.hpp"
#include "tabulen/model_meta.hpp"

namespace tabulen {

// The line number a failure names: the second ":"-separated field of the text when it is a
// whole number (optional sign, digits), else 0.
long long FailLineNumber(std::string_view error_text);

// The diagnostic's lines, each ending in "\n": "Format fail: L <error>", then "i <raw line i>"
// for i from max(L-5, 0) to min(n-1, L+5), raw split at every line feed into n lines.
std::vector<std::string> FormatFailLines(std::string_view raw, std::string_view error_text);

// Who formats a model file: the in-process printer, which hands the shapes it does not know to
// the toolchain's gofmt, or always the toolchain's gofmt (VANTREX_GOFMT=toolchain), so that the
// two can be compared on the same input.
enum class Formatter { InProcess, Toolchain };
Formatter FormatterFromEnv();

// The formatting steps after the import fix-up: the model's shape check, then the formatter
// (gofmt's passes repeated while they still move a block comment). Prints nothing.
base::Result<std::string> FormatFixed(const std::string& path, std::string_view raw,
                                      const FixedImports& fixed, const ModelMeta& meta,
                                      Formatter formatter);

// Fixes the imports of raw (the rendered meta, to be written at path), checks the model's
// shape and formats it as gofmt does. On failure prints the diagnostic to standard output and
// fails with "cannot format file: " and the cause. The toolchain's answer comes from go_env,
// the run's one query, when given; else the file asks the toolchain itself.
base::Result<std::string> FormatModel(const std::string& path, std::string_view raw,
                                      const ModelMeta& meta, golang::GoEnvOnce* go_env = nullptr);
// The same, but a failure's diagnostic is handed back in *diagnostic instead of printed, for a
// caller that prints it later, where the run's output order puts it.
base::Result<std::string> FormatModel(const std::string& path, std::string_view raw,
                                      const ModelMeta& meta, std::string* diagnostic,
                                      golang::GoEnvOnce* go_env = nullptr);

}  // namespace tabulen
