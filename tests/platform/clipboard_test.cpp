/*
 * Checks which clipboard formats can be saved as bytes and how text is converted between UTF-8 and
 * the UTF-16 block on the clipboard. Conversion works in both directions and replaces malformed
 * input instead of failing.
 */
#include "platform/clipboard.h"

#include <gtest/gtest.h>

namespace tolvenmarch::platform {
namespace {

// Writes each unit low byte first, the order expected in the block: u'あ' is 0x3042 and becomes the
// bytes 42 30.
std::string units(std::initializer_list<char16_t> list) {
  std::string bytes;
  for (char16_t u : list) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

TEST(ClipboardFormats, HandleFormatsAreNotSaveable) {
  for (ClipboardFormat f : {2u, 3u, 9u, 14u, 0x80u, 0x82u, 0x83u, 0x8Eu, 0x300u, 0x350u, 0x3FFu}) {
    EXPECT_FALSE(is_saveable(f)) << std::hex << f;
  }
  // Several of these sit right beside refused values: 0x81 lies between 0x80 and 0x82, and 0x2FF
  // and 0x400 enclose the refused range sampled from 0x300 to 0x3FF.
  for (ClipboardFormat f : {1u, 8u, 13u, 17u, 0x81u, 0x200u, 0x2FFu, 0x400u, 0xC000u}) {
    EXPECT_TRUE(is_saveable(f)) << std::hex << f;
  }
}

TEST(ClipboardFormats, TextIsUtf16WithOneZeroUnit) {
  // Empty text still yields the closing zero unit, two bytes, not an empty block.
  EXPECT_EQ(unicode_text_bytes(""), units({0}));
  EXPECT_EQ(unicode_text_bytes("a\xE3\x81\x82"), units({u'a', u'あ', 0}));
  EXPECT_EQ(unicode_text_bytes("\xF0\x9F\x98\x80"), units({0xD83D, 0xDE00, 0}));  // 😀 as a pair
  EXPECT_EQ(unicode_text_bytes("a\xFF"), units({u'a', 0xFFFD, 0}));                // invalid UTF-8
}

TEST(ClipboardFormats, TextIsReadUpToTheFirstZeroUnitWithLoneSurrogatesReplaced) {
  // The zero unit is optional when reading. Each unpaired surrogate becomes its own U+FFFD, so the
  // reversed pair gives two.
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {units({u'h', u'i', 0, u'x'}), "hi"},
      {units({u'h', u'i'}), "hi"},                      // no zero unit: the whole block
      {units({u'h', u'i'}) + "\x41", "hi"},             // an odd last byte is ignored
      {units({0}), ""},
      {"", ""},
      {units({0xD83D, 0xDE00, 0}), "\xF0\x9F\x98\x80"},
      {units({u'a', 0xD83D, u'b', 0}), "a\xEF\xBF\xBD" "b"},  // high surrogate alone
      {units({0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
  };
  for (const auto& c : cases) EXPECT_EQ(text_of_unicode_bytes(c.bytes), c.text);
  EXPECT_EQ(text_of_unicode_bytes(unicode_text_bytes("Xin chào 日本語 😀")), "Xin chào 日本語 😀");
}

}  // namespace
}  // namespace tolvenmarch::platform
