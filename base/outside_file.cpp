// Bounded reads of outside files by path; see outside_file.hpp. The reading itself is fs.hpp's
// ReadRegularFileAt, which the journal and .env use as well.
#include "base/outside_file.hpp"

#include <fcntl.h>

#include <cerrno>

#include "base/fs.hpp"

namespace base {

Result<std::string> ReadOutsideFile(const std::string& path, std::size_t limit, Links links) {
  auto read = ReadRegularFileAt(AT_FDCWD, path, limit,
                                links == Links::kRefuse ? Follow::kNoLinks : Follow::kLinks, path);
  if (!read) return Fail(read.error());
  if (!read->refused.empty()) return Fail(path + " is " + read->refused);
  if (!read->data) return Fail(PathError("open", path, ENOENT));
  return std::move(*read->data);
}

}  // namespace base
