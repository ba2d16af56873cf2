// The version line of -version: the project's version and the commit the binary was built
// from, both fixed when the build is configured.
#pragma once

#include <string>

namespace cli {

// "vantrex <version> (<commit>)"; the commit is "unknown" for a build outside git.
std::string VersionText();

}  // namespace cli
