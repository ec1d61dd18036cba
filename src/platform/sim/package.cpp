/*
 * Answers packaging and startup-task queries from one script guarded by a mutex, which a test
 * replaces as a whole. A request to change the task writes the resulting state back into the
 * script, so later state queries report it. Requests pile up in a separate list that replacing the
 * script leaves alone.
 */
#include "platform/sim/package.h"

namespace tolvenmarch::platform::sim {

bool Package::is_packaged() {
  std::lock_guard lock(mutex_);
  return script_.packaged;
}

Result<TaskState> Package::startup_task_state() {
  std::lock_guard lock(mutex_);
  if (script_.error) return fail(*script_.error);
  return script_.state;
}

Result<TaskState> Package::startup_task_set(bool on) {
  std::lock_guard lock(mutex_);
  // Recorded before the error check, so a request that fails still shows in requests().
  requests_.push_back(on);
  if (script_.error) return fail(*script_.error);
  // Only a task that is off takes the scripted answer; other states come back unchanged.
  if (on && script_.state == TaskState::off) script_.state = script_.answer_to_enable;
  if (!on && script_.state == TaskState::on) script_.state = TaskState::off;
  return script_.state;
}

bool Package::launched_by_startup_task() {
  std::lock_guard lock(mutex_);
  return script_.packaged && script_.launched_by_task;
}

Result<std::filesystem::path> Package::cache_folder() {
  std::lock_guard lock(mutex_);
  if (!script_.packaged) return fail("the program is not packaged");
  if (!script_.cache_folder) return fail("the package cache folder is unavailable");
  return *script_.cache_folder;
}

void Package::set(PackageScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

std::vector<bool> Package::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace tolvenmarch::platform::sim
