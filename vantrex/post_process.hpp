// The post-processing after the generator as one pass over the fresh files: each is read once,
// filtered, given its descriptor block and written once under its ".go" name, several files at
// a time. Lines, files and errors come out as the cleanup followed by the descriptor step give
// them one file after the other.
#pragma once

#include "base/result.hpp"
#include "vantrex/gen_config.hpp"

namespace vantrex {

// At most one of the two fails: the cleanup's error, or the descriptor step's after a cleanup
// that succeeded. The first failure in the one-by-one order is the one reported; the files of
// the directory may then be further along than that order would have left them, which the run's
// journal puts back.
struct PostStatus {
  base::Status cleanup;
  base::Status cols;
};

// workers <= 0 takes one per available processor.
PostStatus postProcessGenerated(const GenConfig& cfg, int workers = 0);

}  // namespace vantrex
