/*
 * Serves each fact from a mutex-guarded set that a test can replace from another thread.
 */
#include "platform/sim/system.h"

namespace tolvenmarch::platform::sim {

// Returns a copy, so getters pick their field after the lock is gone. Two getter calls around a
// set() can answer from different facts.
Facts System::facts() {
  std::lock_guard lock(mutex_);
  return facts_;
}

std::optional<std::string> System::machine_id() { return facts().machine_id; }
std::string System::os_version() { return facts().os_version; }
std::optional<std::string> System::time_zone() { return facts().time_zone; }
std::optional<std::string> System::ui_language() { return facts().ui_language; }
std::optional<std::string> System::proxy() { return facts().proxy; }
bool System::desktop_proxy() { return facts().desktop_proxy; }
std::optional<std::filesystem::path> System::own_exe() { return facts().own_exe; }

void System::set(Facts facts) {
  std::lock_guard lock(mutex_);
  facts_ = std::move(facts);
}

}  // namespace tolvenmarch::platform::sim
