// The file steps of the run journal are the run's own (base/file_steps.hpp): every change it
// makes to the disk, and every sync that makes one durable, is one call there, relative to an
// open directory descriptor and never through a symbolic link. A test installs a hook that
// sees each step before it happens and can fail it or end the process there, to check that a
// journal stopped at any step is still one that the next run can finish or undo.
#pragma once

#include "base/file_steps.hpp"

namespace vantrex::journal {

using base::steps::Chmod;
using base::steps::CreateAt;
using base::steps::LinkAt;
using base::steps::MkdirAt;
using base::steps::RenameAt;
using base::steps::SetStepHook;
using base::steps::StepHook;
using base::steps::Sync;
using base::steps::UnlinkAt;
using base::steps::WriteAll;

}  // namespace vantrex::journal
