// Parser positions mapped back to byte offsets in the source text they were read from.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "golang/ast.hpp"

namespace golang {

class LineIndex {
 public:
  explicit LineIndex(std::string_view src);

  // The byte offset of pos in the text, at most the text's size; a column before the first is
  // the line's start, a line that is not in the text is its end.
  std::size_t Offset(Pos pos) const;

 private:
  std::vector<std::size_t> starts_;  // the offset of each line's first byte
  std::size_t size_;
};

}  // namespace golang
