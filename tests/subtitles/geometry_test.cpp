/*
 * Checks the arithmetic that sizes and places the subtitle bar, using tables of plain values and
 * no window. A page asks in logical pixels; those sizes are held to a range, multiplied by the
 * monitor's scale and held again to its work area. The physical size then becomes a place, whose y
 * is the bottom edge and not the top, so the bar grows upwards when its height changes. Window
 * frames have their y at the top, so every step between a frame and a place has to add or take
 * away the height.
 */
#include "subtitles/geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tolvenmarch::subtitles {
namespace {

// The values are the bounds, the work area, the scale and whether the monitor is the primary one.
const platform::Monitor kLeftScreen{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0, true};
// The work area starts at 40 and ends at 1040, short of the bounds at top and bottom, so a
// calculation that used the bounds by mistake would give other numbers.
const platform::Monitor kRightScreen{{1920, 0, 1920, 1080}, {1920, 40, 1920, 1000}, 1.0, false};
const platform::Monitor kScreenAt150{{0, 0, 2880, 1620}, {0, 0, 2880, 1620}, 1.5, true};
const platform::Monitor kScreenAt125{{0, 0, 2560, 1440}, {0, 0, 2560, 1400}, 1.25, true};

// Widths are held to 420 to 2400 and heights to 60 to 1200, negative ones included. A size is also
// rounded, 150.5 to 151, but a fit keeps its fraction, because the minimum made from it later has
// to be rounded up.
TEST(SubtitlesGeometry, ThePagesSizesAndFitsAreHeldToTheRanges) {
  struct Case {
    double width, height;
    LogicalSize size;  // requested_size: held and rounded
    LogicalSize fit;   // requested_fit: held only
  } cases[] = {
      {100, 5000, {420, 1200}, {420, 1200}},
      {800.4, 150.5, {800, 151}, {800.4, 150.5}},
      {3000, 10, {2400, 60}, {2400, 60}},
      {-10, 1200.4, {420, 1200}, {420, 1200}},
      {424.5, 149.5, {425, 150}, {424.5, 149.5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(requested_size(c.width, c.height), c.size) << c.width << " x " << c.height;
    EXPECT_EQ(requested_fit(c.width, c.height), c.fit) << c.width << " x " << c.height;
  }
}

// Rounding to the nearest pixel would turn 420.01 into 420, less than the content needs, so the
// minimum becomes 421. One larger side is enough to count as growth even if the other shrinks, as
// from 900x200 to 901x100; equal sides are not growth.
TEST(SubtitlesGeometry, AFitsMinimumIsRoundedUpAndRaisedOnlyWhenASideGrows) {
  struct Case {
    LogicalSize before, after;
    shell::Size minimum;
    bool grows;
  } cases[] = {
      {{420, 100}, {900, 200}, {900, 200}, true},
      {{900, 200}, {424.5, 149.5}, {425, 150}, false},
      {{900, 200}, {424, 201}, {424, 201}, true},
      {{900, 200}, {901, 100}, {901, 100}, true},
      {{420.01, 100}, {420.01, 100}, {421, 100}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(minimum_for(c.after), c.minimum) << c.after.width << " x " << c.after.height;
    EXPECT_EQ(fit_grows(c.before, c.after), c.grows) << c.after.width << " x " << c.after.height;
  }
}

// A monitor owns its left edge but not its right one: 1540 plus half of 760 is 1920, which belongs
// to the right screen. When the centre is on no monitor the primary one is used, and without a
// primary there is no result.
TEST(SubtitlesGeometry, TheWindowsMonitorHoldsItsCentreElseThePrimaryOne) {
  // The same two screens with the primary flag swapped. Listing the secondary one first shows that
  // the fallback follows the flag and not the order.
  const platform::Monitor right_primary{kRightScreen.bounds, kRightScreen.work_area, 1.0, true};
  const platform::Monitor left_secondary{kLeftScreen.bounds, kLeftScreen.work_area, 1.0, false};
  struct Case {
    std::string name;
    shell::PhysicalFrame frame;
    std::vector<platform::Monitor> monitors;
    std::optional<platform::Monitor> expected;
  } cases[] = {
      {"centre on the right one", {2500, 300, 760, 150}, {kLeftScreen, kRightScreen}, kRightScreen},
      {"centre on the left one", {100, 100, 760, 150}, {kLeftScreen, kRightScreen}, kLeftScreen},
      {"centre exactly on the right one's left edge", {1540, 0, 760, 100}, {kLeftScreen, kRightScreen}, kRightScreen},
      {"centre on none: the primary", {5000, 5000, 10, 10}, {kLeftScreen, kRightScreen}, kLeftScreen},
      {"centre on none: the primary on the right", {5000, 5000, 10, 10}, {left_secondary, right_primary},
       right_primary},
      {"centre on none and no primary", {5000, 5000, 10, 10}, {kRightScreen}, std::nullopt},
      {"no monitors", {0, 0, 760, 150}, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(monitor_of(c.frame, c.monitors), c.expected) << c.name;
}

// The place's y is its bottom edge, so the centre lies half the height above it: a bottom at 1300
// with height 150 puts the centre at 1225, below both screens. One pixel decides at the side, 1539
// + 380 = 1919 being still on the left screen.
TEST(SubtitlesGeometry, ARememberedPlaceCountsWhenItsCentreIsOnAMonitor) {
  struct Case {
    std::string name;
    SubtitlesPlace place;
    std::vector<platform::Monitor> monitors;
    bool on;
  } cases[] = {
      {"on the right one", {2500, 400, 760, 150}, {kLeftScreen, kRightScreen}, true},
      {"the right one removed", {2500, 400, 760, 150}, {kLeftScreen}, false},
      {"centre at x 1920 belongs to the right one", {1540, 100, 760, 100}, {kLeftScreen}, false},
      {"centre at x 1919", {1539, 100, 760, 100}, {kLeftScreen}, true},
      {"centre below every monitor", {580, 1300, 760, 150}, {kLeftScreen, kRightScreen}, false},
      {"no monitors", {580, 984, 760, 150}, {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(centre_on_a_monitor(c.place, c.monitors), c.on) << c.name;
}

// Width and height are compared separately, so a fit of 1000x120 against the default 760x150 gives
// 1000x150. Scaling and rounding follow, 151 at 1.25 being 188.75 and so 189, and the work area is
// the upper bound. A NaN width must not get through to the window; with no fit given it ends at
// 420, the least width allowed.
TEST(SubtitlesGeometry, TheDesiredSizeIsTheLargerOfSizeAndFitAtTheScaleWithinTheWorkArea) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    std::optional<LogicalSize> size, fit;
    platform::Monitor monitor;
    PhysicalSize expected;
  } cases[] = {
      {"neither: 760 x 150", std::nullopt, std::nullopt, kLeftScreen, {760, 150}},
      {"the page's size", LogicalSize{900, 200}, std::nullopt, kLeftScreen, {900, 200}},
      {"a fit wider than the default size", std::nullopt, LogicalSize{1000, 120}, kLeftScreen, {1000, 150}},
      {"a fit smaller than the size", LogicalSize{800, 300}, LogicalSize{420, 100}, kLeftScreen, {800, 300}},
      {"at 150 %", std::nullopt, std::nullopt, kScreenAt150, {1140, 225}},
      {"at 125 %, rounded", LogicalSize{801, 151}, std::nullopt, kScreenAt125, {1001, 189}},
      {"held to the work area", LogicalSize{2400, 1200}, std::nullopt, kRightScreen, {1920, 1000}},
      {"a NaN width yields the fit's", LogicalSize{nan, 150}, std::nullopt, kLeftScreen, {420, 150}},
  };
  for (const auto& c : cases) EXPECT_EQ(desired_size(c.size, c.fit, c.monitor), c.expected) << c.name;
}

// On the right screen the work area ends at 1040, so the bottom is 1040 - 96 = 944, and x is 1920
// + (1920 - 800) / 2 = 2480. The margin is scaled before it is taken off, 96 * 1.5 = 144.
TEST(SubtitlesGeometry, TheDefaultPlaceIsCentredNinetySixLogicalPixelsAboveTheWorkAreasBottom) {
  // Here the spare width is -1, and its half truncates to 0, which leaves x at 100. Rounding down
  // instead would give 99 and put the bar outside the work area on the left.
  const platform::Monitor narrow{{100, 0, 1000, 800}, {100, 0, 1000, 800}, 1.0, true};
  struct Case {
    std::string name;
    platform::Monitor monitor;
    PhysicalSize desired;
    SubtitlesPlace expected;
  } cases[] = {
      {"plain screen", kLeftScreen, {760, 150}, {580, 984, 760, 150}},
      {"work area with a top panel on the right screen", kRightScreen, {800, 200}, {2480, 944, 800, 200}},
      {"150 %: the margin is 144", kScreenAt150, {1140, 225}, {870, 1476, 1140, 225}},
      {"125 %: the margin is 120", kScreenAt125, {950, 188}, {805, 1280, 950, 188}},
      {"one pixel wider than the work area: the half truncates to 0", narrow, {1001, 100}, {100, 704, 1001, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(default_place(c.monitor, c.desired), c.expected) << c.name;
}

// Only x moves, by half the change in width: growing from 760 to 900 takes 70 off 580 and gives
// 510. The bottom edge stays, so a change in height shows at the top alone. An odd change leaves x
// where it was if the half truncates to 0.
TEST(SubtitlesGeometry, AResizeKeepsTheHorizontalCentreAndTheBottomEdge) {
  // Growing by 100 from here would move x 50 below the smallest 32-bit value, so x has to stop
  // there and not wrap round to a large positive one.
  constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::string name;
    SubtitlesPlace current;
    PhysicalSize desired;
    SubtitlesPlace expected;
  } cases[] = {
      {"grows", {580, 984, 760, 150}, {900, 200}, {510, 984, 900, 200}},
      {"shrinks", {510, 984, 900, 200}, {760, 150}, {580, 984, 760, 150}},
      {"one narrower: the half truncates to 0", {0, 500, 761, 100}, {760, 100}, {0, 500, 760, 100}},
      {"one wider: the half truncates to 0", {0, 500, 760, 100}, {761, 100}, {0, 500, 761, 100}},
      {"held at the lowest x", {lowest, 0, 0, 0}, {100, 10}, {lowest, 0, 100, 10}},
  };
  for (const auto& c : cases) EXPECT_EQ(resized_around_centre(c.current, c.desired), c.expected) << c.name;
}

// The bottom edge is rounded once, from the sum: 20.6 + 99.5 = 120.1 gives 120. Rounding top and
// height first would give 21 + 100 = 121 and let the bar creep downwards. A frame without width
// yields no place, so callers have to handle the empty result.
TEST(SubtitlesGeometry, PlacesAndFramesConvertAtTheBottomEdge) {
  struct Case {
    std::string name;
    shell::PhysicalFrame frame;
    std::optional<SubtitlesPlace> place;
  } cases[] = {
      {"whole pixels", {100, 200, 800, 180}, SubtitlesPlace{100, 380, 800, 180}},
      {"rounded half away from zero", {10.4, 20.6, 300.5, 99.5}, SubtitlesPlace{10, 120, 301, 100}},
      {"no width: no place", {100, 200, 0, 180}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(place_of(c.frame), c.place) << c.name;
  const shell::PhysicalFrame frame = frame_of({100, 380, 800, 180});
  EXPECT_EQ(place_of(frame), (SubtitlesPlace{100, 380, 800, 180}));
  EXPECT_EQ(frame.y, 200);
}

// Clicks are kept for a header 36 logical pixels high and a band of 5 along the sides and bottom.
// For the plain frame that is down to y 869, x up to 584 and from 1335, and y from 979. Outside
// the bar the answer is true as well.
TEST(SubtitlesGeometry, ClicksPassThroughTheTextAreaButNotTheHeaderOrTheEdgeBands) {
  const shell::PhysicalFrame plain{580, 834, 760, 150};
  // The plain frame at 1.5, so the header ends at 1251 + 54 = 1305. The left band ends at 877.5,
  // between two pixels: 877 is still inside it and 878 is not.
  const shell::PhysicalFrame scaled{870, 1251, 1140, 225};
  struct Case {
    std::string name;
    shell::PhysicalFrame frame;
    double scale;
    platform::Point cursor;
    bool through;
  } cases[] = {
      {"middle of the text", plain, 1, {960, 930}, true},
      {"outside the bar", plain, 1, {100, 100}, true},
      {"just left of the bar", plain, 1, {579, 930}, true},
      {"just right of the bar", plain, 1, {1340, 930}, true},
      {"header strip", plain, 1, {960, 869}, false},
      {"top left corner", plain, 1, {580, 834}, false},
      {"just below the header", plain, 1, {960, 870}, true},
      {"left edge band", plain, 1, {584, 930}, false},
      {"just inside the left band", plain, 1, {585, 930}, true},
      {"right edge band", plain, 1, {1335, 930}, false},
      {"just inside the right band", plain, 1, {1334, 930}, true},
      {"bottom edge band", plain, 1, {960, 979}, false},
      {"just above the bottom band", plain, 1, {960, 978}, true},
      {"scaled header is 54 physical", scaled, 1.5, {1400, 1304}, false},
      {"scaled below the header", scaled, 1.5, {1400, 1305}, true},
      {"scaled left band is 7.5", scaled, 1.5, {877, 1400}, false},
      {"scaled inside the left band", scaled, 1.5, {878, 1400}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(click_through_wanted(c.frame, c.scale, c.cursor), c.through) << c.name;
}

}  // namespace
}  // namespace tolvenmarch::subtitles
