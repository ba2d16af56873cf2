// From raw model text to the bytes that are written: import fix-up, shape check and gofmt, with
// the "Format fail:" diagnostic that shows the raw lines around a failure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "tabulen/generate/model_meta.hpp"

namespace tabulen {

// The line number a failure names: the second ":"-separated field of the text when it is a
// whole number (optional sign, digits), else 0.
long long FailLineNumber(std::string_view error_text);

// The diagnostic's lines, each ending in "\n": "Format fail: L <error>", then "i <raw line i>"
// for i from max(L-5, 0) to min(n-1, L+5), raw split at every line feed into n lines.
std::vector<std::string> FormatFailLines(std::string_view raw, std::string_view error_text);

// Fixes the imports of raw (the rendered meta, to be written at path), checks the model's
// shape and formats it with gofmt. On failure prints the diagnostic to standard output and
// fails with "cannot format file: " and the cause.
base::Result<std::string> FormatModel(const std::string& path, std::string_view raw,
                                      ModelMeta& meta);
// The same, but a failure's diagnostic is handed back in *diagnostic instead of printed, for a
// caller that prints it later, where the run's output order puts it.
base::Result<std::string> FormatModel(const std::string& path, std::string_view raw,
                                      ModelMeta& meta, std::string* diagnostic);

}  // namespace tabulen
