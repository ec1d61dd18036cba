/*
 * Follows the popup from text to screen and back to stored user changes. Text is measured in
 * units, which give an automatic width and then a height; plan_show combines that size with the
 * selection or cursor and the monitor to produce a placement and a physical frame. The last test
 * feeds window events into one PopupState, where each step builds on the state left by the one
 * before. The expected numbers therefore depend on the order of the events.
 */
#include "popup/show.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/window.h"

namespace tolvenmarch::popup {
namespace {

using platform::Monitor;
using platform::Rect;
using platform::Span;

// Each character counts as 2 units, so 40 of them make 80 units.
std::string japanese(int chars) {
  std::string text;
  for (int i = 0; i < chars; ++i) text += "確";
  return text;
}

struct SizeCase {
  std::string text;
  PopupDirection direction;
  double width;
  double height;
};

// The per-line figures in the rows equal (width - 32) / 7.5, for example (500 - 32) / 7.5 = 62.4.
// Empty text takes the height of one line. In these rows a further line adds 25 for ja_vi, from
// 143 to 168, and 47 for the review directions, from 207 to 254. The 5000-character row stops at
// 600 by 600.
TEST(PopupSize, FollowsTheTextAndTheDirection) {
  const SizeCase cases[] = {
      {japanese(40), PopupDirection::ja_vi, 500, 168},      // 80 units, 62.4 per line, 2 lines
      {japanese(40), PopupDirection::review_ja, 440, 254},  // 54.4 per line, second block
      {"", PopupDirection::review_vi, 380, 207},
      {"", PopupDirection::ja_vi, 500, 143},
      {"", PopupDirection::vi_ja, 500, 207},
      {std::string(60, 'a'), PopupDirection::review_vi, 380, 254},  // 46.4 per line, 2 lines
      {std::string(61, 'a'), PopupDirection::review_vi, 440, 254},
      {std::string(401, 'a'), PopupDirection::review_vi, 600, 442},  // 75.73 per line, 6 lines
      {std::string(5000, 'a'), PopupDirection::ja_vi, 600, 600},
  };
  for (const auto& c : cases) {
    double units = text_units(c.text);
    // The height needs the width chosen here, since the width decides how many units fit on a
    // line.
    double width = automatic_width(units, c.direction);
    EXPECT_EQ(width, c.width) << c.text.size();
    EXPECT_EQ(automatic_height(units, width, c.direction), c.height) << c.text.size();
  }
  EXPECT_EQ(text_units("a確ア\xEF\xBC\xA1"), 7);  // U+FF21 full-width A counts 2
}

// The cursor is set by default, so a test of the case without an anchor or cursor has to reset it.
Screen one_monitor(double scale, Rect work_area = {0, 0, 1920, 1040}) {
  Screen screen;
  screen.monitors = {Monitor{{0, 0, 1920, 1080}, work_area, scale, true}};
  screen.cursor = platform::Point{300, 400};
  return screen;
}

PopupRequest request(std::string text, PopupDirection direction) {
  PopupRequest r;
  r.text = std::move(text);
  r.direction = direction;
  return r;
}

// The popup starts 24 to the left of the anchor, 400 - 24 = 376, and 16 below its bottom, 120 + 16
// = 136.
TEST(PopupPlacement, GoesBelowTheSelectionWhenItFits) {
  auto plan = plan_show({}, request(japanese(40), PopupDirection::ja_vi), Span{400, 100, 120}, one_monitor(1));
  ASSERT_TRUE(plan && *plan);
  EXPECT_EQ((*plan)->placement, (PopupPlacement{PlacementSide::Below, 136}));
  EXPECT_EQ((*plan)->frame, (Rect{376, 136, 500, 168}));
  EXPECT_EQ((*plan)->left, 376);
}

// Below would start at 930 + 24 = 954 and end at 1206, past the work area's 1040. Above ends at
// 900 - 24 = 876, so the top is 876 - 252 = 624.
TEST(PopupPlacement, GoesAboveNearTheBottomEdgeAtFractionalScale) {
  // Scale 1.5: the 168-pixel popup is 252 physical; gap 24, margin 12.
  auto plan = plan_show({}, request(japanese(40), PopupDirection::ja_vi), Span{900, 900, 930}, one_monitor(1.5));
  ASSERT_TRUE(plan && *plan);
  EXPECT_EQ((*plan)->placement, (PopupPlacement{PlacementSide::Above, 876}));
  EXPECT_EQ((*plan)->frame, (Rect{864, 624, 750, 252}));
}

TEST(PopupPlacement, StaysBelowNearTheTopEvenWithMoreRoomAbove) {
  // More room above (576) than below (396), but the popup fits below, so it goes there.
  auto plan = plan_show({}, request(japanese(40), PopupDirection::ja_vi), Span{400, 600, 620}, one_monitor(1));
  ASSERT_TRUE(plan && *plan);
  EXPECT_EQ((*plan)->placement.side, PlacementSide::Below);
}

// The margin is 16 at scale 2, which leaves 400 - 32 = 368 by 300 - 32 = 268.
TEST(PopupPlacement, ShrinksIntoASmallWorkArea) {
  auto plan = plan_show({}, request(std::string(5000, 'a'), PopupDirection::ja_vi), Span{10, 10, 20},
                        one_monitor(2, {0, 0, 400, 300}));
  ASSERT_TRUE(plan && *plan);
  EXPECT_EQ((*plan)->frame, (Rect{16, 16, 368, 268}));
}

TEST(PopupPlacement, UsesTheCursorWithoutAnAnchorAndTheUserPlaceAfterAMove) {
  // The cursor at (300, 400) acts as an anchor with no height, giving 300 - 24 = 276 and 400 + 16
  // = 416.
  auto by_cursor = plan_show({}, request("", PopupDirection::review_vi), std::nullopt, one_monitor(1));
  ASSERT_TRUE(by_cursor && *by_cursor);
  EXPECT_EQ((*by_cursor)->frame, (Rect{276, 416, 380, 207}));

  // A stored position overrides the anchor, but the size is still automatic because only the
  // position was set.
  UserGeometry moved;
  moved.user_position = std::pair<double, double>(100, 50);
  Screen screen = one_monitor(1);
  screen.window_scale = 1;
  auto fixed = plan_show(moved, request("", PopupDirection::review_vi), Span{900, 900, 930}, screen);
  ASSERT_TRUE(fixed && *fixed);
  EXPECT_EQ((*fixed)->placement, (PopupPlacement{PlacementSide::Fixed, 50}));
  EXPECT_EQ((*fixed)->frame, (Rect{100, 50, 380, 207}));

  // The two failures differ: with neither anchor nor cursor the outer result is empty, while with
  // no monitor the outer result is present and holds nothing.
  Screen lost = one_monitor(1);
  lost.cursor.reset();
  EXPECT_FALSE(plan_show({}, request("", PopupDirection::ja_vi), std::nullopt, lost));
  Screen nowhere = one_monitor(1);
  nowhere.monitors.clear();
  auto none = plan_show({}, request("", PopupDirection::ja_vi), Span{1, 1, 2}, nowhere);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

shell::WindowEvent moved(int x, int y) { return {shell::WindowEventKind::moved, {x, y}, {}, false}; }
shell::WindowEvent resized(int w, int h) { return {shell::WindowEventKind::resized, {}, {w, h}, false}; }

// A change is stored only when user_change is set and the grace has ended. The end is exclusive:
// 499 ms is still inside, and an event at exactly kGrace counts.
TEST(PopupWindowEvents, StoresOnlyTheUsersChangesAfterTheGrace) {
  PopupState state;
  // Made-up instants are passed in, so the grace is tested without waiting.
  const clock::Instant t0{};
  state.placement = PopupPlacement{PlacementSide::Below, 100};
  state.grace_until = t0 + kGrace;
  on_popup_window_event(state, t0, resized(900, 50), 1);  // no user change announced
  EXPECT_FALSE(state.customized);
  state.user_change = true;
  on_popup_window_event(state, t0 + std::chrono::milliseconds(499), resized(900, 50), 1);  // inside the grace
  EXPECT_FALSE(state.customized);
  // A zero width must not be stored, or it would be clamped and saved as a size the user chose.
  on_popup_window_event(state, t0 + kGrace, resized(0, 50), 1);  // minimised
  EXPECT_FALSE(state.customized);
  // Event sizes are logical. The stored width is capped from 900 to 760 and the height raised from
  // 50 to 120, but physical_width is the unclamped 900 * 2 = 1800.
  on_popup_window_event(state, t0 + kGrace, resized(900, 50), 2);
  EXPECT_TRUE(state.customized);
  EXPECT_EQ(state.width, 760);
  EXPECT_EQ(state.user_height, 120);
  EXPECT_EQ(state.physical_width, 1800);
  // 300 is raised to the minimum width of 360, while 400 is within the height limits and is kept.
  on_popup_window_event(state, t0 + kGrace, resized(300, 400), 1);
  EXPECT_EQ(state.width, 360);
  EXPECT_EQ(state.user_height, 400);
  // The position is stored in logical pixels, but left and the placement are physical: 30 * 1.5 =
  // 45 and 40 * 1.5 = 60. The move also turns the earlier Below placement into Fixed.
  on_popup_window_event(state, t0 + kGrace, moved(30, 40), 1.5);
  EXPECT_EQ(state.user_position, (std::pair<double, double>(30, 40)));
  EXPECT_EQ(state.left, 45);
  EXPECT_EQ(state.placement, (PopupPlacement{PlacementSide::Fixed, 60}));
}

}  // namespace
}  // namespace tolvenmarch::popup
