// The manifest's text: one record per line, names and paths as "<length> <bytes>" so that any
// byte may appear in them, every length and number checked before it is used.
#include "vantrex/journal_manifest.hpp"

#include <sys/random.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include "base/fs.hpp"

namespace vantrex::journal {
namespace {

constexpr std::string_view kHeader = "vantrex journal 3\n";
constexpr std::size_t kPathMax = 4096;
constexpr std::size_t kNameMax = 255;

// Sized values: "<length> <bytes>\n".
std::string sized(std::string_view s) { return std::to_string(s.size()) + " " + std::string(s); }

// A path passes only if CleanPath would leave it as it stands, so that one directory has one
// spelling and paths can be compared as plain text. A NUL is refused because a system call would
// end the path there.
bool isCleanAbsolute(std::string_view p) {
  return !p.empty() && p.size() <= kPathMax && p[0] == '/' &&
         p.find('\0') == std::string_view::npos && base::CleanPath(p) == p;
}

// Counts each "/" that has something after it: "/a/b" gives 2, "/" gives 0. Decode uses it as the
// upper bound for a created record's levels.
int componentsOf(std::string_view p) {
  int n = 0;
  for (std::size_t i = 0; i < p.size(); ++i) n += p[i] == '/' && i + 1 < p.size();
  return p == "/" ? 0 : n;
}

// Reads a manifest record by record; every failure says which record and why.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool done() const { return pos_ == text_.size(); }
  int record() const { return record_; }

  // The next record's keyword (up to a space or line feed).
  bool word(std::string& out) {
    // Counted before the keyword is checked, so that a failure in the keyword itself is charged to
    // its own record.
    ++record_;
    const std::size_t end = text_.find_first_of(" \n", pos_);
    // The delimiter is left unread: the next call, space() or end(), decides whether it is the one
    // the record needs.
    if (end == std::string_view::npos || end - pos_ > 16) return false;
    out = std::string(text_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
  }
  // " <number>" in the given base, within range.
  template <typename T>
  bool number(T& out, int base = 10) {
    if (!space()) return false;
    std::uint64_t v = 0;
    const char* begin = text_.data() + pos_;
    const auto [end, ec] = std::from_chars(begin, text_.data() + text_.size(), v, base);
    // from_chars takes neither sign nor leading space for an unsigned value and reports overflow.
    // Leading zeros do pass, up to 24 digits; the largest 64-bit value needs 22 in octal.
    if (ec != std::errc() || end == begin || end - begin > 24) return false;
    // Checked before the cast, which would otherwise cut the value silently: 2147483648 is refused
    // for an int.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(v);
    pos_ = static_cast<std::size_t>(end - text_.data());
    return true;
  }
  // " <length> <bytes>", the length at most max.
  bool value(std::string& out, std::size_t max) {
    std::size_t size = 0;
    if (!number(size) || size > max || !space()) return false;
    // Compared with what is left, not as pos_ + size, which could wrap. The bytes are then taken
    // by count alone: in "member 4 /a b" the space belongs to the path.
    if (size > text_.size() - pos_) return false;
    out = std::string(text_.substr(pos_, size));
    pos_ += size;
    return true;
  }
  // " <word>": up to the next space or line feed, at most max bytes.
  bool bare(std::string& out, std::size_t max) {
    if (!space()) return false;
    const std::size_t end = text_.find_first_of(" \n", pos_);
    if (end == std::string_view::npos || end == pos_ || end - pos_ > max) return false;
    out = std::string(text_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
  }
  bool end() {
    if (pos_ >= text_.size() || text_[pos_] != '\n') return false;
    ++pos_;
    return true;
  }

 private:
  bool space() {
    if (pos_ >= text_.size() || text_[pos_] != ' ') return false;
    ++pos_;
    return true;
  }
  // Only a view, so the text must outlive the Reader, and a copy of the Reader is a cheap way to
  // read ahead.
  std::string_view text_;
  std::size_t pos_ = 0;
  int record_ = 0;
};

}  // namespace

bool IsRunId(std::string_view s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool IsSingleName(std::string_view name) {
  return !name.empty() && name.size() <= kNameMax && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool IsRunName(std::string_view name) {
  return name.ends_with(".go") || base::IsTempFileName(name);
}

bool IsPlannedName(const std::vector<std::string>& planned, std::string_view name) {
  auto is = [&](std::string_view n) {
    return std::find(planned.begin(), planned.end(), n) != planned.end();
  };
  if (is(name)) return true;
  // A temporary file beside a planned name: "." + the name + ".tmp" + digits.
  if (!base::IsTempFileName(name)) return false;
  return is(name.substr(1, name.rfind(".tmp") - 1));
}

std::string NewRunId() {
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal. Only bytes that
  // arrived are counted, and the loop ends when all 16 are there.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char* kHex = "0123456789abcdef";
  std::string id;
  // High half first, two digits a byte: 0x3f becomes "3f", and 16 bytes give the 32 lower-case
  // digits IsRunId wants.
  for (unsigned char b : bytes) id += kHex[b >> 4], id += kHex[b & 15];
  return id;
}

std::string Encode(const Manifest& m) {
  std::string out(kHeader);
  out += "run " + m.run + "\n";
  out += "dir " + std::to_string(m.dir_dev) + " " + std::to_string(m.dir_ino) + "\n";
  out += "journal " + std::to_string(m.journal_ino) + " " + std::to_string(m.kept_ino) + " " +
         std::to_string(m.lock_ino) + "\n";
  if (m.primary.empty()) {
    out += "primary self\n";
  } else {
    out += "primary " + std::to_string(m.primary_dev) + " " + std::to_string(m.primary_ino) + " " +
           sized(m.primary) + "\n";
  }
  for (const std::string& p : m.members) out += "member " + sized(p) + "\n";
  for (const Created& c : m.created) {
    out += "created " + std::to_string(c.levels) + " " + sized(c.path) + "\n";
  }
  for (const std::string& n : m.others) out += "other " + sized(n) + "\n";
  for (const KeptEntry& e : m.kept) {
    out +=
        "kept " + std::to_string(e.dev) + " " + std::to_string(e.ino) + " " + sized(e.name) + "\n";
  }
  for (const KeptDir& d : m.dirs) {
    char mode[16];
    const auto res = std::to_chars(mode, mode + sizeof mode, d.mode, 8);
    out += "subdir " + std::string(mode, res.ptr) + " " + sized(d.name) + "\n";
  }
  for (const std::string& n : m.planned) out += "planned " + sized(n) + "\n";
  return out + "end\n";
}

base::Result<Manifest> Decode(std::string_view text) {
  if (!text.starts_with("vantrex journal ")) return base::Fail("it holds no journal manifest");
  if (!text.starts_with(kHeader)) {
    return base::Fail("its manifest is of another version than this vantrex writes");
  }
  Reader r(text.substr(kHeader.size()));
  Manifest m;
  std::string word;
  std::string why;
  auto bad = [&]() -> base::Result<Manifest> {
    return base::Fail("its manifest is damaged at record " + std::to_string(r.record() + 1) +
                      (why.empty() ? "" : ": " + why));
  };
  // The fixed head: run, dir, journal, primary.
  if (!r.word(word) || word != "run" || !r.bare(m.run, 32) || !IsRunId(m.run) || !r.end())
    return bad();
  if (!r.word(word) || word != "dir" || !r.number(m.dir_dev) || !r.number(m.dir_ino) || !r.end())
    return bad();
  if (!r.word(word) || word != "journal" || !r.number(m.journal_ino) || !r.number(m.kept_ino) ||
      !r.number(m.lock_ino) || !r.end())
    return bad();
  if (!r.word(word) || word != "primary") return bad();
  {
    std::string self;
    Reader probe = r;
    if (probe.bare(self, 4) && self == "self" && probe.end()) {
      r = probe;
    } else if (!r.number(m.primary_dev) || !r.number(m.primary_ino) ||
               !r.value(m.primary, kPathMax) || !r.end()) {
      return bad();
    } else if (!isCleanAbsolute(m.primary)) {
      why = "the commit point's directory is no clean absolute path";
      return bad();
    }
  }
  std::set<std::string> kept_names;
  for (;;) {
    if (!r.word(word)) return bad();
    if (word == "end") {
      if (!r.end() || !r.done()) {
        why = "bytes after the end";
        return bad();
      }
      return m;
    }
    std::string value;
    if (word == "member") {
      if (!r.value(value, kPathMax) || !r.end()) return bad();
      if (!isCleanAbsolute(value)) {
        why = "a member directory that is no clean absolute path";
        return bad();
      }
      m.members.push_back(std::move(value));
    } else if (word == "created") {
      Created c;
      if (!r.number(c.levels) || !r.value(c.path, kPathMax) || !r.end()) return bad();
      if (!isCleanAbsolute(c.path) || c.levels < 1 || c.levels > componentsOf(c.path)) {
        why = "a created directory that is no clean absolute path with its levels";
        return bad();
      }
      m.created.push_back(std::move(c));
    } else if (word == "other") {
      if (!r.value(value, kNameMax) || !r.end()) return bad();
      if (!IsSingleName(value) || !base::IsTempFileName(value)) {
        why = "a name that is no temporary file's";
        return bad();
      }
      m.others.push_back(std::move(value));
    } else if (word == "planned") {
      if (!r.value(value, kNameMax) || !r.end()) return bad();
      if (!IsSingleName(value) || !value.ends_with(".go")) {
        why = "a planned name that is no single \".go\" name of the directory";
        return bad();
      }
      m.planned.push_back(std::move(value));
    } else if (word == "kept") {
      KeptEntry e;
      if (!r.number(e.dev) || !r.number(e.ino) || !r.value(e.name, kNameMax) || !r.end())
        return bad();
      if (!IsSingleName(e.name) || !e.name.ends_with(".go") || !kept_names.insert(e.name).second) {
        why = "a kept name that is no single \".go\" name of the directory, or twice";
        return bad();
      }
      m.kept.push_back(std::move(e));
    } else if (word == "subdir") {
      KeptDir d;
      if (!r.number(d.mode, 8) || d.mode > 07777 || !r.value(d.name, kNameMax) || !r.end())
        return bad();
      if (!IsSingleName(d.name) || !d.name.ends_with(".go")) {
        why = "a subdirectory that is no single \".go\" name of the directory";
        return bad();
      }
      m.dirs.push_back(std::move(d));
    } else {
      why = "an unknown record";
      return bad();
    }
  }
}

}  // namespace vantrex::journal
