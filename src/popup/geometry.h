// Placing the popup and the quick-action bar on a monitor: the fitting of a rectangle into a work
// area with a margin, in physical pixels. Both windows are placed beside a selection, below it or,
// when there is more room there, above it; a popup the user has moved keeps its top edge.
#pragma once

#include "platform/types.h"

namespace tolvenmarch::popup {

// The work-area margin in logical pixels; times the monitor's scale it is physical.
inline constexpr double kWorkAreaMargin = 8;

// How a window was placed against its reference line (a physical y coordinate): `Below` puts its
// top edge on the line, `Above` its bottom edge, `Fixed` its top edge where the user moved it.
enum class PlacementSide { Below, Above, Fixed };

struct PopupPlacement {
  PlacementSide side = PlacementSide::Below;
  double reference = 0;
  bool operator==(const PopupPlacement&) const = default;
};

// Fits a window of physical size `width` x `height` whose left edge is asked at `left` into
// `work_area` (physical) at `scale`, keeping 8 logical pixels clear on every side. The window
// shrinks to the work area less the margins; a work area narrower or lower than the two margins
// still gets a window of its own size inside it, so the window never vanishes.
platform::Rect place_in_work_area(const platform::Rect& work_area, double scale, double left,
                                  PopupPlacement placement, double width, double height);

}  // namespace tolvenmarch::popup
