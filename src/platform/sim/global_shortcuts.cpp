/*
 * Keeps two lists of chords, the registered and the refused, and lets a test press a chord to run
 * the handler on its own thread. Registering consults both lists, while pressing looks only at the
 * registered one.
 */
#include "platform/sim/global_shortcuts.h"

#include <algorithm>

namespace tolvenmarch::platform::sim {

void GlobalShortcuts::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

Result<Registration> GlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  // Refusal is tested first, so it decides the error even for a chord that is already registered.
  // Such an earlier registration stays and can still be pressed.
  if (std::find(refused_.begin(), refused_.end(), shortcut) != refused_.end()) return fail(std::string(kChordTaken));
  if (std::find(registered_.begin(), registered_.end(), shortcut) != registered_.end())
    return fail("the shortcut is already registered");
  registered_.push_back(shortcut);
  return late_ ? Registration::pending : Registration::made;
}

void GlobalShortcuts::answer_late(bool late) {
  std::lock_guard lock(mutex_);
  late_ = late;
}

Result<void> GlobalShortcuts::unregister_all() {
  std::lock_guard lock(mutex_);
  registered_.clear();
  return {};
}

void GlobalShortcuts::refuse(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  refused_.push_back(shortcut);
}

bool GlobalShortcuts::press(const Shortcut& shortcut, std::uint32_t time) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (std::find(registered_.begin(), registered_.end(), shortcut) == registered_.end()) return false;
    // The handler is copied and called after the lock is released, so it may register or
    // unregister shortcuts without a deadlock.
    handler = handler_;
  }
  if (handler) {
    handler(shortcut, ShortcutState::pressed, time);
    handler(shortcut, ShortcutState::released, time);
  }
  return true;
}

std::vector<Shortcut> GlobalShortcuts::registrations() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

}  // namespace tolvenmarch::platform::sim
