// The file steps of a run: every change a run makes to its directories (and every read and
// sync of what it changes) is one call here, relative to an open directory descriptor and never
// through a symbolic link at the name. A test installs a hook that sees each step before it
// happens and can fail it or end the process there, to check that a run stopped at any step
// still ends as before or as after it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string_view>

namespace base::steps {

// Called before each step with its name ("mkdirat", "linkat", ...); returns 0 to let it
// happen or an errno that the step then fails with. Empty: every step just happens.
using StepHook = std::function<int(std::string_view step)>;
void SetStepHook(StepHook hook);

// The steps. Each returns what the system call returns, with errno set on failure.
int MkdirAt(int dir, const char* name, mode_t mode);
int LinkAt(int from_dir, const char* from, int to_dir, const char* to);
int RenameAt(int from_dir, const char* from, int to_dir, const char* to);
int UnlinkAt(int dir, const char* name, int flags);
// A new file (O_EXCL, O_NOFOLLOW) opened for writing.
int CreateAt(int dir, const char* name, mode_t mode);
// An existing file or directory opened for reading ("open"); flags are added to O_RDONLY and
// O_CLOEXEC.
int OpenAt(int dir, const char* name, int flags);
// The whole of data; -1 on a failed or short write.
int WriteAll(int fd, std::string_view data);
int Sync(int fd);
int Chmod(int fd, mode_t mode);

}  // namespace base::steps
