// On Linux the program is never installed as a package: there is no startup task and no package
// cache folder; autostart goes through the XDG entry instead.
#pragma once

#include "platform/package.h"

namespace tolvenmarch::platform::linux {

inline constexpr char kNotPackaged[] = "the program is not installed as a package";

class Package final : public platform::Package {
 public:
  bool is_packaged() override { return false; }
  Result<TaskState> startup_task_state() override { return fail(kNotPackaged); }
  Result<TaskState> startup_task_set(bool) override { return fail(kNotPackaged); }
  bool launched_by_startup_task() override { return false; }
  Result<std::filesystem::path> cache_folder() override { return fail(kNotPackaged); }
};

}  // namespace tolvenmarch::platform::linux
