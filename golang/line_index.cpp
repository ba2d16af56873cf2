/*
 * Turns a 1-based line and column into a byte offset by one table lookup, clamped to the size.
 */
#include "golang/line_index.hpp"

#include <algorithm>

namespace golang {

LineIndex::LineIndex(std::string_view src) : starts_{0}, size_(src.size()) {
  for (std::size_t i = 0; i < src.size(); ++i) {
    if (src[i] == '\n') starts_.push_back(i + 1);
  }
}

std::size_t LineIndex::Offset(Pos pos) const {
  if (pos.line < 1 || static_cast<std::size_t>(pos.line) > starts_.size()) return size_;
  return std::min(size_, starts_[static_cast<std::size_t>(pos.line) - 1] +
                             static_cast<std::size_t>(std::max(pos.col, 1) - 1));
}

}  // namespace golang
