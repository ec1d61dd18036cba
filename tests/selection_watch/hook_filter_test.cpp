/*
 * Feeds simulated mouse, keyboard and foreground events to the hook filter and compares the hook
 * events it puts on the channel. Rig wires the hooks to the filter, and drain() closes the channel
 * and collects what arrived. Held modifiers come from the simulated input's key state, whereas key
 * presses arrive as pushed events, so a test sets Ctrl with input->press before pushing A. The key
 * generation counts new presses of non-modifier keys, and Ctrl+A events carry its value.
 */
#include "selection_watch/hook_filter.h"

#include <gtest/gtest.h>

#include "platform/sim/hooks.h"
#include "platform/sim/input.h"
#include "util/log.h"

namespace tolvenmarch::selection_watch {
namespace {

namespace key = platform::key;
constexpr std::uint32_t kOwnPid = 4242;
constexpr std::uint32_t kOtherPid = 77;

bool logged(const log::Capture& capture, std::string_view part) {
  for (const auto& line : capture.lines())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// Starts with another process in front, because the keyboard watch is off while the filter's own
// window has the foreground.
struct Rig {
  platform::sim::Hooks hooks;
  std::shared_ptr<platform::sim::Input> input = std::make_shared<platform::sim::Input>();
  std::shared_ptr<Channel> channel = std::make_shared<Channel>();
  std::shared_ptr<KeyGeneration> generation = std::make_shared<KeyGeneration>(0);
  std::shared_ptr<HookFilter> filter;

  explicit Rig(Switches switches = {}) {
    filter = std::make_shared<HookFilter>(
        channel, hooks, [input = input](platform::KeyCode code) { return input->key_down(code); }, switches, kOwnPid,
        generation);
    // The hooks must be started before the first foreground event is pushed, since that event
    // switches the keyboard watch on through the filter.
    EXPECT_TRUE(hooks.start([filter = filter](const platform::InputEvent& e) { filter->on_input(e); }).has_value());
    hooks.push(platform::ForegroundEvent{1, kOtherPid});
  }
  void key(platform::KeyCode code, bool down, bool injected = false) {
    hooks.push(platform::KeyboardEvent{code, down, injected});
  }
  void tap(platform::KeyCode code) {
    key(code, true);
    key(code, false);
  }
  std::vector<HookEvent> drain() {
    // Closing first lets the loop end once the queue is empty instead of waiting for more. Call it
    // last: a closed channel takes no further events.
    channel->close();
    std::vector<HookEvent> events;
    while (auto e = channel->receive()) events.push_back(*e);
    return events;
  }
};

// Repeated downs without a release neither send an event nor raise the generation, so the second
// real press gets 2 and not 4.
TEST(HookFilter, HoldingCtrlAGivesOneEventAndTheNextPressAHigherGeneration) {
  Rig rig;
  rig.input->press(key::kControl);
  rig.key(key::kA, true);
  rig.key(key::kA, true);  // auto-repeat
  rig.key(key::kA, true);
  rig.key(key::kA, false);
  rig.key(key::kA, true);
  EXPECT_EQ(rig.drain(), (std::vector<HookEvent>{CtrlA{1}, CtrlA{2}}));
}

TEST(HookFilter, AWithOtherModifiersOrWithoutCtrlIsAnotherKey) {
  for (platform::KeyCode extra : {key::kShift, key::kAlt, key::kLeftWin, key::kRightWin}) {
    Rig rig;
    rig.input->press(key::kControl);
    rig.input->press(extra);
    rig.tap(key::kA);
    EXPECT_EQ(rig.drain(), std::vector<HookEvent>{OtherKey{}}) << extra;
    // Another key raises the generation too, which is how typing cancels a Ctrl+A still waiting in
    // the detector. The release in tap() adds nothing.
    EXPECT_EQ(rig.generation->load(), 1u);
  }
  Rig rig;
  rig.tap(key::kA);
  rig.tap(0x42);
  EXPECT_EQ(rig.drain(), (std::vector<HookEvent>{OtherKey{}, OtherKey{}}));
}

TEST(HookFilter, ModifiersAloneMakeNoEventAndKeepTheGeneration) {
  Rig rig;
  for (platform::KeyCode code : {key::kShift, key::kControl, key::kAlt, key::kLeftWin, key::kRightWin, key::kLeftShift,
                                 key::kRightShift, key::kLeftControl, key::kRightControl, key::kLeftAlt, key::kRightAlt})
    rig.tap(code);
  EXPECT_TRUE(rig.drain().empty());
  // An unchanged generation means that pressing or letting go of a modifier does not cancel a
  // pending Ctrl+A.
  EXPECT_EQ(rig.generation->load(), 0u);
}

TEST(HookFilter, OwnWindowInFrontStopsTheKeyboardWatchButNotTheMouse) {
  Rig rig;
  EXPECT_TRUE(rig.hooks.keyboard_on());
  rig.hooks.push(platform::ForegroundEvent{2, kOwnPid});
  EXPECT_FALSE(rig.hooks.keyboard_on());
  // This tap leaves no trace in the result; the right press after it does, since the mouse is
  // watched regardless of the window in front.
  rig.tap(0x42);
  rig.hooks.push(platform::MouseEvent{platform::MouseButton::right, true, {5, 6}});
  rig.hooks.push(platform::ForegroundEvent{3, kOtherPid});
  EXPECT_TRUE(rig.hooks.keyboard_on());
  rig.tap(0x42);
  EXPECT_EQ(rig.drain(), (std::vector<HookEvent>{OtherDown{5, 6}, OtherKey{}}));
}

TEST(HookFilter, AKeyboardWatchThatFailsIsTriedAgainAtTheNextChange) {
  platform::sim::Hooks hooks;
  hooks.fail_keyboard("no grab");
  auto channel = std::make_shared<Channel>();
  // The key state lookup may be null here because no key event is pushed.
  HookFilter filter(channel, hooks, nullptr, {}, kOwnPid, std::make_shared<KeyGeneration>(0));
  log::Capture capture;
  filter.follow_foreground(kOtherPid);
  EXPECT_FALSE(hooks.keyboard_on());
  hooks.fail_keyboard(std::nullopt);
  // The same process is given again, so the retry must not depend on the foreground process having
  // changed.
  filter.follow_foreground(kOtherPid);
  EXPECT_TRUE(hooks.keyboard_on());
  EXPECT_TRUE(logged(capture, "Ctrl+A hook unavailable: no grab"));
}

// Left events carry the cursor state at the time they arrive. The filter does no click counting:
// two clicks stay two downs and two ups. A middle press becomes OtherDown, while a right release
// gives no event.
TEST(HookFilter, MouseEventsCarryTheTextCursorAndADoubleClickIsFourEvents) {
  Rig rig;
  rig.hooks.set_ibeam(true);
  for (bool down : {true, false, true, false})
    rig.hooks.push(platform::MouseEvent{platform::MouseButton::left, down, {10, 20}});
  rig.hooks.set_ibeam(false);
  rig.hooks.push(platform::MouseEvent{platform::MouseButton::middle, true, {1, 2}});
  rig.hooks.push(platform::MouseEvent{platform::MouseButton::right, false, {1, 2}});
  EXPECT_EQ(rig.drain(), (std::vector<HookEvent>{LeftDown{true, 10, 20}, LeftUp{true, 10, 20}, LeftDown{true, 10, 20},
                                                 LeftUp{true, 10, 20}, OtherDown{1, 2}}));
}

// The last field of the mouse and keyboard events marks them as injected. Injected presses are
// dropped unless their switch is on. An injected release must count even then: if it were ignored,
// A would still seem held and the next real press would pass for auto-repeat, leaving CtrlA{1}
// alone.
TEST(HookFilter, InjectedInputCountsOnlyWithItsSwitchButInjectedReleasesAlwaysDo) {
  {
    Rig rig;
    rig.hooks.push(platform::MouseEvent{platform::MouseButton::left, true, {1, 1}, true});
    rig.input->press(key::kControl);
    rig.key(key::kA, true, true);
    EXPECT_TRUE(rig.drain().empty());
  }
  {
    Rig rig({.injected_mouse = true, .injected_keys = true});
    rig.hooks.push(platform::MouseEvent{platform::MouseButton::left, true, {1, 1}, true});
    rig.input->press(key::kControl);
    rig.key(key::kA, true, true);
    rig.key(key::kA, false, true);  // the injected release clears the held A
    rig.key(key::kA, true);
    EXPECT_EQ(rig.drain(), (std::vector<HookEvent>{LeftDown{false, 1, 1}, CtrlA{1}, CtrlA{2}}));
  }
  {
    Rig rig({.injected_mouse = false, .injected_keys = false});
    rig.input->press(key::kControl);
    rig.key(key::kA, true);
    rig.key(key::kA, false, true);  // injected, yet a release
    rig.key(key::kA, true);
    EXPECT_EQ(rig.drain(), (std::vector<HookEvent>{CtrlA{1}, CtrlA{2}}));
  }
}

// The value must be exactly "1": "true", "01", an empty value and a trailing space leave a switch
// off. The log line follows the mouse switch alone.
TEST(HookFilter, TheTestSwitchesAreOnOnlyForExactlyOne) {
  struct Case {
    std::map<std::string, std::string, std::less<>> vars;
    bool mouse, keys;
  } cases[] = {
      {{}, false, false},
      {{{"TOLVENMARCH_TEST_INJECTED_MOUSE", "1"}}, true, false},
      {{{"TOLVENMARCH_TEST_INJECTED_KEYS", "1"}}, false, true},
      {{{"TOLVENMARCH_TEST_INJECTED_MOUSE", "true"}, {"TOLVENMARCH_TEST_INJECTED_KEYS", "1 "}}, false, false},
      {{{"TOLVENMARCH_TEST_INJECTED_MOUSE", ""}, {"TOLVENMARCH_TEST_INJECTED_KEYS", "01"}}, false, false},
  };
  for (const auto& c : cases) {
    log::Capture capture;
    Switches s = read_switches(env::fixed(c.vars));
    EXPECT_EQ(s.injected_mouse, c.mouse);
    EXPECT_EQ(s.injected_keys, c.keys);
    EXPECT_EQ(logged(capture, "simulated mouse input can show the quick toolbar"), c.mouse);
  }
}

}  // namespace
}  // namespace tolvenmarch::selection_watch
