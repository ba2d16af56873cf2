// Every test binary ignores SIGPIPE from the start, as the tool's main does, so that code
// under test that writes to a child's input sees EPIPE where the child is gone.
#include "base/process.hpp"

namespace {

const bool kIgnored = [] {
  base::IgnoreBrokenPipes();
  return true;
}();

}  // namespace
