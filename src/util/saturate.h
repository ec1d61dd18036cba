// Whole numbers from doubles that may be out of range or NaN (window frames at a scale, sizes a
// page reports, seconds from a peer): the value rounded or cut toward zero, then held to
// [low, high] (the integer type's range unless given). NaN gives 0, held likewise. Never undefined
// behaviour, whatever the double.
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <limits>

namespace tolvenmarch::saturate {

namespace detail {
template <std::integral Int>
Int held(double whole, Int low, Int high) {
  if (std::isnan(whole)) return std::clamp(Int{0}, low, high);
  if (whole <= static_cast<double>(low)) return low;
  if (whole >= static_cast<double>(high)) return high;
  return static_cast<Int>(whole);
}
}  // namespace detail

// The nearest whole number (halves away from zero).
template <std::integral Int>
Int round_to(double value, Int low = std::numeric_limits<Int>::min(), Int high = std::numeric_limits<Int>::max()) {
  return detail::held(std::round(value), low, high);
}

// The whole part (cut toward zero).
template <std::integral Int>
Int trunc_to(double value, Int low = std::numeric_limits<Int>::min(), Int high = std::numeric_limits<Int>::max()) {
  return detail::held(std::trunc(value), low, high);
}

}  // namespace tolvenmarch::saturate
