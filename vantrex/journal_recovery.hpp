// Recovery of what interrupted runs left in their directories (the protocol is in
// run_journal.hpp).
#pragma once

#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/result.hpp"

namespace vantrex::journal {

// Finishes or undoes what an interrupted run left in dirs, and in the other directories of that
// run that its verified journals name and that hold a verified journal of that run of their
// own: every journal found is verified before any changes, and a refusal changes nothing. Says on
// standard error which directories it put back. The caller holds the lock that keeps a stop signal
// from ending the process halfway through a step. A directory of held (the run's own, open
// already) is looked at and changed through its descriptor, not through its name again.
base::Status Recover(const std::vector<std::string>& dirs, const std::vector<base::Dir>& held = {});

}  // namespace vantrex::journal
