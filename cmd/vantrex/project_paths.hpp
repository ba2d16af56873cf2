// The project file's paths as a run takes them. A path in the file starts from the file's own
// directory, so that a run from any directory of the module (go generate runs in the package's
// directory) works in the same tree; the options' paths stay relative to the working directory.
// A pair of out and pkg that does not name one directory is refused before anything connects:
// the generator would write into the package's directory and the run finish the output
// directory, so the fresh files would keep their .gen.go names and get no descriptor blocks.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "cmd/vantrex/project_file.hpp"
#include "vantrex/gen_config.hpp"
#include "vantrex/run_layout.hpp"

namespace cli {

// Where a setting of the run comes from.
enum class From { Default, Flag, File };

// What became of the file's out and pkg, for the check of the pair once the run's layout is
// resolved.
struct ProjectPaths {
  From out_from = From::Default;
  From pkg_from = From::Default;
  // The two as the file, the command line or the defaults give them, for the message.
  std::string out;
  std::string pkg;
  // The directory a package path of the file ("internal/dbmodel") names, from the file's
  // directory; the run then takes only its last element as the package name.
  std::optional<std::string> pkg_dir;
};

// Rewrites cfg's OutputDir and PkgName where they come from file into the form the run takes
// from the working directory. Fails only when the working directory cannot be determined.
base::Result<ProjectPaths> ResolveProjectPaths(const ProjectFile& file, From out_from,
                                               From pkg_from, vantrex::GenConfig& cfg);

// Fails with "<file>:<line>:<col>: ..." and the pairs that would work when the layout's output
// and model directories differ and out or pkg comes from the file. A pair from the options and
// defaults alone is left as it is, whatever it names.
base::Status CheckProjectPaths(const ProjectFile& file, const ProjectPaths& paths,
                               const vantrex::RunLayout& layout);

}  // namespace cli
