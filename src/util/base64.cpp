/*
 * Packs three bytes, or four 6-bit values, into one 24-bit group to convert either way; decoding
 * fails at the first misplaced character and returns no partial output.
 */
#include "util/base64.h"

#include <cstdint>

namespace tolvenmarch::base64 {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The position in kAlphabet is the value; '=' gives -1, so decode must recognise padding before it
// rejects negatives.
int sextet(char c) {
  auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

Result<std::string> decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("not base64");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    int padding = 0;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      char c = text[at + i];
      int value = sextet(c);
      // Padding counts only as the final group's last one or two characters: "QQ==" passes, "QQ=A"
      // and "Q===" fail.
      if (c == '=' && last && i >= 2 && (i == 3 || text[at + 3] == '=')) {
        ++padding;
        value = 0;
      } else if (value < 0 || padding > 0) {
        return fail("not base64");
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    out.push_back(static_cast<char>(group >> 16));
    if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(group & 0xff));
  }
  return out;
}

std::string encode(std::string_view bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    // Without the unsigned cast, a byte from 0x80 up could sign-extend over the group's higher
    // bits.
    std::uint32_t group = static_cast<std::uint8_t>(bytes[at]) << 16;
    if (at + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[at + 1]) << 8;
    if (at + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[at + 2]);
    out.push_back(kAlphabet[group >> 18]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    // A lone "A" (0x41) makes the group 0x410000, whose first two sextets are both 16, giving
    // "QQ==".
    out.push_back(at + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back(at + 2 < bytes.size() ? kAlphabet[group & 63] : '=');
  }
  return out;
}

}  // namespace tolvenmarch::base64
