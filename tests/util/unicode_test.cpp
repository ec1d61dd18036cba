/*
 * Pins down the UTF-8 text helpers with literal inputs and expected outputs. The trimming and
 * lowercasing tests loop over case tables, while the others assert directly. No state is shared
 * between tests, so they can run in any order.
 */
#include "util/unicode.h"

#include <gtest/gtest.h>

namespace tolvenmarch::unicode {
namespace {

TEST(Unicode, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  abc  ", "abc"},
      {"\u3000用語\u3000", "用語"},
      {"\u00a0\t\n xin chào \r\u2003", "xin chào"},
      {"\u200bzero width\u200b", "\u200bzero width\u200b"},  // U+200B is not White_Space
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
  };
  // EXPECT_EQ does not stop the loop, so the streamed input identifies which row failed.
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

// Mapping one character at a time cannot satisfy these rows: Σ becomes σ inside a word but ς at
// its end, and İ grows into two code points.
TEST(Unicode, LowerCasesWholeString) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ĐÀ NẴNG", "đà nẵng"},
      {"TIẾNG VIỆT Ư Ơ", "tiếng việt ư ơ"},
      {"ＡＢＣ", "ａｂｃ"},
      {"ΟΔΟΣ", "οδος"},  // final sigma
      {"İ", "i\u0307"},
      {"日本語", "日本語"},
      {"\U00010400 A\U0001E900", "\U00010428 a\U0001E922"},  // beyond U+FFFF (Deseret, Adlam)
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(Unicode, CountsAndCutsCodePoints) {
  EXPECT_EQ(code_points("xin chào"), 8u);
  EXPECT_EQ(code_points("日本語😀"), 4u);
  // The limit counts code points, not bytes: three characters keep 9 bytes and drop the 4-byte
  // emoji whole.
  EXPECT_EQ(cut("日本語😀", 3), "日本語");
  EXPECT_EQ(cut("日本語😀", 4), "日本語😀");
  EXPECT_EQ(cut("ab", 10), "ab");
  EXPECT_EQ(cut("ab", 0), "");
}

TEST(Unicode, LossyDecodingReplacesEachMaximalBadSequence) {
  EXPECT_EQ(from_lossy("ok"), "ok");
  // The literal is split because b is a hex digit and would otherwise extend the \xff escape.
  EXPECT_EQ(from_lossy("a\xff" "b"), "a\uFFFDb");
  EXPECT_EQ(from_lossy("\xe6\x97"), "\uFFFD");          // truncated 3-byte sequence: one replacement
  // After ED only 80 to 9F may follow, so A0 cannot join it, and A0 and 80 are then stray
  // continuation bytes.
  EXPECT_EQ(from_lossy("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate: each byte replaced
  EXPECT_EQ(from_lossy("\xf0\x9f\x98"), "\uFFFD");
  EXPECT_EQ(from_lossy("\x7f\u07ff\uffff\U0010FFFF😀"), "\x7f\u07ff\uffff\U0010FFFF😀");  // valid text kept byte for byte
  EXPECT_EQ(to_u32("a\xff\xe6\x97😀"), U"a\uFFFD\uFFFD😀");
  // C0 AF is an overlong form of '/' (0x2F), which UTF-8 forbids.
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));
  EXPECT_TRUE(is_valid_utf8("日本"));
}

TEST(Unicode, AsciiCaseFoldingLeavesOtherBytesAlone) {
  EXPECT_TRUE(equals_ignoring_ascii_case("Content-Type", "cONTENT-tYPE"));
  EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equals_ignoring_ascii_case("abc", "abcd"));
  // Folding by setting bit 0x20 without a letter check would make these equal.
  EXPECT_FALSE(equals_ignoring_ascii_case("@[`{", "`{@["));  // neighbours of the letters, 0x20 apart
  EXPECT_FALSE(equals_ignoring_ascii_case("À", "à"));        // UTF-8 bytes 0x80 and 0xA0 are not letters
  EXPECT_FALSE(equals_ignoring_ascii_case("Đà", "đà"));      // only ASCII letters fold
}

TEST(Unicode, CharacterClasses) {
  EXPECT_TRUE(is_alphabetic(U'ệ'));
  EXPECT_TRUE(is_alphabetic(U'漢'));
  EXPECT_TRUE(is_alphabetic(U'ア'));
  EXPECT_FALSE(is_alphabetic(U'1'));
  EXPECT_FALSE(is_alphabetic(U'、'));
  EXPECT_TRUE(is_numeric(U'7'));
  // Numeric is wider than decimal digits, taking in Roman numerals and fractions.
  EXPECT_TRUE(is_numeric(U'Ⅻ'));
  EXPECT_TRUE(is_numeric(U'½'));
  EXPECT_FALSE(is_numeric(U'a'));
}

}  // namespace
}  // namespace tolvenmarch::unicode
