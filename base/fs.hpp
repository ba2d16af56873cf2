// Paths and files. Error texts follow Go's os package: "open /x/y: permission denied".
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace base {

// Lexical clean of a path as Go's filepath.Clean does.
std::string CleanPath(std::string_view path);

// Joins elements with "/" and cleans the result (filepath.Join).
std::string JoinPath(std::string_view a, std::string_view b);

// The parent of a path (filepath.Dir).
std::string DirName(std::string_view path);

// The last element of a path (filepath.Base).
std::string BaseName(std::string_view path);

// target as a path relative to base, both absolute (filepath.Rel, lexically): "." for the same
// directory, ".." elements where target is not below base.
std::string RelPath(std::string_view base, std::string_view target);

// The working directory ("getwd: ..." on failure).
Result<std::string> WorkingDir();

// A path made absolute against the working directory and cleaned (filepath.Abs).
Result<std::string> AbsPath(std::string_view path);

struct DirEntry {
  std::string name;
  bool is_dir;  // a symbolic link is not a directory here
};

// The entries of a directory in ascending byte order of their names ("open D: ...").
Result<std::vector<DirEntry>> ListDir(const std::string& dir);

Result<std::string> ReadFile(const std::string& path);

// A bounded read of a file found on disk (outside input): only a regular file is read, opened
// without blocking so that a FIFO never waits and a device is never read, and only when it
// holds at most limit bytes. data is nullopt when there is no such file; refused says why a
// file that is there is not read ("not a regular file", "larger than N bytes", "a symbolic
// link"); the error is the platform's failure to open or read it ("open P: ...").
enum class Follow { kLinks, kNoLinks };
struct BoundedRead {
  std::optional<std::string> data;
  std::string refused;
};
Result<BoundedRead> ReadRegularFileAt(int dir_fd, const std::string& name, std::size_t limit,
                                      Follow follow, const std::string& shown);

// Writes data to path atomically: a temporary file in the same directory (named "." + the
// base name + ".tmp" + digits), then rename. An existing regular file keeps its permission bits
// (never set-user-ID, set-group-ID or sticky); anything else in the way (a symbolic link, a
// FIFO, ...) is replaced by the new file, its target untouched, and a new file gets new_mode
// before the umask. On failure the temporary file is removed and path is as it was. The data is
// not synced: SyncWritten makes a batch of writes durable at once.
// kStartNow also starts writing the data out to the disk before the call returns, without
// waiting for it: for a file that is there to stay, so that the batch sync later has less left.
enum class Writeback { kAtSync, kStartNow };
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t new_mode,
                       Writeback writeback = Writeback::kAtSync);

// Whether name is one of WriteFileAtomic's temporary files.
// Writes a file that must not exist yet, whole or not at all: a temporary file beside it,
// synced, then linked to path, which fails with "link P: file exists" when anything holds the
// name (nothing is replaced, a symbolic link is not followed). The new file gets new_mode
// before the umask.
Status WriteNewFile(const std::string& path, std::string_view data, mode_t new_mode);

bool IsTempFileName(std::string_view name);

// Flushes the files that WriteFileAtomic has written since the last call, and the directories
// they are in, to stable storage: one batch for a run's writes instead of a sync per write.
Status SyncWritten();

// Every change that the functions of this header make (write, create, remove) passes one gate.
// CloseChangeGate waits for the changes in flight to finish; from then on every further change
// waits for good. It is for a process that is about to put its files back and end.
void CloseChangeGate();

// Creates a directory and its missing parents (os.MkdirAll).
Status MakeDirAll(const std::string& path, mode_t mode);

// Removes a file or an empty directory ("remove P: ...").
Status RemovePath(const std::string& path);

// A directory the process holds open. Every operation on its entries is relative to the
// descriptor (and goes through base/file_steps.hpp), so that a name never resolves in another
// directory put in its place, and a file is never written or removed through a symbolic link.
// path is the name the directory is shown by in lines and errors. Copies share the descriptor.
class Dir {
 public:
  // Opens the directory at path; links on the way to it are the user's and followed.
  // With below, the absolute path is taken inside that directory instead, component by
  // component, following no link (a private copy of a tree, which shows its entries by the
  // path of the original).
  static Result<Dir> Open(const std::string& path, const Dir* below = nullptr);
  // Creates the directory at path and its missing parents (os.MkdirAll, "mkdir P: ..."), each
  // created component opened from its parent without following a link, and returns it open;
  // created says whether the directory itself was made. below as for Open.
  static Result<Dir> MakeAll(const std::string& path, mode_t mode, bool* created = nullptr,
                             const Dir* below = nullptr);

  const std::string& path() const { return handle_->path; }
  int fd() const { return handle_->fd; }
  dev_t dev() const { return handle_->dev; }
  ino_t ino() const { return handle_->ino; }
  // The path of an entry, as shown.
  std::string Shown(std::string_view name) const;

  // Fails with "<path> is no longer the directory the run opened" when path now names another
  // directory (or nothing).
  Status StillAtPath() const;

  // As the path functions of this header, with the same texts, relative to the descriptor.
  Result<std::vector<DirEntry>> List() const;
  Result<std::string> Read(const std::string& name) const;
  Status WriteAtomic(const std::string& name, std::string_view data, mode_t new_mode,
                     Writeback writeback = Writeback::kAtSync) const;
  Status Remove(const std::string& name) const;
  // lstat of an entry; nullopt when there is none (or it cannot be told).
  std::optional<struct stat> Lstat(const std::string& name) const;

  struct Handle {
    std::string path;
    // Where the directory really is, when that is not path (below another directory); a file
    // system that is full is named by it.
    std::string actual;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    ~Handle();
  };

 private:
  explicit Dir(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
  static Result<Dir> adopt(std::string path, int fd, const Dir* below);
  Error fail(std::string_view op, std::string_view name, int err) const;
  std::shared_ptr<Handle> handle_;
};

// The Go-style text of an errno for an operation on a path: op + " " + path + ": " + reason.
Error PathError(std::string_view op, std::string_view path, int err);

// Go's lower-case text for an errno ("no such file or directory").
std::string ErrnoText(int err);

}  // namespace base
