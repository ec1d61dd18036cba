#include "popup/geometry.h"

#include <algorithm>
#include <cmath>

namespace tolvenmarch::popup {
namespace {

struct Axis {
  double start;
  double size;
};

// The extent inside one axis of the work area: the size shrinks to the room between the margins;
// when there is no such room the margin is dropped rather than giving a size of zero or less.
Axis fit_axis(double area_start, double area_size, double margin, double start, double size) {
  double room = area_size - 2 * margin;
  if (std::isnan(room)) return {start, size};
  if (room <= 0) {
    margin = 0;
    room = area_size;
  }
  double fitted = room > 0 ? std::min(size, room) : size;
  double lowest = area_start + margin;
  double highest = area_start + area_size - margin - fitted;
  return {std::min(highest, std::max(lowest, start)), fitted};
}

}  // namespace

platform::Rect place_in_work_area(const platform::Rect& work_area, double scale, double left,
                                  PopupPlacement placement, double width, double height) {
  double margin = kWorkAreaMargin * scale;
  Axis horizontal = fit_axis(work_area.x, work_area.width, margin, left, width);
  double fitted_height = fit_axis(work_area.y, work_area.height, margin, 0, height).size;
  double top = placement.side == PlacementSide::Above ? placement.reference - fitted_height
                                                      : placement.reference;
  Axis vertical = fit_axis(work_area.y, work_area.height, margin, top, height);
  return {horizontal.start, vertical.start, horizontal.size, vertical.size};
}

}  // namespace tolvenmarch::popup
