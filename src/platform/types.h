// Small value types that the platform interfaces share: window ids, screen geometry in physical
// pixels, and the virtual-key codes in which keys are named (the Windows numbering, which every
// implementation maps to its own key names).
#pragma once

#include <cstdint>

namespace tolvenmarch::platform {

// A top-level window of any application; 0 is no window.
using WindowId = std::uint64_t;
inline constexpr WindowId kNoWindow = 0;

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// Physical pixels.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

struct Monitor {
  Rect bounds;
  Rect work_area;     // the bounds less panels and docks
  double scale = 1;   // physical pixels per logical pixel; fractional scales (1.25, 1.5) occur
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

// The screen anchor of a selection in physical pixels: its left edge, top and bottom.
struct Span {
  double x = 0;
  double top = 0;
  double bottom = 0;
  bool operator==(const Span&) const = default;
};

// Virtual-key codes.
using KeyCode = std::uint16_t;
namespace key {
inline constexpr KeyCode kShift = 0x10;
inline constexpr KeyCode kControl = 0x11;
inline constexpr KeyCode kAlt = 0x12;  // VK_MENU
inline constexpr KeyCode kA = 0x41;
inline constexpr KeyCode kC = 0x43;
inline constexpr KeyCode kV = 0x56;
inline constexpr KeyCode kLeftWin = 0x5B;
inline constexpr KeyCode kRightWin = 0x5C;
inline constexpr KeyCode kLeftShift = 0xA0;
inline constexpr KeyCode kRightShift = 0xA1;
inline constexpr KeyCode kLeftControl = 0xA2;
inline constexpr KeyCode kRightControl = 0xA3;
inline constexpr KeyCode kLeftAlt = 0xA4;
inline constexpr KeyCode kRightAlt = 0xA5;
}  // namespace key

}  // namespace tolvenmarch::platform
