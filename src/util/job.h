// The program's job for child processes: every child started through it is killed when the program
// ends, however it ends (the kernel's parent-death signal from the job's long-lived spawner thread).
// The meeting listener is started through it.
#pragma once

#include <memory>
#include <optional>

#include "util/process.h"

namespace tolvenmarch::job {

using Job = std::shared_ptr<process::Spawner>;

// None when the spawner thread cannot be started; that is logged once and children then cannot be
// started through the job.
std::optional<Job> create();

}  // namespace tolvenmarch::job
