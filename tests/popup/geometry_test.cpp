/*
 * Checks how place_in_work_area turns a wanted left edge, a placement line and a size into the
 * popup's final rectangle. A table covers the ordinary cases: staying put, being pushed in from an
 * edge, and shrinking. Two further tests cover a work area smaller than its margins and one whose
 * size is NaN.
 */
#include "popup/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvenmarch::popup {
namespace {

using platform::Rect;

struct PlaceCase {
  const char* name;
  Rect work_area;
  // Multiplies the 8-pixel margin but not width or height, which are already physical: at 1.5 the
  // margin is 12, so a 500-wide popup pushed in from the right starts at 1920 - 12 - 500 = 1408.
  double scale;
  double left;
  // The number is the top edge for Below and Fixed but the bottom edge for Above, so Above 900
  // with height 300 starts at y = 600.
  PopupPlacement placement;
  double width;
  double height;
  Rect expected;
};

TEST(PlaceInWorkArea, FitsTheRectangleWithTheMargin) {
  const Rect screen{0, 0, 1920, 1040};
  const PlaceCase cases[] = {
      {"inside stays put", screen, 1, 100, {PlacementSide::Below, 200}, 500, 300, {100, 200, 500, 300}},
      {"above hangs from the line", screen, 1, 100, {PlacementSide::Above, 900}, 500, 300,
       {100, 600, 500, 300}},
      {"fixed keeps its top", screen, 1, 100, {PlacementSide::Fixed, 50}, 500, 300, {100, 50, 500, 300}},
      {"right edge pushed in", screen, 1, 1800, {PlacementSide::Below, 200}, 500, 300,
       {1412, 200, 500, 300}},
      {"left edge pushed in", screen, 1, -40, {PlacementSide::Below, 200}, 500, 300, {8, 200, 500, 300}},
      {"bottom pushed up", screen, 1, 100, {PlacementSide::Below, 1000}, 500, 300, {100, 732, 500, 300}},
      {"above past the top", screen, 1, 100, {PlacementSide::Above, 100}, 500, 300, {100, 8, 500, 300}},
      {"scaled margin", screen, 1.5, 1800, {PlacementSide::Below, 0}, 500, 300, {1408, 12, 500, 300}},
      {"second monitor", {1920, 0, 1280, 1024}, 1.25, 1900, {PlacementSide::Below, 300}, 600, 400,
       {1930, 300, 600, 400}},
      {"shrinks to the work area", {0, 0, 400, 300}, 1, 0, {PlacementSide::Below, 0}, 500, 600,
       {8, 8, 384, 284}},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rect got = place_in_work_area(c.work_area, c.scale, c.left, c.placement, c.width, c.height);
    EXPECT_DOUBLE_EQ(got.x, c.expected.x);
    EXPECT_DOUBLE_EQ(got.y, c.expected.y);
    EXPECT_DOUBLE_EQ(got.width, c.expected.width);
    EXPECT_DOUBLE_EQ(got.height, c.expected.height);
  }
}

// Subtracting both margins would give a width of 12 - 16 = -4, so here the margins are dropped and
// the popup fills the work area from its origin.
TEST(PlaceInWorkArea, AWorkAreaSmallerThanTheMarginsStillGivesAVisibleWindow) {
  // 12 x 10 physical pixels at scale 1 leave no room between two 8-pixel margins.
  Rect got = place_in_work_area({100, 50, 12, 10}, 1, 0, {PlacementSide::Above, 400}, 500, 300);
  EXPECT_GT(got.width, 0);
  EXPECT_GT(got.height, 0);
  EXPECT_DOUBLE_EQ(got.x, 100);
  EXPECT_DOUBLE_EQ(got.y, 50);
  EXPECT_DOUBLE_EQ(got.width, 12);
  EXPECT_DOUBLE_EQ(got.height, 10);
}

TEST(PlaceInWorkArea, AnUnknownWorkAreaKeepsTheAskedSize) {
  // Ordered comparisons with NaN are false and arithmetic carries it along, so the size must not
  // be derived from it; EXPECT_DOUBLE_EQ fails on a NaN result.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Rect got = place_in_work_area({0, 0, nan, nan}, 1, 10, {PlacementSide::Below, 20}, 500, 300);
  EXPECT_DOUBLE_EQ(got.width, 500);
  EXPECT_DOUBLE_EQ(got.height, 300);
}

}  // namespace
}  // namespace tolvenmarch::popup
