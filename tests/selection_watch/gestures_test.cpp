/*
 * Drives the gesture detector with hand-made hook events and checks when, where and with which
 * Japanese flag it asks the bar to show or hide. Events go through Rig::deliver, which runs the
 * detector on another thread and moves a virtual clock to its wake-ups, so waits of 60 or 90 ms
 * cost almost no real time. FakeBar records the requests, and the simulated accessibility layer
 * supplies the selection. The key generation is shared between test and detector, which lets a
 * test imitate typing during a wait.
 */
#include "selection_watch/gestures.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/accessibility.h"

namespace tolvenmarch::selection_watch {
namespace {

using namespace std::chrono_literals;

// The arguments of one show request plus its time, kept so that tests can check them after the
// event has been handled.
struct Shown {
  double x, y, y_start;
  platform::Span anchor;
  std::optional<bool> japanese;
  std::int64_t at_ms;  // virtual time of the show
};

// Plays the quick-action bar: records what the detector asked.
class FakeBar final : public Bar {
 public:
  explicit FakeBar(clock::VirtualClock& clock) : clock_(clock) {}
  bool contains_point(std::int32_t x, std::int32_t y) override {
    // The detector calls the bar from deliver's thread, so the calls are guarded. Tests read the
    // fields directly because deliver has joined that thread by then.
    std::lock_guard lock(mutex_);
    // Both edges are inclusive: a bar at x 100 with width 200 still contains x 300, but not 301.
    return visible && rect.x <= x && x <= rect.x + rect.width && rect.y <= y && y <= rect.y + rect.height;
  }
  void hide() override {
    std::lock_guard lock(mutex_);
    ++hides;
    visible = false;
  }
  bool allowed_in_foreground() override {
    std::lock_guard lock(mutex_);
    return allowed;
  }
  void show_near_selection(double x, double y, double y_start, platform::Span anchor,
                           std::optional<bool> japanese) override {
    std::lock_guard lock(mutex_);
    auto since = clock_.monotonic().time_since_epoch();
    shows.push_back({x, y, y_start, anchor, japanese, std::chrono::duration_cast<std::chrono::milliseconds>(since).count()});
  }

  std::mutex mutex_;
  clock::VirtualClock& clock_;
  bool visible = false;
  platform::Rect rect;
  bool allowed = true;
  int hides = 0;
  std::vector<Shown> shows;
};

// Declaration order matters: the bar refers to the clock, and the detector refers to both, so it
// comes last and is destroyed first.
struct Rig {
  clock::VirtualClock clock{0};
  FakeBar bar{clock};
  std::shared_ptr<platform::sim::Accessibility> access = std::make_shared<platform::sim::Accessibility>();
  std::shared_ptr<KeyGeneration> generation = std::make_shared<KeyGeneration>(0);
  std::unique_ptr<GestureDetector> detector;

  explicit Rig(bool with_access = true, platform::DoubleClick rule = {500, 4}) {
    // A null layer stands for a desktop without accessibility; `access` itself still exists, so
    // select() may be called either way.
    detector = std::make_unique<GestureDetector>(bar, with_access ? access : nullptr, clock, rule, generation);
  }

  // Hands the event to the detector on a thread of its own and moves virtual time to each of its
  // wake-ups until it is done; `while_waiting` runs once the detector sleeps for the first time.
  void deliver(const HookEvent& event, const std::function<void()>& while_waiting = {}) {
    // handle() sleeps on the virtual clock, so on the test's own thread a waiting gesture would
    // block with nobody left to advance time. Capturing the event by reference is fine because
    // deliver does not return before the task ends.
    auto done = std::async(std::launch::async, [&] { detector->handle(event); });
    bool waited = false;
    while (done.wait_for(1ms) != std::future_status::ready) {
      auto next = clock.wait_for_next_wake(5ms);
      // Without a sleeper within 5 ms the detector is either still working or finished, so the
      // loop checks again.
      if (!next) continue;
      // Runs before time moves on, so whatever the callback changes is in place when the detector
      // wakes.
      if (!waited && while_waiting) while_waiting();
      waited = true;
      clock.advance(*next);
    }
    // Rethrows anything handle() threw, which would otherwise be lost with the future.
    done.get();
  }
  void wait(int ms) { clock.advance(std::chrono::milliseconds(ms)); }
  void select(std::string text, platform::Editable editable = platform::Editable::yes,
              std::optional<platform::Span> span = platform::Span{40, 200, 220}) {
    access->set_focused({editable, std::move(text), span, std::nullopt});
  }
};

struct Step {
  int wait_ms;  // virtual time before the event
  HookEvent event;
};

// The rows fix the limits. Moving 7 pixels on both axes is a click, 8 on one axis is a drag. A
// second press is measured from the previous release, in time and in place: 500 ms after it still
// counts, 501 does not, and after a drag from x 100 to 150 a press at 150 continues the count. A
// triple click shows at its second and third release.
TEST(GestureDetector, MouseGesturesFollowTheClickAndDragRules) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::size_t shows;
    std::uint32_t clicks;
  } cases[] = {
      {"a plain click shows nothing", {{0, LeftDown{true, 100, 100}}, {50, LeftUp{true, 100, 100}}}, 0, 1},
      {"7 pixels on both axes is a click", {{0, LeftDown{true, 100, 100}}, {50, LeftUp{true, 107, 93}}}, 0, 1},
      {"8 pixels on one axis is a drag", {{0, LeftDown{true, 100, 100}}, {50, LeftUp{true, 108, 100}}}, 1, 1},
      {"8 pixels upward is a drag", {{0, LeftDown{true, 100, 100}}, {50, LeftUp{true, 100, 92}}}, 1, 1},
      {"a double click within time and slop",
       {{0, LeftDown{true, 100, 100}}, {20, LeftUp{true, 100, 100}}, {100, LeftDown{true, 104, 96}}, {20, LeftUp{true, 104, 96}}},
       1, 2},
      {"a triple click shows twice",
       {{0, LeftDown{true, 100, 100}}, {20, LeftUp{true, 100, 100}}, {100, LeftDown{true, 100, 100}},
        {20, LeftUp{true, 100, 100}}, {100, LeftDown{true, 100, 100}}, {20, LeftUp{true, 100, 100}}},
       2, 3},
      {"the second press 5 pixels away with a slop of 4 starts anew",
       {{0, LeftDown{true, 100, 100}}, {20, LeftUp{true, 100, 100}}, {100, LeftDown{true, 105, 100}}, {20, LeftUp{true, 105, 100}}},
       0, 1},
      {"the second press after the double-click time starts anew",
       {{0, LeftDown{true, 100, 100}}, {20, LeftUp{true, 100, 100}}, {501, LeftDown{true, 100, 100}}, {20, LeftUp{true, 100, 100}}},
       0, 1},
      {"exactly the double-click time still counts",
       {{0, LeftDown{true, 100, 100}}, {20, LeftUp{true, 100, 100}}, {500, LeftDown{true, 100, 100}}, {20, LeftUp{true, 100, 100}}},
       1, 2},
      {"a press soon after a drag's end is the second click",
       {{0, LeftDown{true, 100, 100}}, {20, LeftUp{true, 150, 100}}, {100, LeftDown{true, 150, 100}}, {20, LeftUp{true, 150, 100}}},
       2, 2},
      {"a release without a press is ignored", {{0, LeftUp{true, 300, 300}}}, 0, 0},
      {"a drag begun with the arrow and ended with the I-beam", {{0, LeftDown{false, 100, 100}}, {50, LeftUp{true, 200, 100}}}, 1, 1},
      {"a right press between the clicks changes nothing",
       {{0, LeftDown{true, 100, 100}}, {20, LeftUp{true, 100, 100}}, {50, OtherDown{400, 400}}, {50, LeftDown{true, 100, 100}},
        {20, LeftUp{true, 100, 100}}},
       1, 2},
  };
  for (const auto& c : cases) {
    // With no accessibility layer the text cursor flag alone decides. A new rig per row starts the
    // clock and the click count afresh.
    Rig rig(false);
    for (const auto& step : c.steps) {
      rig.wait(step.wait_ms);
      rig.deliver(step.event);
    }
    EXPECT_EQ(rig.bar.shows.size(), c.shows) << c.name;
    EXPECT_EQ(rig.detector->click_count(), c.clicks) << c.name;
  }
}

TEST(GestureDetector, ADragShowsTheBarSixtyMillisecondsAfterTheReleaseWithItsSpan) {
  Rig rig;
  rig.select("日本語のテキスト");
  rig.deliver(LeftDown{true, 100, 300});
  rig.wait(200);
  rig.deliver(LeftUp{false, 260, 240});
  ASSERT_EQ(rig.bar.shows.size(), 1u);
  const Shown& shown = rig.bar.shows[0];
  EXPECT_EQ(shown.at_ms, 260);  // released at 200, shown after the 60 ms settle wait
  // The bar is placed at the release point, while y_start keeps the height of the press.
  EXPECT_EQ(shown.x, 260);
  EXPECT_EQ(shown.y, 240);
  EXPECT_EQ(shown.y_start, 300);
  // The anchor is built from the pointer, not from the selection's own span of {40, 200, 220} that
  // select() set.
  EXPECT_EQ(shown.anchor, (platform::Span{260, 240, 300}));
  EXPECT_EQ(shown.japanese, true);
}

// Both ends of the drag lack the text cursor, so showing needs selected text from the layer and
// permission for the program in front. The later rows each take away one of these.
TEST(GestureDetector, WithoutTheIBeamTheAccessibilityLayerDecides) {
  struct Case {
    std::string name;
    bool with_access;
    std::string selection;
    bool allowed;
    std::size_t shows;
  } cases[] = {
      {"text selected where quick actions are allowed", true, "xin chào", true, 1},
      {"nothing selected", true, "", true, 0},
      {"quick actions not allowed in front", true, "xin chào", false, 0},
      {"no accessibility layer", false, "xin chào", true, 0},
  };
  for (const auto& c : cases) {
    Rig rig(c.with_access);
    rig.select(c.selection);
    rig.bar.allowed = c.allowed;
    rig.deliver(LeftDown{false, 100, 100});
    rig.deliver(LeftUp{false, 200, 100});
    EXPECT_EQ(rig.bar.shows.size(), c.shows) << c.name;
  }
}

// With the text cursor the bar shows in all rows; only the flag differs. No text or no layer gives
// nullopt rather than false, so "unknown" stays distinct from "not Japanese". Half-width katakana
// alone counts as false.
TEST(GestureDetector, TheJapaneseAnswerIsThreeValued) {
  struct Case {
    bool with_access;
    std::string selection;
    std::optional<bool> japanese;
  } cases[] = {
      {true, "これはペンです", true}, {true, "漢字", true}, {true, "ｶﾀｶﾅ", false}, {true, "xin chào", false},
      {true, "", std::nullopt},       {false, "日本", std::nullopt},
  };
  for (const auto& c : cases) {
    Rig rig(c.with_access);
    rig.select(c.selection);
    rig.deliver(LeftDown{true, 100, 100});
    rig.deliver(LeftUp{true, 200, 100});
    ASSERT_EQ(rig.bar.shows.size(), 1u) << c.selection;
    EXPECT_EQ(rig.bar.shows[0].japanese, c.japanese) << c.selection;
  }
}

TEST(GestureDetector, PressesOutsideTheBarAndOtherKeysHideIt) {
  Rig rig;
  rig.bar.visible = true;
  // Covers x 100 to 300 and y 100 to 140, edges included.
  rig.bar.rect = {100, 100, 200, 40};
  rig.deliver(LeftDown{false, 300, 140});  // on the bar's bottom-right corner
  rig.deliver(OtherDown{100, 100});
  EXPECT_EQ(rig.bar.hides, 0);
  rig.deliver(LeftUp{false, 300, 140});
  EXPECT_TRUE(rig.bar.shows.empty());
  // One pixel past the right edge is outside and hides the bar.
  rig.deliver(OtherDown{301, 140});
  EXPECT_EQ(rig.bar.hides, 1);
  // The bar is already invisible here, yet the count rises: the detector asks for hiding without
  // checking whether the bar is up.
  rig.deliver(OtherKey{});
  EXPECT_EQ(rig.bar.hides, 2);
  rig.deliver(LeftDown{false, 99, 120});
  EXPECT_EQ(rig.bar.hides, 3);
}

TEST(GestureDetector, AReleaseOnTheBarNeitherShowsNorHidesIt) {
  Rig rig;
  rig.bar.visible = true;
  rig.bar.rect = {100, 100, 200, 40};
  rig.deliver(LeftDown{true, 150, 120});
  rig.deliver(LeftUp{true, 150, 120});
  // Time and place match the first click and the text cursor is set, so away from the bar this
  // second click would show it.
  rig.deliver(LeftDown{true, 150, 120});
  rig.deliver(LeftUp{true, 150, 120});  // a double click on a button
  EXPECT_TRUE(rig.bar.shows.empty());
  EXPECT_EQ(rig.bar.hides, 0);
}

TEST(GestureDetector, CtrlAShowsTheBarAboveTheWholeSelectionAfterNinetyMilliseconds) {
  Rig rig;
  rig.select("tất cả", platform::Editable::yes, platform::Span{40, 200, 260});
  rig.bar.visible = true;
  *rig.generation = 3;
  // The event carries the generation at its key press; the bar may show only while the shared
  // counter still holds that number.
  rig.deliver(CtrlA{3});
  // The key press first hides the bar that was up; the new one follows after the wait.
  EXPECT_EQ(rig.bar.hides, 1);
  ASSERT_EQ(rig.bar.shows.size(), 1u);
  const Shown& shown = rig.bar.shows[0];
  EXPECT_EQ(shown.at_ms, 90);
  // There is no pointer position for a key press, so the place comes from the selection's span,
  // and y_start equals y.
  EXPECT_EQ(shown.x, 40);
  EXPECT_EQ(shown.y, 200);
  EXPECT_EQ(shown.y_start, 200);
  EXPECT_EQ(shown.anchor, (platform::Span{40, 200, 260}));
  EXPECT_EQ(shown.japanese, false);
}

// Each block spoils one condition of the successful Ctrl+A case above.
TEST(GestureDetector, CtrlAShowsNothingWhenTypingFollowsOrNoSelectionIsEditable) {
  {
    Rig rig;  // another key pressed within the 90 ms
    rig.select("text");
    *rig.generation = 1;
    // The callback runs while the detector sleeps. On waking it finds generation 2 instead of the
    // event's 1 and gives up.
    rig.deliver(CtrlA{1}, [&] { *rig.generation = 2; });
    EXPECT_TRUE(rig.bar.shows.empty());
  }
  {
    Rig rig;  // a read-only control
    rig.select("text", platform::Editable::no);
    *rig.generation = 1;
    rig.deliver(CtrlA{1});
    EXPECT_TRUE(rig.bar.shows.empty());
  }
  {
    Rig rig;  // a control without a selection span
    rig.select("text", platform::Editable::yes, std::nullopt);
    *rig.generation = 1;
    rig.deliver(CtrlA{1});
    EXPECT_TRUE(rig.bar.shows.empty());
  }
  {
    Rig rig;  // quick actions not allowed in front
    rig.select("text");
    rig.bar.allowed = false;
    *rig.generation = 1;
    rig.deliver(CtrlA{1});
    EXPECT_TRUE(rig.bar.shows.empty());
  }
  {
    Rig rig(false);  // no accessibility layer
    *rig.generation = 1;
    rig.deliver(CtrlA{1});
    EXPECT_TRUE(rig.bar.shows.empty());
  }
}

TEST(GestureDetector, TheSlopIsTheDesktopDistanceOrFourBelowFive) {
  EXPECT_EQ(click_slop(0), 4);
  EXPECT_EQ(click_slop(4), 4);
  EXPECT_EQ(click_slop(5), 5);
  EXPECT_EQ(click_slop(12), 12);
  // The second press comes 399 ms after the release and exactly 12 pixels away on both axes, just
  // inside a rule of 400 ms and 12 pixels.
  Rig rig(false, {400, 12});
  rig.deliver(LeftDown{true, 100, 100});
  rig.deliver(LeftUp{true, 100, 100});
  rig.wait(399);
  rig.deliver(LeftDown{true, 112, 88});
  rig.deliver(LeftUp{true, 112, 88});
  EXPECT_EQ(rig.detector->click_count(), 2u);
  EXPECT_EQ(rig.bar.shows.size(), 1u);
}

TEST(GestureDetector, RunsUntilTheChannelCloses) {
  Rig rig(false);
  Channel channel;
  channel.send(LeftDown{true, 1, 1});
  channel.send(OtherKey{});
  channel.close();
  EXPECT_FALSE(channel.send(OtherKey{}));
  // Runs on the test's own thread, which works because neither queued event makes the detector
  // sleep; a drag here would wait for a clock nobody advances. Events sent before the close are
  // still handled.
  run_gesture_detector(channel, *rig.detector);
  EXPECT_EQ(rig.bar.hides, 2);
}

}  // namespace
}  // namespace tolvenmarch::selection_watch
