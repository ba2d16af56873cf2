// One directory's journal: <dir>/.vantrex-journal holds "kept/" (a hard link to every ".go"
// entry the directory had) and "manifest", written last and synced, whose presence says that the
// keeping finished and the run may have changed the directory since.
#include "vantrex/journal_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <map>
#include <thread>

#include "base/fs.hpp"
#include "vantrex/run_journal.hpp"

namespace vantrex::journal {
namespace {

constexpr std::string_view kHeader = "vantrex journal 1\n";

std::string keptPath(const std::string& dir, const std::string& name) {
  return JournalOf(dir) + "/kept/" + name;
}

base::Status writeSynced(const std::string& path, std::string_view data, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return base::Fail(base::PathError("write", path, err));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return base::Fail(base::PathError("sync", path, err));
  }
  if (::close(fd) != 0) return base::Fail(base::PathError("close", path, errno));
  return {};
}

// Where a file system has no hard links (or refuses one), a copy with the same bytes, mode
// and times serves.
base::Status copyEntry(const std::string& from, const std::string& to, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return base::Fail(base::PathError("readlink", from, errno));
    target.resize(static_cast<std::size_t>(n));
    if (::symlink(target.c_str(), to.c_str()) != 0)
      return base::Fail(base::PathError("symlink", to, errno));
    return {};
  }
  if (!S_ISREG(st.st_mode)) return base::Fail(base::PathError("link", from, EPERM));
  auto data = base::ReadFile(from);
  if (!data) return base::Fail(data.error());
  if (auto w = writeSynced(to, *data, 0600); !w) return w;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0 || ::utimensat(AT_FDCWD, to.c_str(), times, 0))
    return base::Fail(base::PathError("chmod", to, errno));
  return {};
}

base::Status keepEntry(const std::string& dir, const std::string& name, const struct stat& st) {
  const std::string from = dir + "/" + name;
  const std::string to = keptPath(dir, name);
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) return {};
  const int err = errno;
  if (err != EPERM && err != EXDEV && err != EMLINK && err != EOPNOTSUPP)
    return base::Fail(base::PathError("link", from, err));
  return copyEntry(from, to, st);
}

base::Status keepAll(const std::string& dir, Manifest& manifest) {
  auto entries = base::ListDir(dir);
  if (!entries) return base::Fail(entries.error());
  for (const base::DirEntry& entry : *entries) {
    // A run only ever removes, replaces or writes names that end in ".go": the rest of the
    // directory needs no keeping.
    if (!entry.name.ends_with(".go")) continue;
    struct stat st {};
    const std::string path = dir + "/" + entry.name;
    if (::lstat(path.c_str(), &st) != 0) return base::Fail(base::PathError("lstat", path, errno));
    if (S_ISDIR(st.st_mode)) {
      if (entry.name.ends_with(".go")) manifest.dirs.push_back({entry.name, st.st_mode & 07777});
      continue;
    }
    if (auto kept = keepEntry(dir, entry.name, st); !kept) return kept;
    manifest.kept.push_back({entry.name, st.st_dev, st.st_ino});
  }
  return SyncDir(JournalOf(dir) + "/kept");
}

// A file this tool may have made in a directory it writes to.
bool madeByRun(const std::string& name) {
  return name.ends_with(".go") || base::IsTempFileName(name);
}

base::Status removeRunFiles(const std::string& dir) {
  auto entries = base::ListDir(dir);
  if (!entries) return base::Fail(entries.error());
  for (const base::DirEntry& entry : *entries) {
    if (entry.is_dir || !madeByRun(entry.name)) continue;
    const std::string path = dir + "/" + entry.name;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return base::Fail(base::PathError("remove", path, errno));
  }
  return {};
}

// Reads "<length> <bytes>" from text at pos.
std::optional<std::string> readSized(std::string_view text, std::size_t& pos) {
  std::size_t size = 0;
  const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), size);
  if (ec != std::errc() || end == text.data() + text.size() || *end != ' ') return std::nullopt;
  pos = static_cast<std::size_t>(end - text.data()) + 1;
  if (pos + size >= text.size() || text[pos + size] != '\n') return std::nullopt;
  std::string value(text.substr(pos, size));
  pos += size + 1;
  return value;
}

template <typename T>
bool readNumber(std::string_view text, std::size_t& pos, T& out, int base = 10) {
  const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), out, base);
  if (ec != std::errc() || end == text.data() + text.size() || *end != ' ') return false;
  pos = static_cast<std::size_t>(end - text.data()) + 1;
  return true;
}

}  // namespace

base::Status SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", dir, errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return base::Fail(base::PathError("sync", dir, err));
  return {};
}

std::string JournalOf(const std::string& dir) { return dir + "/" + kJournalDirName; }

bool IsWithin(const std::string& path, const std::string& dir) {
  return path == dir || (path.size() > dir.size() && path.starts_with(dir) &&
                         (dir == "/" || path[dir.size()] == '/'));
}

std::string Encode(const Manifest& manifest) {
  std::string out(kHeader);
  auto sized = [](const std::string& s) { return std::to_string(s.size()) + " " + s + "\n"; };
  for (const std::string& dir : manifest.created) out += "created " + sized(dir);
  for (const KeptEntry& e : manifest.kept) {
    out += "kept " + std::to_string(e.dev) + " " + std::to_string(e.ino) + " " + sized(e.name);
  }
  for (const KeptDir& d : manifest.dirs) {
    char mode[16];
    const auto res = std::to_chars(mode, mode + sizeof mode, d.mode, 8);
    out += "dir " + std::string(mode, res.ptr) + " " + sized(d.name);
  }
  return out;
}

std::optional<Manifest> Decode(std::string_view text) {
  if (!text.starts_with(kHeader)) return std::nullopt;
  Manifest m;
  std::size_t pos = kHeader.size();
  while (pos < text.size()) {
    const std::size_t space = text.find(' ', pos);
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view word = text.substr(pos, space - pos);
    pos = space + 1;
    if (word == "created") {
      auto dir = readSized(text, pos);
      if (!dir) return std::nullopt;
      m.created.push_back(std::move(*dir));
    } else if (word == "kept") {
      KeptEntry e;
      if (!readNumber(text, pos, e.dev) || !readNumber(text, pos, e.ino)) return std::nullopt;
      auto name = readSized(text, pos);
      if (!name) return std::nullopt;
      e.name = std::move(*name);
      m.kept.push_back(std::move(e));
    } else if (word == "dir") {
      KeptDir d;
      if (!readNumber(text, pos, d.mode, 8)) return std::nullopt;
      auto name = readSized(text, pos);
      if (!name) return std::nullopt;
      d.name = std::move(*name);
      m.dirs.push_back(std::move(d));
    } else {
      return std::nullopt;
    }
  }
  return m;
}

base::Result<int> LockJournal(const std::string& dir) {
  const std::string journal = JournalOf(dir);
  const int fd = ::open(journal.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", journal, errno));
  // A run that was just killed may take a moment to let go (a child of it that has not yet
  // replaced itself shares the lock until it does): wait a little before calling it alive.
  for (int attempt = 0;; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    const int err = errno;
    if (err == EWOULDBLOCK && attempt < 60) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    ::close(fd);
    if (err == EWOULDBLOCK) return base::Fail("another run is using " + dir);
    return base::Fail(base::PathError("flock", journal, err));
  }
}

base::Result<bool> Keep(const std::string& dir, const std::vector<std::string>& created,
                        Manifest& manifest, int& lock_fd) {
  const std::string journal = JournalOf(dir);
  if (::mkdir(journal.c_str(), 0700) != 0) {
    const int err = errno;
    if (err == EACCES || err == EROFS || err == EPERM) return false;
    return base::Fail(base::PathError("mkdir", journal, err));
  }
  manifest = Manifest{created, {}, {}};
  auto kept = [&]() -> base::Status {
    auto lock = LockJournal(dir);
    if (!lock) return base::Fail(lock.error());
    lock_fd = *lock;
    const std::string kept_dir = journal + "/kept";
    if (::mkdir(kept_dir.c_str(), 0700) != 0)
      return base::Fail(base::PathError("mkdir", kept_dir, errno));
    if (auto all = keepAll(dir, manifest); !all) return all;
    if (auto written = WriteManifest(dir, manifest); !written) return written;
    return SyncDir(dir);
  }();
  if (!kept) {
    (void)RemoveJournal(dir);
    if (lock_fd >= 0) ::close(lock_fd);
    lock_fd = -1;
    return base::Fail(kept.error());
  }
  return true;
}

base::Status WriteManifest(const std::string& dir, const Manifest& manifest) {
  const std::string journal = JournalOf(dir);
  const std::string tmp = journal + "/manifest.new";
  if (auto w = writeSynced(tmp, Encode(manifest), 0600); !w) return w;
  if (::rename(tmp.c_str(), (journal + "/manifest").c_str()) != 0)
    return base::Fail(base::PathError("rename", tmp, errno));
  return SyncDir(journal);
}

base::Result<std::optional<Manifest>> ReadManifest(const std::string& dir) {
  const std::string path = JournalOf(dir) + "/manifest";
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<Manifest>();
  auto text = base::ReadFile(path);
  if (!text) return base::Fail(text.error());
  auto manifest = Decode(*text);
  if (!manifest) return base::Fail(path + ": not a journal manifest");
  return std::optional<Manifest>(std::move(*manifest));
}

base::Status Restore(const std::string& dir, const Manifest& manifest) {
  std::map<std::string, const KeptEntry*> kept;
  for (const KeptEntry& e : manifest.kept) kept[e.name] = &e;
  auto entries = base::ListDir(dir);
  if (!entries) return base::Fail(entries.error());
  std::map<std::string, bool> present;
  for (const base::DirEntry& entry : *entries) {
    if (entry.is_dir) continue;
    const std::string path = dir + "/" + entry.name;
    const auto it = kept.find(entry.name);
    if (it == kept.end()) {
      if (madeByRun(entry.name) && ::unlink(path.c_str()) != 0 && errno != ENOENT)
        return base::Fail(base::PathError("remove", path, errno));
      continue;
    }
    struct stat st {};
    present[entry.name] = ::lstat(path.c_str(), &st) == 0 && st.st_dev == it->second->dev &&
                          st.st_ino == it->second->ino;
  }
  for (const KeptEntry& e : manifest.kept) {
    if (present[e.name]) continue;
    const std::string from = keptPath(dir, e.name);
    if (::rename(from.c_str(), (dir + "/" + e.name).c_str()) != 0)
      return base::Fail(base::PathError("rename", from, errno));
  }
  for (const KeptDir& d : manifest.dirs) {
    const std::string path = dir + "/" + d.name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) continue;
    if (::mkdir(path.c_str(), 0700) != 0 || ::chmod(path.c_str(), d.mode) != 0)
      return base::Fail(base::PathError("mkdir", path, errno));
  }
  // What came back must be on disk before the journal that holds it goes.
  if (auto synced = SyncDir(dir); !synced) return synced;
  return RemoveJournal(dir);
}

base::Status Drop(const std::string& dir) {
  const std::string journal = JournalOf(dir);
  const std::string manifest = journal + "/manifest";
  if (::unlink(manifest.c_str()) != 0 && errno != ENOENT)
    return base::Fail(base::PathError("remove", manifest, errno));
  if (auto synced = SyncDir(journal); !synced) return synced;
  return RemoveJournal(dir);
}

base::Status RemoveJournal(const std::string& dir) {
  const std::string journal = JournalOf(dir);
  for (const std::string& sub : {journal + "/kept", journal}) {
    auto entries = base::ListDir(sub);
    if (!entries) {
      if (sub == journal) return base::Fail(entries.error());
      continue;
    }
    for (const base::DirEntry& entry : *entries) {
      const std::string path = sub + "/" + entry.name;
      if (::unlink(path.c_str()) == 0) continue;
      if ((errno == EISDIR || errno == EPERM) && ::rmdir(path.c_str()) == 0) continue;
      return base::Fail(base::PathError("remove", path, errno));
    }
  }
  if (::rmdir(journal.c_str()) != 0) return base::Fail(base::PathError("remove", journal, errno));
  return {};
}

void RemoveCreated(const std::string& created_top, const std::string& run_dir) {
  if (!IsWithin(run_dir, created_top)) return;
  for (std::string dir = run_dir;; dir = base::DirName(dir)) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (::lstat(JournalOf(dir).c_str(), &st) == 0) (void)RemoveJournal(dir);
      (void)removeRunFiles(dir);
      if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) return;  // something else lives there
    }
    if (dir == created_top || dir == "/") return;
  }
}

}  // namespace vantrex::journal
