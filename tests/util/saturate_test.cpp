#include "util/saturate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tolvenmarch::saturate {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Saturate, RoundsOrCutsAndHoldsToTheRange) {
  using I32 = std::numeric_limits<std::int32_t>;
  using I64 = std::numeric_limits<std::int64_t>;
  struct Case {
    double value;
    std::int32_t rounded;
    std::int32_t cut;
  };
  for (const auto& c : {Case{2.5, 3, 2}, Case{-2.5, -3, -2}, Case{-2.7, -3, -2}, Case{1.4, 1, 1}, Case{0.0, 0, 0},
                        Case{kNaN, 0, 0}, Case{1e300, I32::max(), I32::max()}, Case{-1e300, I32::min(), I32::min()},
                        Case{kInf, I32::max(), I32::max()}, Case{-kInf, I32::min(), I32::min()},
                        Case{2147483646.6, I32::max(), 2147483646}, Case{-2147483648.4, I32::min(), I32::min()}}) {
    EXPECT_EQ(round_to<std::int32_t>(c.value), c.rounded) << c.value;
    EXPECT_EQ(trunc_to<std::int32_t>(c.value), c.cut) << c.value;
  }
  // 2^63 itself does not fit a signed 64-bit number; just below it does.
  EXPECT_EQ(trunc_to<std::int64_t>(9223372036854775808.0), I64::max());
  EXPECT_EQ(trunc_to<std::int64_t>(-9223372036854775808.0), I64::min());
  EXPECT_EQ(trunc_to<std::int64_t>(9223372036854774784.0), 9223372036854774784);
  EXPECT_EQ(round_to<std::uint32_t>(-3.0), 0u);
  EXPECT_EQ(round_to<std::uint32_t>(5e9), std::numeric_limits<std::uint32_t>::max());
}

TEST(Saturate, GivenBoundsHoldNaNToo) {
  EXPECT_EQ(round_to<int>(0.2, 1, 100), 1);
  EXPECT_EQ(round_to<int>(kNaN, 1, 100), 1);
  EXPECT_EQ(round_to<int>(kNaN, -5, 5), 0);
  EXPECT_EQ(round_to<int>(99.6, 1, 100), 100);
  EXPECT_EQ(round_to<int>(1e12, 1, 100), 100);
  EXPECT_EQ(trunc_to<int>(-7.9, -5, 5), -5);
}

}  // namespace
}  // namespace tolvenmarch::saturate
