// gofmt's layout rules for simple files; see printer.hpp.
#include "golang/printer.hpp"

#include <algorithm>

namespace golang {
namespace {

// gofmt counts every byte up to the space as white space when it decides that a comment line
// is blank, control characters included.
bool isBlank(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// The leading bytes that a and b share, counting only white space and "*": the part of a
// comment line's indentation that the lines have in common.
std::string_view commonPrefix(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i] &&
         (static_cast<unsigned char>(a[i]) <= ' ' || a[i] == '*')) {
    ++i;
  }
  return a.substr(0, i);
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::size_t RuneCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return !isContinuation(static_cast<unsigned char>(c));
  }));
}

bool ScannedCommentText(std::string_view text, std::string& out) {
  const bool block = text.starts_with("/*");
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    if (block && out.size() > 2 && out.back() == '*') {
      std::size_t next = i + 1;
      while (next < text.size() && text[next] == '\r') ++next;
      if (next < text.size() && text[next] == '/') return false;
    }
  }
  return true;
}

std::vector<std::string> StripCommentPrefix(std::vector<std::string> lines) {
  if (lines.size() <= 1) return lines;
  // The indentation shared by the inner lines that hold text; with none of those, the
  // indentation of the closing line.
  std::string prefix;
  bool found = false;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    if (isBlank(lines[i])) {
      lines[i].clear();
      continue;
    }
    prefix = found ? std::string(commonPrefix(prefix, lines[i])) : lines[i];
    prefix = std::string(commonPrefix(prefix, prefix));
    found = true;
  }
  if (!found) prefix = std::string(commonPrefix(lines.back(), lines.back()));

  bool stars = false;
  if (const std::size_t star = prefix.find('*'); star != std::string::npos) {
    // A column of stars down the left stays aligned under the opening "/*".
    prefix.resize(star);
    if (prefix.ends_with(' ')) prefix.pop_back();
    stars = true;
  } else if (isBlank(std::string_view(lines.front()).substr(2))) {
    // Text below a bare "/*" keeps up to three blanks or one tab of its own indentation.
    std::size_t keep = prefix.size();
    for (int n = 0; n < 3 && keep > 0 && prefix[keep - 1] == ' '; ++n) --keep;
    if (keep == prefix.size() && keep > 0 && prefix[keep - 1] == '\t') --keep;
    prefix.resize(keep);
  } else {
    // Text right after the "/*": the white space after it stands for the "/*" itself.
    const std::string& first = lines.front();
    std::size_t n = 2;
    while (n < first.size() && static_cast<unsigned char>(first[n]) <= ' ') ++n;
    const std::string suffix =
        n > 2 && first[2] == '\t' ? first.substr(2, n - 2) : "  " + first.substr(2, n - 2);
    if (prefix.ends_with(suffix)) prefix.resize(prefix.size() - suffix.size());
  }

  std::string& last = lines.back();
  const std::size_t close = last.find("*/");
  if (isBlank(std::string_view(last).substr(0, close))) {
    last = prefix + (stars ? " */" : "*/");
  } else {
    prefix = std::string(commonPrefix(prefix, last));
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!lines[i].empty()) lines[i].erase(0, prefix.size());
  }
  return lines;
}

std::vector<std::string> AlignRows(const std::vector<Row>& rows) {
  // widths[r][c]: the width cell c of row r is padded to. A column's runs are the maximal runs
  // of consecutive rows that have a cell there; such a run lies inside a run of every column
  // before it, since a row with a cell in a column has cells in all columns before it.
  std::vector<std::vector<std::size_t>> widths(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) widths[r].resize(rows[r].cells.size());
  std::size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.cells.size());
  for (std::size_t c = 0; c < columns; ++c) {
    std::size_t r = 0;
    while (r < rows.size()) {
      if (rows[r].cells.size() <= c) {
        ++r;
        continue;
      }
      std::size_t end = r;
      std::size_t width = 0;
      bool empty = true;
      for (; end < rows.size() && rows[end].cells.size() > c; ++end) {
        width = std::max(width, RuneCount(rows[end].cells[c]) + 1);
        empty = empty && rows[end].cells[c].empty();
      }
      // A column whose cells are all empty takes no room at all.
      if (empty) width = 0;
      for (; r < end; ++r) widths[r][c] = width;
    }
  }
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string line;
    for (std::size_t c = 0; c < rows[r].cells.size(); ++c) {
      const std::string& cell = rows[r].cells[c];
      line += cell;
      const std::size_t used = RuneCount(cell);
      if (widths[r][c] > used) line.append(widths[r][c] - used, ' ');
    }
    line += rows[r].tail;
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace golang
