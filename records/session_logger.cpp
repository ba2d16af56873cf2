// The session logger's lines and the call sites they name. Messages, error texts and the
// parameters written into a statement carry text from the server (its error messages, schema
// and table names), so their control characters are written escaped: only the logger's own
// colour codes and line breaks reach the terminal as such.
#include "records/session_logger.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/colours.hpp"
#include "base/output.hpp"
#include "base/quote.hpp"

namespace database {

namespace {

using base::colour::BlueBold;
using base::colour::Green;
using base::colour::Magenta;
using base::colour::MagentaBold;
using base::colour::Red;
using base::colour::RedBold;
using base::colour::Reset;
using base::colour::Yellow;

// "\r\n", the local date and time, a space, the body, a line feed unless the body has one.
void writeLine(std::string_view body) {
  std::string line = "\r\n" + base::LocalTimestamp() + " ";
  line.append(body);
  if (line.back() != '\n') line.push_back('\n');
  base::WriteStdout(line);
}

// "file:line" of the call site; "" for none.
std::string siteText(const CallSite& where) {
  if (!where) return "";
  return fmt::format("{}:{}", where->file_name(), where->line());
}

std::string headed(std::string_view colour, std::string_view tag_colour, std::string_view tag,
                   std::string_view message, const CallSite& where) {
  return fmt::format("{}{}\n{}{}{}{}{}", colour, siteText(where), Reset(), tag_colour, tag, Reset(),
                     base::EscapeControls(message));
}

}  // namespace

void SessionLogger::Error(std::string_view message, CallSite where) const {
  if (level_ >= Level::Error) writeLine(headed(Magenta(), Red(), "[error] ", message, where));
}

void SessionLogger::Warn(std::string_view message, CallSite where) const {
  if (level_ >= Level::Warn) writeLine(headed(BlueBold(), Magenta(), "[warn] ", message, where));
}

void SessionLogger::Info(std::string_view message, CallSite where) const {
  if (level_ >= Level::Info) writeLine(headed(Green(), Green(), "[info] ", message, where));
}

void SessionLogger::Trace(std::string_view error, double elapsed_ms, std::int64_t rows,
                          std::string_view sql, std::span<const Param> params,
                          CallSite where) const {
  if (level_ < Level::Error) return;
  const std::string count = rows < 0 ? "-" : std::to_string(rows);
  writeLine(fmt::format("{}{} {}{}\n{}{}[{:.3f}ms] {}[rows:{}]{} {}", RedBold(), siteText(where),
                        MagentaBold(), base::EscapeControls(error), Reset(), Yellow(), elapsed_ms,
                        BlueBold(), count, Reset(), InterpolateForTrace(sql, params)));
}

std::string InterpolateForTrace(std::string_view sql, std::span<const Param> params) {
  std::string out;
  std::size_t next = 0;
  for (char c : sql) {
    if (c != '?' || next >= params.size()) {
      out.push_back(c);
      continue;
    }
    const Param& p = params[next++];
    if (auto* n = std::get_if<std::int64_t>(&p)) {
      out += std::to_string(*n);
      continue;
    }
    out.push_back('\'');
    for (char ch : base::EscapeControls(std::get<std::string>(p))) {
      if (ch == '\'') out.push_back('\'');
      out.push_back(ch);
    }
    out.push_back('\'');
  }
  return out;
}

}  // namespace database
