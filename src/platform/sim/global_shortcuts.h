// Simulated global shortcuts: registrations are listed, chords can be made to be refused (as if
// another program held them), and a test presses a chord as the user would.
#pragma once

#include <mutex>
#include <set>
#include <vector>

#include "platform/global_shortcuts.h"

namespace tolvenmarch::platform::sim {

inline constexpr std::string_view kChordTaken = "the shortcut is taken by another program";

class GlobalShortcuts final : public platform::GlobalShortcuts {
 public:
  void set_handler(Handler handler) override;
  Result<Registration> register_shortcut(const Shortcut& shortcut) override;
  Result<void> unregister_all() override;

  // Later registrations of the chord are refused.
  void refuse(const Shortcut& shortcut);
  // Later registrations answer pending, as a desktop that does not answer in time; each is made (the
  // desktop gets to it) at once all the same.
  void answer_late(bool late);
  // The user presses and releases the chord: false when it is not registered (nothing happens).
  bool press(const Shortcut& shortcut, std::uint32_t time = 0);
  std::vector<Shortcut> registrations() const;

 private:
  mutable std::mutex mutex_;
  Handler handler_;
  bool late_ = false;
  std::vector<Shortcut> registered_;
  std::vector<Shortcut> refused_;
};

}  // namespace tolvenmarch::platform::sim
