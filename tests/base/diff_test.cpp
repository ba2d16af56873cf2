/*
 * Checks line diffs in two ways: fixed texts are compared with the exact output of the system's
 * diff, and random texts are held to properties that a shortest, correct diff must have. For the
 * second way, LcsLength tells how many lines a shortest script keeps, and Apply rebuilds the new
 * text from the old text and the diff. The first way runs sh, cat, diff and rm and writes under
 * /tmp, so the machine must offer them.
 */
#include "base/diff.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/process.hpp"

namespace {

// What `diff -u --label old --label new` prints for the two texts.
std::string GnuDiff(const std::string& old_text, const std::string& new_text) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char dir_template[] = "/tmp/vx_diff.XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  base::RunOptions write;
  // The text travels by standard input and the path as $0, so neither needs shell quoting and a
  // missing last line feed stays missing.
  write.stdin_data = old_text;
  (void)base::Run({"sh", "-c", "cat > \"$0\"", dir + "/old"}, write);
  write.stdin_data = new_text;
  (void)base::Run({"sh", "-c", "cat > \"$0\"", dir + "/new"}, write);
  base::RunOptions opts;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  auto r = base::Run({"diff", "-u", "--label", "old", "--label", "new", dir + "/old", dir + "/new"},
                     opts);
  (void)base::Run({"rm", "-rf", dir}, base::RunOptions{});
  // diff exits with 1 when the texts differ, so the exit code is not consulted here. An error from
  // Run becomes a text that the caller's comparison will show.
  return r ? r->out : "diff did not run: " + r.error().message();
}

// The length of a longest common subsequence of lines, by the textbook table: the number of
// lines a shortest edit script keeps.
std::size_t LcsLength(const std::vector<std::string_view>& a,
                      const std::vector<std::string_view>& b) {
  // t[i][j] is the answer for the lines of a from i and of b from j. The extra row and column stay
  // 0, the answer when one side has no lines left.
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  // Both loops run backwards because a cell needs its neighbours at i + 1 and j + 1. The decrement
  // inside the test lets the unsigned index reach 0 without wrapping.
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
    }
  }
  return t[0][0];
}

// Applies a unified diff to old_text, checking every header count and every context and
// deleted line against it; returns the new text, or "APPLY FAILED: ..." .
std::string Apply(const std::string& old_text, const std::string& diff) {
  const auto old_lines = base::SplitLines(old_text);
  auto lines = base::SplitLines(diff);
  std::string out;
  std::size_t at = 0;  // next old line to copy
  std::size_t i = 2;   // after the two header lines
  auto fail = [](const std::string& why) { return "APPLY FAILED: " + why; };
  // The text of diff line k without its mark. Lines keep their line feed after splitting, so the
  // one that diff had to add before a "No newline" marker is taken off again.
  auto payload = [&](std::size_t k) {
    std::string text(lines[k].substr(1));
    if (k + 1 < lines.size() && lines[k + 1] == "\\ No newline at end of file\n") text.pop_back();
    return text;
  };
  while (i < lines.size()) {
    unsigned long os = 0, oc = 1, ns = 0, nc = 1;
    const std::string head(lines[i]);
    if (std::sscanf(head.c_str(), "@@ -%lu,%lu +%lu,%lu @@", &os, &oc, &ns, &nc) != 4) {
      // A count left out of a header means 1. The failed attempt may already have stored a number,
      // so both counts are reset before the shorter forms are tried.
      oc = nc = 1;
      if (std::sscanf(head.c_str(), "@@ -%lu,%lu +%lu @@", &os, &oc, &ns) != 3 &&
          std::sscanf(head.c_str(), "@@ -%lu +%lu,%lu @@", &os, &ns, &nc) != 3 &&
          std::sscanf(head.c_str(), "@@ -%lu +%lu @@", &os, &ns) != 2)
        return fail("bad hunk header " + head);
    }
    // Turns the header's 1-based line into an index: "-2" starts at 1. With a count of 0 the
    // header names the line before the insertion, so "-3,0" starts at 3, after three copied lines.
    const std::size_t start = oc == 0 ? os : os - 1;
    if (start < at || start > old_lines.size()) return fail("hunk out of order: " + head);
    for (; at < start; ++at) out += old_lines[at];
    ++i;
    std::size_t seen_old = 0, seen_new = 0;
    while (i < lines.size() && !lines[i].starts_with("@@")) {
      const char mark = lines[i][0];
      const std::string text = payload(i);
      if (mark == ' ' || mark == '-') {
        if (at >= old_lines.size() || old_lines[at] != text) return fail("mismatch at " + text);
        ++at;
        ++seen_old;
      }
      if (mark == ' ' || mark == '+') {
        out += text;
        ++seen_new;
      }
      if (mark != ' ' && mark != '-' && mark != '+') return fail("bad line " + text);
      // Steps over the "No newline" marker too, which payload has already taken into account.
      i += (i + 1 < lines.size() && lines[i + 1].starts_with("\\ ")) ? 2 : 1;
    }
    if (seen_old != oc || seen_new != nc) return fail("counts differ in " + head);
  }
  // Lines after the last hunk are unchanged and appear nowhere in the diff.
  for (; at < old_lines.size(); ++at) out += old_lines[at];
  return out;
}

TEST(UnifiedDiff, ReadsAsDiffDoes) {
  const std::string model =
      "package dbmodel\n\nconst TableNameUser = \"users\"\n\ntype User struct {\n"
      "\tID   int32  `gorm:\"column:id\"`\n\tName string `gorm:\"column:name\"`\n}\n";
  std::string renamed = model;
  renamed.replace(renamed.find("Name string"), 11, "Nick string");
  std::string widened = model;
  widened.replace(widened.find("\tName"), 0, "\tAge  int32  `gorm:\"column:age\"`\n");
  std::string long_text;
  for (int i = 1; i <= 30; ++i) long_text += "line " + std::to_string(i) + "\n";
  std::string two_hunks = long_text;
  two_hunks.replace(two_hunks.find("line 2\n"), 7, "line two\n");
  two_hunks.replace(two_hunks.find("line 27\n"), 8, "");
  std::string one_hunk = long_text;  // changes six lines apart: their context touches
  one_hunk.replace(one_hunk.find("line 10\n"), 8, "ten\n");
  one_hunk.replace(one_hunk.find("line 17\n"), 8, "seventeen\n");
  const struct {
    const char* name;
    std::string old_text;
    std::string new_text;
  } cases[] = {
      {"equal", model, model},
      {"one line changed", model, renamed},
      {"line added", model, widened},
      {"from nothing", "", model},
      {"to nothing", model, ""},
      {"two hunks", long_text, two_hunks},
      {"one hunk for close changes", long_text, one_hunk},
      {"at the very start", "a\nb\nc\nd\ne\n", "x\na\nb\nc\nd\ne\n"},
      {"no line feed at the end", "a\nb\nc", "a\nb\nc\n"},
      {"no line feed, both", "a\nb", "a\nc"},
      {"single lines", "a\n", "b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = base::UnifiedDiff(c.old_text, c.new_text, "old", "new");
    // Exact equality also fixes the choice among equally short scripts: where several alignments
    // are possible, UnifiedDiff has to pick the one diff picks.
    EXPECT_EQ(got, GnuDiff(c.old_text, c.new_text));
    if (c.old_text == c.new_text) EXPECT_EQ(got, "");
  }
}

TEST(UnifiedDiff, HeadersNameThePathsAsGiven) {
  EXPECT_EQ(
      base::UnifiedDiff("a\n", "b\n", "app/model/dbmodel/users.go", "app/model/dbmodel/users.go"),
      "--- app/model/dbmodel/users.go\n+++ app/model/dbmodel/users.go\n@@ -1 +1 @@\n"
      "-a\n+b\n");
  // With no context, only the changed second line appears, and its count of 1 is left out of the
  // header.
  EXPECT_EQ(base::UnifiedDiff("a\nb\n", "a\nc\n", "x", "y", 0),
            "--- x\n+++ y\n@@ -2 +2 @@\n-b\n+c\n");
}

// Random texts over a few distinct lines (so that most lines repeat and the alignment has many
// choices): the script is a shortest one and the diff, applied, gives the new text.
TEST(UnifiedDiff, ShortestScriptThatApplies) {
  // The applier itself refuses a hunk whose lines are not the old text's.
  ASSERT_EQ(Apply("x\n", "--- old\n+++ new\n@@ -1 +1 @@\n-y\n+z\n").rfind("APPLY FAILED", 0), 0u);
  // The fixed seed, with plain remainders instead of library distributions, repeats the same texts
  // in each run, so a failing round can be reproduced.
  std::mt19937 rng(26);
  const char* const pool[] = {"a\n", "b\n", "c\n", "}\n", "\n", "\tx int\n"};
  auto randomText = [&](std::size_t max_lines) {
    std::string text;
    const std::size_t n = rng() % (max_lines + 1);
    for (std::size_t i = 0; i < n; ++i) text += pool[rng() % std::size(pool)];
    // If the last line is only a line feed, that line disappears and the text still ends in the
    // previous line's feed.
    if (!text.empty() && rng() % 5 == 0) text.pop_back();  // no line feed at the end
    return text;
  };
  for (int round = 0; round < 400; ++round) {
    const std::string a = randomText(round < 200 ? 12 : 60);
    const std::string b = randomText(round < 200 ? 12 : 60);
    SCOPED_TRACE("old:\n" + a + "\nnew:\n" + b);
    const auto a_lines = base::SplitLines(a);
    const auto b_lines = base::SplitLines(b);
    const auto edits = base::DiffLines(a_lines, b_lines);
    std::size_t kept = 0;
    for (const auto& e : edits) kept += e.kind == base::LineEdit::Kind::Keep;
    // Every line not kept is a deletion or an insertion, so keeping the most lines means the
    // fewest edits: 5 old and 4 new lines with 3 kept make 2 + 1 = 3.
    EXPECT_EQ(kept, LcsLength(a_lines, b_lines));
    // Context runs through 0, 1, 2 and 3, so Apply also meets hunks without context and their zero
    // counts.
    const std::string diff = base::UnifiedDiff(a, b, "old", "new", static_cast<int>(round % 4));
    EXPECT_EQ(diff.empty(), a == b);
    if (!diff.empty()) {
      EXPECT_EQ(Apply(a, diff), b) << diff;
    }
  }
}

}  // namespace
