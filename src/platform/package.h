// The installed edition: a plain installation, or a packaged build with a startup task that the
// system (and the user, or a policy) controls.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace tolvenmarch::platform {

// The program's reading of the startup task. `off_by_user` and `off_by_policy` cannot be turned on
// by the program itself.
enum class TaskState { on, off, off_by_user, off_by_policy };

std::string_view to_string(TaskState state);

class Package {
 public:
  virtual ~Package() = default;

  virtual bool is_packaged() = 0;
  virtual Result<TaskState> startup_task_state() = 0;
  // Asks for the task on or off; the answer is the state afterwards (the system may keep it off).
  virtual Result<TaskState> startup_task_set(bool on) = 0;
  // Whether this start was made by the startup task (false unless packaged).
  virtual bool launched_by_startup_task() = 0;
  // The package's own cache folder (not created here).
  virtual Result<std::filesystem::path> cache_folder() = 0;
};

}  // namespace tolvenmarch::platform
