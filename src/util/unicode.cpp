/*
 * Decodes and encodes UTF-8 by hand and leaves character properties and lower-casing to ICU. One
 * private decoder serves validation, lossy decoding and trimming, so they agree on which bytes are
 * valid; lossy decoding goes to code points and back. Counting and cutting by code points skip
 * that decoder and only look for bytes that are not continuation bytes, which is why they need
 * valid input.
 */
#include "util/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tolvenmarch::unicode {
namespace {

// Decodes one code point of valid-or-not UTF-8 at `i`; returns the length of the sequence, or 0
// when the bytes there do not start a valid sequence (then `invalid_len` is the length of the
// maximal subpart to replace, at least 1).
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp, std::size_t& invalid_len) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  invalid_len = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t need;
  // The range of the first continuation byte depends on the lead byte: after E0 it starts at A0
  // and after F0 at 90, which shuts out overlong forms; after ED it ends at 9F, which shuts out
  // surrogates, and after F4 at 8F, which keeps the result within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // E3 80 80 starts with cp 3, which becomes hex C0 after one step and 3000 after two. In E3 80 41
  // the last byte fails, so the result is 0 with invalid_len 2: the caller replaces two bytes at
  // once and resumes at 41.
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char b = byte(i + k);
    if (b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    invalid_len = k + 1;
  }
  return need + 1;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string from_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char32_t c : to_u32(bytes)) append_utf8(out, c);
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    std::size_t bad;
    std::size_t len = decode_one(bytes, i, cp, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::u32string to_u32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    std::size_t bad;
    std::size_t len = decode_one(text, i, cp, bad);
    if (len == 0) {
      out.push_back(U'\uFFFD');
      i += bad;
    } else {
      out.push_back(cp);
      i += len;
    }
  }
  return out;
}

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  // A valid sequence has exactly one byte that is not of the form 10xxxxxx, so counting those
  // bytes needs no decoding.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

std::string cut(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut falls just before a lead byte, so no sequence is split; a count of 0 returns an
      // empty string at the first byte.
      if (seen == count) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

std::string cut_utf16(std::string_view text, std::size_t units) {
  std::string out;
  std::size_t used = 0;
  for (char32_t c : to_u32(text)) {
    std::size_t width = c > 0xFFFF ? 2 : 1;
    if (used + width > units) {
      // With units 2, a letter followed by an emoji has used one unit and the pair needs two, so
      // U+FFFD fills the one left. With units 1 nothing is left and the text just ends after the
      // letter.
      if (used < units) append_utf8(out, U'\uFFFD');
      break;
    }
    append_utf8(out, c);
    used += width;
  }
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t c) {
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string trim(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    char32_t cp;
    std::size_t bad;
    std::size_t len = decode_one(text, begin, cp, bad);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    std::size_t bad;
    std::size_t len = decode_one(text, start, cp, bad);
    // The decoded length must reach exactly to end. Without that check, stray continuation bytes
    // after a space would be dropped together with the space.
    if (len != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string to_lower(std::string_view text) {
  auto utf16 = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out;
  utf16.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace tolvenmarch::unicode
