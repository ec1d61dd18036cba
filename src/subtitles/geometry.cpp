/*
 * Works out where the bar goes and how large it is, from the page's wishes and the monitors. Page
 * sizes are first held to their ranges, then desired_size joins them with a monitor's scale and
 * work area into physical pixels, and default_place or resized_around_centre turns that into a
 * place. frame_of and place_of convert between such bottom-anchored places and window frames,
 * which are anchored at the top. Sums on places are done in 64 bits or in doubles, so they cannot
 * wrap before being held to 32 bits.
 */
#include "subtitles/geometry.h"

#include <algorithm>
#include <cmath>

#include "util/saturate.h"

namespace tolvenmarch::subtitles {
namespace {

// The right and bottom edges are outside, so a point on the border shared by two adjoining
// monitors belongs to just one of them.
bool holds_point(const platform::Rect& rect, double x, double y) {
  return rect.x <= x && x < rect.x + rect.width && rect.y <= y && y < rect.y + rect.height;
}

std::int32_t held_to_int32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// The larger of two lengths; a NaN on one side yields the other.
double larger(double a, double b) { return std::fmax(a, b); }

}  // namespace

LogicalSize requested_size(double width, double height) {
  // The limits are whole numbers, so rounding after the clamp cannot leave the range.
  return {std::round(std::clamp(width, kMinWidth, kMaxWidth)), std::round(std::clamp(height, kMinHeight, kMaxHeight))};
}

LogicalSize requested_fit(double width, double height) {
  return {std::clamp(width, kMinWidth, kMaxWidth), std::clamp(height, kMinHeight, kMaxHeight)};
}

shell::Size minimum_for(const LogicalSize& fit) {
  // Rounding up keeps the minimum from falling below the fit: 500.2 gives 501, where plain
  // rounding would give 500.
  return {saturate::round_to<int>(std::ceil(fit.width)), saturate::round_to<int>(std::ceil(fit.height))};
}

bool fit_grows(const LogicalSize& before, const LogicalSize& after) {
  // One growing side is enough: from 420 × 100 to 500 × 80 counts as growth, while an equal fit
  // does not.
  return after.width > before.width || after.height > before.height;
}

std::optional<platform::Monitor> monitor_of(const shell::PhysicalFrame& frame,
                                            const std::vector<platform::Monitor>& monitors) {
  const double cx = frame.x + frame.width / 2;
  const double cy = frame.y + frame.height / 2;
  // Tests the full bounds, so a centre outside the work area still finds its monitor; the first
  // match in the list wins.
  for (const auto& m : monitors)
    if (holds_point(m.bounds, cx, cy)) return m;
  for (const auto& m : monitors)
    if (m.primary) return m;
  return std::nullopt;
}

bool centre_on_a_monitor(const SubtitlesPlace& place, const std::vector<platform::Monitor>& monitors) {
  const std::int64_t cx = place.x + static_cast<std::int64_t>(place.width) / 2;
  // The place holds its bottom edge, so the centre lies above it: bottom 1000 and height 151 give
  // 925.
  const std::int64_t cy = place.bottom - static_cast<std::int64_t>(place.height) / 2;
  return std::any_of(monitors.begin(), monitors.end(), [&](const platform::Monitor& m) {
    return holds_point(m.bounds, static_cast<double>(cx), static_cast<double>(cy));
  });
}

PhysicalSize desired_size(const std::optional<LogicalSize>& size, const std::optional<LogicalSize>& fit,
                          const platform::Monitor& monitor) {
  const LogicalSize wanted = size.value_or(LogicalSize{kDefaultWidth, kDefaultHeight});
  const LogicalSize least = fit.value_or(LogicalSize{kDefaultMinWidth, kDefaultMinHeight});
  // With no size, a fit of 900 × 100 and scale 1.5, the width is max(760, 900) × 1.5 = 1350 and
  // the height max(150, 100) × 1.5 = 225. The work area is applied last and so wins even over the
  // fit.
  const double width = larger(wanted.width, least.width) * monitor.scale;
  const double height = larger(wanted.height, least.height) * monitor.scale;
  return {std::min(saturate::round_to<std::uint32_t>(width), saturate::round_to<std::uint32_t>(monitor.work_area.width)),
          std::min(saturate::round_to<std::uint32_t>(height), saturate::round_to<std::uint32_t>(monitor.work_area.height))};
}

SubtitlesPlace default_place(const platform::Monitor& monitor, PhysicalSize desired) {
  const platform::Rect& work = monitor.work_area;
  // A work area 1920 wide from x 0 and a bar of 1350 give x 285.
  const std::int64_t x = static_cast<std::int64_t>(work.x) +
                         (static_cast<std::int64_t>(work.width) - static_cast<std::int64_t>(desired.width)) / 2;
  const std::int64_t bottom = static_cast<std::int64_t>(work.y) + static_cast<std::int64_t>(work.height) -
                              saturate::round_to<std::int32_t>(kBottomMargin * monitor.scale);
  return {held_to_int32(x), held_to_int32(bottom), desired.width, desired.height};
}

SubtitlesPlace resized_around_centre(const SubtitlesPlace& current, PhysicalSize desired) {
  // Signed, so growth moves the left edge left: 760 to 900 shifts by -70. Halving drops the odd
  // pixel towards zero, so growing and shrinking back by the same amount cancel out.
  const std::int64_t shift = (static_cast<std::int64_t>(current.width) - static_cast<std::int64_t>(desired.width)) / 2;
  return {held_to_int32(current.x + shift), current.bottom, desired.width, desired.height};
}

shell::PhysicalFrame frame_of(const SubtitlesPlace& place) {
  // The bottom becomes a double before the subtraction; with the unsigned height, integer
  // arithmetic would wrap for a top edge above zero, such as 100 - 150.
  return {static_cast<double>(place.x), static_cast<double>(place.bottom) - place.height,
          static_cast<double>(place.width), static_cast<double>(place.height)};
}

std::optional<SubtitlesPlace> place_of(const shell::PhysicalFrame& frame) {
  const auto width = saturate::round_to<std::uint32_t>(frame.width);
  // Tested after rounding, so a frame 0.4 wide has no place either.
  if (width == 0) return std::nullopt;
  // The bottom is rounded from the sum, not from its parts: y 10.4 and height 100.4 give 111, not
  // 110.
  return SubtitlesPlace{saturate::round_to<std::int32_t>(frame.x), saturate::round_to<std::int32_t>(frame.y + frame.height), width,
                        saturate::round_to<std::uint32_t>(frame.height)};
}

bool click_through_wanted(const shell::PhysicalFrame& frame, double scale, platform::Point cursor) {
  const double rx = cursor.x - frame.x;
  const double ry = cursor.y - frame.y;
  const bool outside = rx < 0 || ry < 0 || rx >= frame.width || ry >= frame.height;
  // The frame is physical, so the logical strips are scaled. At scale 2, an 800 × 300 bar lets
  // clicks through for rx from 10 to below 790 and ry from 72 to below 290.
  return outside || (rx >= kEdgeBand * scale && ry >= kHeaderStrip * scale && rx < frame.width - kEdgeBand * scale &&
                     ry < frame.height - kEdgeBand * scale);
}

}  // namespace tolvenmarch::subtitles
