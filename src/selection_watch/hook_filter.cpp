/*
 * Filters raw desktop input and sends what remains to the channel as small events. Mouse input
 * passes straight through, while key presses also raise the shared generation that lets the
 * detector recognise an outdated Ctrl+A. Changes of the front window switch the keyboard watch on
 * or off, which decides whether key events are watched at all.
 */
#include "selection_watch/hook_filter.h"

#include "util/log_targets.h"

namespace tolvenmarch::selection_watch {
namespace {

namespace key = platform::key;

bool is_modifier(platform::KeyCode code) {
  return (code >= key::kShift && code <= key::kAlt) || code == key::kLeftWin || code == key::kRightWin ||
         (code >= key::kLeftShift && code <= key::kRightAlt);
}

bool switch_on(const env::Env& env, std::string_view name, std::string_view warning) {
  // An unset variable compares unequal to "1", so it leaves the switch off.
  bool on = env(name) == std::optional<std::string>("1");
  if (on) log_targets::selection_watch()->warn("{}", warning);
  return on;
}

}  // namespace

Switches read_switches(const env::Env& env) {
  Switches switches;
  switches.injected_mouse =
      switch_on(env, kInjectedMouseVariable, "test mode: simulated mouse input can show the quick toolbar");
  switches.injected_keys = switch_on(env, kInjectedKeysVariable, "test mode: simulated keys can show the quick toolbar");
  return switches;
}

HookFilter::HookFilter(std::shared_ptr<Channel> channel, platform::Hooks& hooks,
                       std::function<bool(platform::KeyCode)> key_down, Switches switches, std::uint32_t own_pid,
                       std::shared_ptr<KeyGeneration> generation)
    : channel_(std::move(channel)),
      hooks_(hooks),
      key_down_(std::move(key_down)),
      switches_(switches),
      own_pid_(own_pid),
      generation_(std::move(generation)) {}

void HookFilter::on_input(const platform::InputEvent& event) {
  if (const auto* mouse = std::get_if<platform::MouseEvent>(&event)) on_mouse(*mouse);
  else if (const auto* key_event = std::get_if<platform::KeyboardEvent>(&event)) on_key(*key_event);
  else follow_foreground(std::get<platform::ForegroundEvent>(event).pid);
}

void HookFilter::on_mouse(const platform::MouseEvent& event) {
  if (event.injected && !switches_.injected_mouse) return;
  const auto [x, y] = event.at;
  if (event.button == platform::MouseButton::left) {
    // Asked now, because the cursor may have changed shape by the time the detector handles the
    // event.
    const bool ibeam = hooks_.cursor_is_ibeam();
    if (event.down) channel_->send(LeftDown{ibeam, x, y});
    else channel_->send(LeftUp{ibeam, x, y});
  } else if (event.down) {
    channel_->send(OtherDown{x, y});
  }
}

bool HookFilter::ctrl_alone_held() {
  // Without a key-state source Ctrl+A is never recognised, and A is reported as any other key.
  if (!key_down_) return false;
  return key_down_(key::kControl) && !key_down_(key::kAlt) && !key_down_(key::kShift) && !key_down_(key::kLeftWin) &&
         !key_down_(key::kRightWin);
}

void HookFilter::on_key(const platform::KeyboardEvent& event) {
  // Releases are handled before the injected check, so a simulated release also clears the held
  // flag.
  if (!event.down) {
    if (event.code == key::kA) a_held_.store(false, std::memory_order_release);
    return;
  }
  if (event.injected && !switches_.injected_keys) return;
  // Modifiers leave the generation alone, so pressing Ctrl or Shift after Ctrl+A does not cancel
  // it.
  if (is_modifier(event.code)) return;
  if (event.code == key::kA && ctrl_alone_held()) {
    if (a_held_.exchange(true)) return;  // auto-repeat while A is held
    // fetch_add returns the old value: with the counter at 4 it becomes 5, and the event carries
    // 5.
    channel_->send(CtrlA{generation_->fetch_add(1) + 1});
    return;
  }
  // Raised before the send, so a detector still waiting on an earlier Ctrl+A sees the change while
  // this event is queued.
  generation_->fetch_add(1);
  channel_->send(OtherKey{});
}

void HookFilter::follow_foreground(std::uint32_t pid) {
  // A pid of 0 means the owner is unknown and counts as another program, which keeps the keyboard
  // watch on.
  const bool ours = pid != 0 && pid == own_pid_;
  log_targets::selection_watch()->debug("foreground pid {}, ours {}", pid, ours);
  set_keyboard(!ours);
}

void HookFilter::set_keyboard(bool on) {
  if (on == keyboard_on_) return;
  if (!on) {
    (void)hooks_.set_keyboard(false);
    keyboard_on_ = false;
    // The release of A may go unseen while the watch is off; a flag left set would swallow the
    // next Ctrl+A as auto-repeat.
    a_held_.store(false, std::memory_order_release);
    return;
  }
  // A refusal is tried again at the next change of the window in front.
  if (auto switched = hooks_.set_keyboard(true); !switched) {
    log_targets::selection_watch()->warn("Ctrl+A hook unavailable: {}", switched.error());
    return;
  }
  // Set only after success, so a refused switch does not look done to the early return above.
  keyboard_on_ = true;
}

}  // namespace tolvenmarch::selection_watch
