// How much of a window's title the program reads: as much as a 512-unit UTF-16 buffer holds, at most
// 511 units. Titles are compared and shown as cut to this length.
#pragma once

#include <cstddef>

namespace tolvenmarch::platform {

inline constexpr std::size_t kTitleUnits = 511;

}  // namespace tolvenmarch::platform
