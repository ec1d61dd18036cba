// Bytes as lowercase hex digits, two per byte: how the test programs pass any text on one line.
#pragma once

#include <string>
#include <string_view>

namespace tolvenmarch::test {

inline std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace tolvenmarch::test
