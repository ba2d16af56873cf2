// Reading a file the tool finds on disk and did not write itself: a regular file only (never a
// FIFO or a device, which could block or stream forever), below a size limit, and, where the
// tool chose the path, never through a symbolic link.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.hpp"

namespace base {

enum class Links { kRefuse, kFollow };

// The whole file. Fails with "open P: ..." as ReadFile does, "P is a symbolic link" (kRefuse),
// "P is not a regular file" or "P is larger than N bytes".
Result<std::string> ReadOutsideFile(const std::string& path, std::size_t limit, Links links);

}  // namespace base
