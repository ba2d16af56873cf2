// The edit script comes from Myers' "An O(ND) Difference Algorithm and Its Variations" (1986):
// the two texts are cut at a point of a shortest path found by running the search from both
// ends until the paths meet (the middle snake), and each half is solved the same way. Memory
// stays linear in the number of lines; the time is O((N+M)·D) for D changed lines.
#include "base/diff.hpp"

#include <algorithm>
#include <unordered_map>

namespace base {
namespace {

class Myers {
 public:
  Myers(const std::vector<int>& a, const std::vector<int>& b)
      : a_(a), b_(b), deleted_(a.size()), inserted_(b.size()) {
    const std::size_t max = (a.size() + b.size() + 1) / 2 + 2;
    forward_.assign(2 * max + 2, -1);
    backward_.assign(2 * max + 2, -1);
  }

  void Run() { compare(0, static_cast<long>(a_.size()), 0, static_cast<long>(b_.size())); }

  const std::vector<bool>& deleted() const { return deleted_; }
  const std::vector<bool>& inserted() const { return inserted_; }

 private:
  // Marks the changes between a[a0, a1) and b[b0, b1).
  void compare(long a0, long a1, long b0, long b1) {
    while (a0 < a1 && b0 < b1 && a_[a0] == b_[b0]) ++a0, ++b0;
    while (a0 < a1 && b0 < b1 && a_[a1 - 1] == b_[b1 - 1]) --a1, --b1;
    if (a0 == a1 || b0 == b1) {
      for (long i = a0; i < a1; ++i) deleted_[i] = true;
      for (long j = b0; j < b1; ++j) inserted_[j] = true;
      return;
    }
    long x = 0;
    long y = 0;
    if (!middleSnake(a0, a1, b0, b1, x, y)) {
      for (long i = a0; i < a1; ++i) deleted_[i] = true;
      for (long j = b0; j < b1; ++j) inserted_[j] = true;
      return;
    }
    compare(a0, a0 + x, b0, b0 + y);
    compare(a0 + x, a1, b0 + y, b1);
  }

  // A point (x, y), relative to (a0, b0), that lies on a shortest path through the box. The
  // forward search keeps, per diagonal k = x - y, the furthest x it reached; the backward one
  // the same counted from the box's far corner. They meet on the middle snake.
  bool middleSnake(long a0, long a1, long b0, long b1, long& out_x, long& out_y) {
    const long n = a1 - a0;
    const long m = b1 - b0;
    const long max_d = (n + m + 1) / 2;
    const long offset = max_d;
    const long length = 2 * max_d;
    std::fill(forward_.begin(), forward_.begin() + length + 2, -1);
    std::fill(backward_.begin(), backward_.begin() + length + 2, -1);
    forward_[offset + 1] = 0;
    backward_[offset + 1] = 0;
    const long delta = n - m;
    // With an odd delta the forward search meets the backward one; with an even one, the other
    // way round.
    const bool odd = (delta % 2) != 0;
    long k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    for (long d = 0; d < max_d; ++d) {
      for (long k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        const long k1o = offset + k1;
        long x1 = (k1 == -d || (k1 != d && forward_[k1o - 1] < forward_[k1o + 1]))
                      ? forward_[k1o + 1]
                      : forward_[k1o - 1] + 1;
        long y1 = x1 - k1;
        while (x1 < n && y1 < m && a_[a0 + x1] == b_[b0 + y1]) ++x1, ++y1;
        forward_[k1o] = x1;
        if (x1 > n) {
          k1end += 2;
        } else if (y1 > m) {
          k1start += 2;
        } else if (odd) {
          const long k2o = offset + delta - k1;
          if (k2o >= 0 && k2o < length && backward_[k2o] != -1 && x1 >= n - backward_[k2o]) {
            out_x = x1;
            out_y = y1;
            return true;
          }
        }
      }
      for (long k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        const long k2o = offset + k2;
        long x2 = (k2 == -d || (k2 != d && backward_[k2o - 1] < backward_[k2o + 1]))
                      ? backward_[k2o + 1]
                      : backward_[k2o - 1] + 1;
        long y2 = x2 - k2;
        while (x2 < n && y2 < m && a_[a1 - x2 - 1] == b_[b1 - y2 - 1]) ++x2, ++y2;
        backward_[k2o] = x2;
        if (x2 > n) {
          k2end += 2;
        } else if (y2 > m) {
          k2start += 2;
        } else if (!odd) {
          const long k1o = offset + delta - k2;
          if (k1o >= 0 && k1o < length && forward_[k1o] != -1) {
            const long x1 = forward_[k1o];
            const long y1 = offset + x1 - k1o;
            if (x1 >= n - x2) {
              out_x = x1;
              out_y = y1;
              return true;
            }
          }
        }
      }
    }
    return false;
  }

  const std::vector<int>& a_;
  const std::vector<int>& b_;
  std::vector<bool> deleted_;
  std::vector<bool> inserted_;
  std::vector<long> forward_;
  std::vector<long> backward_;
};

// "start,count" of a hunk's side as diff writes it: a side of one line is its number alone, an
// empty side is the number of the line before it and 0.
std::string rangeText(std::size_t before, std::size_t count) {
  if (count == 0) return std::to_string(before) + ",0";
  if (count == 1) return std::to_string(before + 1);
  return std::to_string(before + 1) + "," + std::to_string(count);
}

void appendLine(std::string& out, char mark, std::string_view line) {
  out.push_back(mark);
  out.append(line);
  if (line.empty() || line.back() != '\n') out.append("\n\\ No newline at end of file\n");
}

}  // namespace

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(0, len));
    text.remove_prefix(len);
  }
  return lines;
}

std::vector<LineEdit> DiffLines(const std::vector<std::string_view>& a,
                                const std::vector<std::string_view>& b) {
  std::unordered_map<std::string_view, int> ids;
  auto idsOf = [&](const std::vector<std::string_view>& lines) {
    std::vector<int> out;
    out.reserve(lines.size());
    for (std::string_view line : lines) {
      out.push_back(ids.emplace(line, static_cast<int>(ids.size())).first->second);
    }
    return out;
  };
  const std::vector<int> a_ids = idsOf(a);
  const std::vector<int> b_ids = idsOf(b);
  Myers myers(a_ids, b_ids);
  myers.Run();
  std::vector<LineEdit> edits;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && myers.deleted()[i]) {
      edits.push_back({LineEdit::Kind::Delete, i++, j});
    } else if (j < b.size() && myers.inserted()[j]) {
      edits.push_back({LineEdit::Kind::Insert, i, j++});
    } else {
      edits.push_back({LineEdit::Kind::Keep, i++, j++});
    }
  }
  return edits;
}

std::string UnifiedDiff(std::string_view old_text, std::string_view new_text,
                        std::string_view old_name, std::string_view new_name, int context) {
  const std::vector<std::string_view> a = SplitLines(old_text);
  const std::vector<std::string_view> b = SplitLines(new_text);
  const std::vector<LineEdit> edits = DiffLines(a, b);
  std::vector<std::size_t> changes;
  for (std::size_t e = 0; e < edits.size(); ++e) {
    if (edits[e].kind != LineEdit::Kind::Keep) changes.push_back(e);
  }
  if (changes.empty()) return "";
  const std::size_t ctx = static_cast<std::size_t>(std::max(context, 0));
  std::string out = "--- " + std::string(old_name) + "\n+++ " + std::string(new_name) + "\n";
  for (std::size_t c = 0; c < changes.size();) {
    // The changes of one hunk: each no more than twice the context after the one before.
    std::size_t last = c;
    while (last + 1 < changes.size() && changes[last + 1] - changes[last] - 1 <= 2 * ctx) ++last;
    const std::size_t begin = changes[c] > ctx ? changes[c] - ctx : 0;
    const std::size_t end = std::min(edits.size(), changes[last] + ctx + 1);
    std::size_t old_count = 0;
    std::size_t new_count = 0;
    std::string body;
    for (std::size_t e = begin; e < end; ++e) {
      const LineEdit& edit = edits[e];
      switch (edit.kind) {
        case LineEdit::Kind::Keep:
          appendLine(body, ' ', a[edit.old_line]);
          ++old_count;
          ++new_count;
          break;
        case LineEdit::Kind::Delete:
          appendLine(body, '-', a[edit.old_line]);
          ++old_count;
          break;
        case LineEdit::Kind::Insert:
          appendLine(body, '+', b[edit.new_line]);
          ++new_count;
          break;
      }
    }
    out += "@@ -" + rangeText(edits[begin].old_line, old_count) + " +" +
           rangeText(edits[begin].new_line, new_count) + " @@\n" + body;
    c = last + 1;
  }
  return out;
}

}  // namespace base
