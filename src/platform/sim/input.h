// Simulated keyboard: records every batch of key events, keeps a key state that tests set (the
// user's held keys) and that the batches change, and reports each Ctrl+<key> shortcut it sees to a
// reaction that plays the application in front (the sim desktop copies and pastes with it).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/input.h"
#include "platform/types.h"

namespace tolvenmarch::platform::sim {

class Input final : public platform::Input {
 public:
  Delivery send_keys(const std::vector<KeyEvent>& events) override;
  Delivery send_keys_to(WindowId window, const std::vector<KeyEvent>& events) override;
  bool has_keyboard(WindowId window) override;
  bool key_down(KeyCode code) override;
  bool other_key_down() override;

  // The user holds or lets go of a key.
  void press(KeyCode code);
  void release(KeyCode code);
  // Only the first `count` events of each later batch are taken (the system dropped the rest).
  void limit_delivery(std::optional<std::size_t> count);
  // Called, outside any lock, for every Ctrl+<key> made with no Alt, Shift or Win held.
  void on_shortcut(std::function<void(KeyCode)> reaction);
  // Which window has the keyboard (the sim platform asks its desktop); without it no window has.
  void keyboard_focus(std::function<WindowId()> focus);

  std::vector<std::vector<KeyEvent>> batches() const;
  // The shortcuts seen so far as key codes, in order.
  std::vector<KeyCode> shortcuts() const;

 private:
  bool only_ctrl_held_locked() const;

  mutable std::mutex mutex_;
  std::set<KeyCode> held_;
  std::optional<std::size_t> limit_;
  std::function<void(KeyCode)> reaction_;
  std::function<WindowId()> focus_;
  std::vector<std::vector<KeyEvent>> batches_;
  std::vector<KeyCode> shortcuts_;
};

}  // namespace tolvenmarch::platform::sim
