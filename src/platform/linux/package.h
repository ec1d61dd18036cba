// On Linux the program is never installed as a package: there is no startup task and no package
// cache folder; autostart goes through the XDG entry instead.
#pragma once

#include "platform/package.h"

namespace tolvenmarch::platform::linux {

class Package final : public platform::Package {
 public:
  bool is_packaged() override { return false; }
  Result<TaskState> startup_task_state() override { return fail("the program is not installed as a package"); }
  Result<TaskState> startup_task_set(bool) override { return fail("the program is not installed as a package"); }
  bool launched_by_startup_task() override { return false; }
  Result<std::filesystem::path> cache_folder() override { return fail("the program is not installed as a package"); }
};

}  // namespace tolvenmarch::platform::linux
