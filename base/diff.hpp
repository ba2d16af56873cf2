// Line diffs in the shape of `diff -u`: the lines of two texts are compared with Myers' O(ND)
// algorithm (in linear space, by splitting at the middle snake), and the changes are written as
// hunks with their context lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

// One step of a shortest edit script from the old lines to the new ones.
struct LineEdit {
  enum class Kind { Keep, Delete, Insert };
  Kind kind;
  std::size_t old_line;  // 0-based index in the old lines: Keep and Delete
  std::size_t new_line;  // 0-based index in the new lines: Keep and Insert
};

// The lines of text, each with its line feed; a last line without one is a line of its own
// kind (it differs from the same text with a line feed, as in diff).
std::vector<std::string_view> SplitLines(std::string_view text);

// A shortest edit script from a to b: every line of a is kept or deleted, every line of b kept
// or inserted, in order; in each run of changes the deletions come first.
std::vector<LineEdit> DiffLines(const std::vector<std::string_view>& a,
                                const std::vector<std::string_view>& b);

// The unified diff of old_text and new_text, headed "--- old_name" and "+++ new_name", with
// context lines around each change ("" when the texts are equal). Hunks whose context would
// touch or overlap are one hunk, as diff makes them.
std::string UnifiedDiff(std::string_view old_text, std::string_view new_text,
                        std::string_view old_name, std::string_view new_name, int context = 3);

}  // namespace base
