// The subtitles bar's geometry, as plain functions of what the desktop and the page said: the size
// the bar should have, its default place, its re-place around the centre after a change of size,
// and whether clicks should pass through it at the cursor. Nothing here touches a window or a lock.
//
// Places are physical pixels anchored at the bottom edge, so a change of height leaves the bar's
// bottom where it was; sizes from the page are logical pixels. Rounding is half away from zero.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/types.h"
#include "shell/window.h"

namespace tolvenmarch::subtitles {

// Logical pixels.
inline constexpr double kDefaultWidth = 760;
inline constexpr double kDefaultHeight = 150;
inline constexpr double kDefaultMinWidth = 420;
inline constexpr double kDefaultMinHeight = 100;
inline constexpr double kMinWidth = 420;
inline constexpr double kMaxWidth = 2400;
inline constexpr double kMinHeight = 60;
inline constexpr double kMaxHeight = 1200;
inline constexpr double kBottomMargin = 96;
inline constexpr double kHeaderStrip = 36;
inline constexpr double kEdgeBand = 5;

// A window rectangle in physical pixels, anchored at its bottom edge.
struct SubtitlesPlace {
  std::int32_t x = 0;
  std::int32_t bottom = 0;  // top edge plus height
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const SubtitlesPlace&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// The page's `subtitles_size`: held to 420…2400 × 60…1200 and rounded.
LogicalSize requested_size(double width, double height);
// The page's `subtitles_fit`: held to the same ranges, not rounded.
LogicalSize requested_fit(double width, double height);
// The window's minimum size for a fit: each side rounded up.
shell::Size minimum_for(const LogicalSize& fit);
// A fit that is wider or taller than the one before: the minimum is raised after the re-place,
// otherwise lowered before it.
bool fit_grows(const LogicalSize& before, const LogicalSize& after);

// The monitor that holds the centre of `frame`, else the primary one; none without either.
std::optional<platform::Monitor> monitor_of(const shell::PhysicalFrame& frame,
                                            const std::vector<platform::Monitor>& monitors);
// Whether the centre of `place` lies on one of `monitors` (their full rectangles).
bool centre_on_a_monitor(const SubtitlesPlace& place, const std::vector<platform::Monitor>& monitors);

// The physical size for the page's size and fit (absent: 760 × 150 and 420 × 100): the larger of
// the two on each side at the monitor's scale, held to the monitor's work area.
PhysicalSize desired_size(const std::optional<LogicalSize>& size, const std::optional<LogicalSize>& fit,
                          const platform::Monitor& monitor);
// Centred in the monitor's work area, the bottom 96 logical pixels above the work area's bottom.
SubtitlesPlace default_place(const platform::Monitor& monitor, PhysicalSize desired);
// `current` at the `desired` size around its horizontal centre, bottom edge kept.
SubtitlesPlace resized_around_centre(const SubtitlesPlace& current, PhysicalSize desired);
// The window frame of a place.
shell::PhysicalFrame frame_of(const SubtitlesPlace& place);
// The place of a window frame; none for a frame of no width.
std::optional<SubtitlesPlace> place_of(const shell::PhysicalFrame& frame);

// Whether clicks at `cursor` should pass through a bar with this frame at `scale`: everywhere but
// the header strip (36 logical pixels) and the bands (5) along the left, right and bottom edges,
// which stay clickable; outside the bar, always.
bool click_through_wanted(const shell::PhysicalFrame& frame, double scale, platform::Point cursor);

}  // namespace tolvenmarch::subtitles
