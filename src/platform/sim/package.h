// A scriptable edition: plain or packaged, a startup task whose state the "system" keeps (a task the
// user or a policy turned off stays off), and a record of the changes the program asked for.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/package.h"

namespace tolvenmarch::platform::sim {

struct PackageScript {
  bool packaged = false;
  TaskState state = TaskState::off;
  TaskState answer_to_enable = TaskState::on;  // what the system makes of a request to turn on
  std::optional<std::string> error;           // every startup-task call fails with it
  bool launched_by_task = false;
  std::optional<std::filesystem::path> cache_folder;  // none: the folder is unavailable
};

class Package final : public platform::Package {
 public:
  bool is_packaged() override;
  Result<TaskState> startup_task_state() override;
  Result<TaskState> startup_task_set(bool on) override;
  bool launched_by_startup_task() override;
  Result<std::filesystem::path> cache_folder() override;

  void set(PackageScript script);
  // The argument of every startup_task_set call, in order.
  std::vector<bool> requests() const;

 private:
  mutable std::mutex mutex_;
  PackageScript script_;
  std::vector<bool> requests_;
};

}  // namespace tolvenmarch::platform::sim
