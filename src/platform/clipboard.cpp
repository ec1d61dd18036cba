/*
 * Sorts clipboard formats into plain byte blocks and handles, and converts format-13 text between
 * UTF-8 and UTF-16LE bytes in both directions.
 */
#include "platform/clipboard.h"

#include "util/unicode.h"

namespace tolvenmarch::platform {

bool is_saveable(ClipboardFormat format) {
  switch (format) {
    case 2:     // bitmap
    case 3:     // metafile picture
    case 9:     // palette
    case 14:    // enhanced metafile
    case 0x80:  // owner display
    case 0x82:  // display bitmap
    case 0x83:  // display metafile picture
    case 0x8E:  // display enhanced metafile
      return false;
    default:
      return format < 0x300 || format > 0x3FF;  // GDI objects
  }
}

namespace {

void put_unit(std::string& out, char16_t unit) {
  // The low byte goes first whatever the machine's own byte order: 0x20AC is written as AC 20.
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

}  // namespace

std::string unicode_text_bytes(std::string_view utf8) {
  std::string out;
  for (char32_t c : unicode::to_u32(utf8)) {
    // Above U+FFFF a character takes two units: U+1F600 less 0x10000 is 0xF600, which gives 0xD83D
    // from its top bits and 0xDE00 from its low ten.
    if (c >= 0x10000) {
      c -= 0x10000;
      put_unit(out, static_cast<char16_t>(0xD800 + (c >> 10)));
      put_unit(out, static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      put_unit(out, static_cast<char16_t>(c));
    }
  }
  put_unit(out, 0);
  return out;
}

std::string text_of_unicode_bytes(std::string_view bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Going through unsigned char keeps a byte such as 0xE9 from being sign-extended over the
    // upper byte.
    auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (unit == 0) break;
    units += unit;
  }
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t unit = units[i];
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      unicode::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      // The low half is already used; without this step it would be read again as unpaired and add
      // a U+FFFD.
      ++i;
    } else if (high || low) {
      unicode::append_utf8(out, 0xFFFD);
    } else {
      unicode::append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace tolvenmarch::platform
