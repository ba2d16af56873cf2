#include "vantrex/check_report.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <optional>
#include <set>

#include "base/diff.hpp"
#include "base/fs.hpp"
#include "base/strings.hpp"
#include "base/worker_pool.hpp"

namespace vantrex {
namespace {

// One directory entry as far as a run can change it.
struct Entry {
  bool present = false;
  mode_t type = 0;  // S_IFREG, S_IFLNK, ...
  mode_t mode = 0;
  std::string bytes;   // a regular file's
  std::string target;  // a link's
};

// The entry name of dir (none when dir is not there), through the directory's descriptor.
base::Result<Entry> entryIn(const std::optional<base::Dir>& dir, const std::string& name) {
  Entry entry;
  if (!dir) return entry;
  const std::optional<struct stat> st = dir->Lstat(name);
  if (!st) return entry;
  entry.present = true;
  entry.type = st->st_mode & S_IFMT;
  entry.mode = st->st_mode & 07777;
  if (S_ISREG(st->st_mode)) {
    auto bytes = dir->Read(name);
    if (!bytes) return base::Fail(bytes.error());
    entry.bytes = std::move(*bytes);
  } else if (S_ISLNK(st->st_mode)) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(dir->fd(), name.c_str(), target.data(), target.size());
    if (n > 0) target.resize(static_cast<std::size_t>(n));
    entry.target = n > 0 ? target : "";
  }
  return entry;
}

// The ".go" names of dir; none when it is not there.
std::set<std::string> goNames(const std::optional<base::Dir>& dir) {
  std::set<std::string> names;
  if (!dir) return names;
  auto entries = dir->List();
  if (!entries) return names;
  for (const base::DirEntry& entry : *entries) {
    if (entry.name.ends_with(".go")) names.insert(entry.name);
  }
  return names;
}

std::optional<base::Dir> openDir(const std::string& path, const base::Dir* below) {
  auto dir = base::Dir::Open(path, below);
  if (!dir) return std::nullopt;
  return std::move(*dir);
}

// What is said about one path, and its diff.
struct Finding {
  std::string line;
  std::string diff;
};

void compareEntry(const std::string& rel, const Entry& before, const Entry& after,
                  std::map<std::string, Finding>& findings) {
  if (!before.present && !after.present) return;
  if (!before.present) {
    findings[rel].line = "Would create: " + rel + "\n";
    return;
  }
  if (!after.present) {
    findings[rel].line = "Would remove: " + rel + "\n";
    return;
  }
  const bool same_kind = before.type == after.type;
  // bytes is empty for a link and target is empty for a regular file, so one test serves both
  // kinds.
  const bool same_bytes = before.bytes == after.bytes && before.target == after.target;
  if (same_kind && same_bytes && before.mode == after.mode) return;
  Finding& finding = findings[rel];
  finding.line = "Would change: " + rel;
  // The modes are named only when nothing else differs, as in "(mode 0644 -> 0755)"; beside a
  // content change a mode change goes unmentioned.
  if (same_kind && same_bytes)
    finding.line += fmt::format(" (mode {:04o} -> {:04o})", before.mode, after.mode);
  finding.line += "\n";
  if (same_kind && before.type == S_IFREG && !same_bytes) {
    finding.diff = base::UnifiedDiff(before.bytes, after.bytes, rel, rel);
  }
}

}  // namespace

// Drops the common leading elements, then climbs once for each one left in dir: "/a/b/c" from
// "/a/d" shares "" and "a", climbs over "d" and gives "../b/c". Equal paths give ".".
std::string RelativePath(const std::string& path, const std::string& dir) {
  const std::vector<std::string_view> p = base::Split(path, '/');
  const std::vector<std::string_view> d = base::Split(dir, '/');
  std::size_t common = 0;
  while (common < p.size() && common < d.size() && p[common] == d[common]) ++common;
  std::vector<std::string_view> parts;
  for (std::size_t i = common; i < d.size(); ++i) {
    if (!d[i].empty()) parts.push_back("..");
  }
  for (std::size_t i = common; i < p.size(); ++i) {
    if (!p[i].empty()) parts.push_back(p[i]);
  }
  return parts.empty() ? "." : base::Join(parts, "/");
}

base::Result<CheckReport> CompareWithShadow(const Shadow& shadow) {
  std::map<std::string, Finding> findings;
  // The copy is read only through its root's descriptor.
  auto root = shadow.Root();
  if (!root) return base::Fail(root.error());
  struct Pair {
    std::string rel, name;
    const std::optional<base::Dir>* real;
    const std::optional<base::Dir>* twin;
    base::Result<Entry> before = base::Fail("not read");
    base::Result<Entry> after = base::Fail("not read");
  };
  std::vector<std::pair<std::optional<base::Dir>, std::optional<base::Dir>>> dirs;
  dirs.reserve(shadow.Dirs().size());
  std::vector<Pair> pairs;
  for (const std::string& dir : shadow.Dirs()) {
    const auto& [real, twin] = dirs.emplace_back(openDir(dir, nullptr), openDir(dir, &*root));
    const std::string rel_dir = RelativePath(dir, shadow.WorkDir());
    if (!real && twin) findings[rel_dir + "/"].line = "Would create: " + rel_dir + "/\n";
    std::set<std::string> names = goNames(real);
    names.merge(goNames(twin));
    for (const std::string& name : names) {
      pairs.push_back(Pair{base::JoinPath(rel_dir, name), name, &real, &twin});
    }
  }
  // The files are read side by side; what is said about them is in path order.
  {
    base::WorkerPool pool(base::AvailableProcessors());
    base::Countdown left(pairs.size());
    for (Pair& pair : pairs) {
      pool.Submit([&pair, &left] {
        pair.before = entryIn(*pair.real, pair.name);
        pair.after = entryIn(*pair.twin, pair.name);
        left.Done();
      });
    }
    left.Wait();
  }
  for (const Pair& pair : pairs) {
    if (!pair.before) return base::Fail(pair.before.error());
    if (!pair.after) return base::Fail(pair.after.error());
    compareEntry(pair.rel, *pair.before, *pair.after, findings);
  }
  CheckReport report;
  std::string diffs;
  for (const auto& [path, finding] : findings) {
    report.text += finding.line;
    diffs += finding.diff;
  }
  report.text += diffs;
  report.changed = !findings.empty();
  return report;
}

}  // namespace vantrex
