// The pieces of gofmt's layout that a printer of simple, fully known files needs: how the scanner
// hands comment text on, how lines and comments lose their trailing white space, how the lines
// of a /*-style comment are re-indented, and how cells separated by tabs are aligned into
// columns. Each is the toolchain's observable behaviour, which the differential tests against
// the real gofmt hold these functions to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace golang {

// White space is base::IsSpaceRune (Go's unicode.IsSpace); a line loses it at its end with
// base::TrimRightFunc.

// The number of code points in valid UTF-8 text: the width gofmt gives a cell.
std::size_t RuneCount(std::string_view text);

// The comment text as the scanner gives it to gofmt: carriage returns removed. Returns false for
// a /*-style comment in which a carriage return stands between "*" and "/", which the scanner
// keeps so that the comment does not end early.
bool ScannedCommentText(std::string_view text, std::string& out);

// One gofmt pass over the lines of a /*-style comment (the comment split at every line feed,
// the first line starting with "/*" and the last one holding "*/"): the common white prefix of
// the lines is cut so that the text can be indented anew. Blank inner lines become empty.
std::vector<std::string> StripCommentPrefix(std::vector<std::string> lines);

// One row of aligned text: the cells, each closed by a tab in gofmt's stream, then the text
// that ends the line (never padded, never part of a column).
struct Row {
  std::vector<std::string> cells;
  std::string tail;
};

// The rows laid out as gofmt's tab writer does, without a line feed: a column is a run of
// consecutive rows that all have a cell there (nested in the run of the column before), each
// cell padded with spaces to the widest cell of its run plus one; widths count code points.
std::vector<std::string> AlignRows(const std::vector<Row>& rows);

}  // namespace golang
