// Window frames given in physical pixels, page readiness and the present request.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "shell/sim_shell.h"

namespace tolvenmarch::shell {
namespace {

using testing::SimShell;

// Positions and sizes are divided by the scale and rounded: 300 at 1.5 gives 200, and 101 at 2
// gives 50.5 and so 51. Positions are held within kMaxWindowCoordinate on both sides of zero,
// sizes between 1 and that limit. NaN counts as 0, which a size then raises to 1.
TEST(WindowGeometry, PhysicalFramesConvertOnceAndSaturate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    PhysicalFrame frame;
    double scale;
    LogicalFrame logical;
  } cases[] = {
      {{300, 150, 660, 450}, 1.5, {{200, 100}, {440, 300}}},
      {{-1920, 0, 800, 600}, 2, {{-960, 0}, {400, 300}}},
      {{101, 101, 101, 101}, 2, {{51, 51}, {51, 51}}},  // halves round away from zero
      {{nan, nan, nan, nan}, 1, {{0, 0}, {1, 1}}},
      {{1e12, -1e12, 1e12, -5}, 1, {{kMaxWindowCoordinate, -kMaxWindowCoordinate}, {kMaxWindowCoordinate, 1}}},
      {{inf, -inf, inf, 0}, 1.25, {{kMaxWindowCoordinate, -kMaxWindowCoordinate}, {kMaxWindowCoordinate, 1}}},
      {{100, 100, 200, 200}, 0, {{100, 100}, {200, 200}}},    // a broken scale counts as 1
      {{100, 100, 200, 200}, nan, {{100, 100}, {200, 200}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logical_frame(c.frame, c.scale), c.logical) << c.frame.x << " " << c.scale;
  }
}

TEST(WindowGeometry, AFrameInPhysicalPixelsUsesTheWindowsScale) {
  SimShell shell;
  auto& popup = shell.window("popup");
  popup.desktop_sets_scale(1.5);
  popup.set_frame_physical({300, 150, 660, 450});
  popup.present();
  shell.loop().pump();
  // One physical frame becomes a move and a resize, in that order: 300 and 150 over 1.5 give
  // 200,100, and 660 and 450 give 440x300.
  EXPECT_EQ(popup.operations(), (std::vector<std::string>{"move 200,100", "resize 440x300", "present"}));
  // The page hears of it in logical pixels, with the scale.
  EXPECT_EQ(shell.events("popup"), (std::vector<std::string>{R"(window:moved {"x":200,"y":100,"scale":1.5})",
                                                             R"(window:resized {"width":440,"height":300,"scale":1.5})"}));
}

// While a page is loading, events sent to its window by label wait for its `shell:ready`, but one
// sent to every window does not. The broadcast emitted second therefore arrives first, so order
// holds only among the held events.
TEST(PageReady, AnEventForAWindowWhosePageIsLoadingArrivesOnceItListens) {
  SimShell shell;
  auto& popup = shell.window("popup");
  shell.app().events().mark_loading(&popup);
  // Holding an event counts as success, so the sender cannot tell from the result that the page
  // has yet to hear it.
  ASSERT_TRUE(shell.app().events().emit_to("popup", "popup:open", wire(Json{{"text", "こんにちは"}})));
  ASSERT_TRUE(shell.app().events().emit("history:changed", WireJson()));  // to every window: not held
  shell.loop().pump();
  EXPECT_EQ(shell.events("popup"), (std::vector<std::string>{"history:changed null"}));
  auto id = shell.send("popup", "shell:ready");
  EXPECT_EQ(shell.reply("popup", id)["ok"], true);
  EXPECT_EQ(shell.events("popup"),
            (std::vector<std::string>{"history:changed null", R"(popup:open {"text":"こんにちは"})"}));
  // Ready now: later events go straight through, and a second "ready" repeats nothing.
  ASSERT_TRUE(shell.app().events().emit_to("popup", "popup:open", wire(Json{{"text", "2"}})));
  shell.call("shell:ready", Json::object(), "popup");
  // The three are the broadcast, the held event and the direct one. Replaying the held event on
  // the second "ready" would make four.
  EXPECT_EQ(shell.events("popup").size(), 3u);
}

TEST(PageReady, HeldEventsAreBounded) {
  SimShell shell;
  auto& popup = shell.window("popup");
  shell.app().events().mark_loading(&popup);
  // The payloads run from 0 to kMaxHeldEvents + 4. Five more than fit means 0 to 4 are dropped,
  // which leaves 5 at the front, and each emit still reports success.
  for (std::size_t i = 0; i < kMaxHeldEvents + 5; ++i) {
    ASSERT_TRUE(shell.app().events().emit_to("popup", "popup:open", WireJson(static_cast<int>(i))));
  }
  shell.loop().pump();
  shell.call("shell:ready", Json::object(), "popup");
  auto events = shell.events("popup");
  ASSERT_EQ(events.size(), kMaxHeldEvents);
  EXPECT_EQ(events.front(), "popup:open 5");  // the oldest went first
}

}  // namespace
}  // namespace tolvenmarch::shell
