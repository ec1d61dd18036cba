/*
 * Both enable and disable go through change; a set error makes change and is_enabled fail until
 * fail_with clears it with an empty optional. One mutex guards the state.
 */
#include "platform/sim/autostart.h"

namespace tolvenmarch::platform::sim {

Result<void> Autostart::enable() { return change(true); }

Result<void> Autostart::disable() { return change(false); }

Result<void> Autostart::change(bool on) {
  std::lock_guard lock(mutex_);
  // Recorded before the error check, so a failed request is listed too while enabled_ keeps its
  // value.
  changes_.push_back(on ? "enable" : "disable");
  if (error_) return fail(*error_);
  enabled_ = on;
  return {};
}

Result<bool> Autostart::is_enabled() {
  std::lock_guard lock(mutex_);
  if (error_) return fail(*error_);
  return enabled_;
}

void Autostart::set_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
}

void Autostart::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

std::vector<std::string> Autostart::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

}  // namespace tolvenmarch::platform::sim
