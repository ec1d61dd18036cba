/*
 * Pins down how selected text becomes a popup request. The first test covers the script checks
 * that tell Japanese and English text apart. The second runs choose_direction over a table of
 * action, text, kind of user and editability, where the same text can lead to different results.
 * The last compares the serialized JSON as an exact string, so key order, null handling and
 * escaping are all fixed.
 */
#include "popup/request.h"

#include <gtest/gtest.h>

namespace tolvenmarch::popup {
namespace {

using D = PopupDirection;
using O = Origin;
constexpr auto kAuto = HotkeyAction::auto_;

// The Japanese check weighs Japanese characters against words in other scripts: "OK, 了解です" has
// four against one and passes. The English check depends on the share of recognised words, and its
// threshold lies above 1 in 4 and no higher than 1 in 3. Empty text is neither.
TEST(PopupRequestText, ClassifiesScripts) {
  EXPECT_TRUE(is_mostly_japanese("お疲れ様です。確認お願いします"));
  EXPECT_TRUE(is_mostly_japanese("OK, 了解です"));
  EXPECT_FALSE(is_mostly_japanese(""));
  EXPECT_FALSE(is_mostly_japanese("Cảm ơn anh"));
  EXPECT_FALSE(is_mostly_japanese("one two 了"));  // 1 Japanese character, 2 words
  EXPECT_TRUE(looks_english("Please check the log"));
  EXPECT_FALSE(looks_english("I'm fine"));
  EXPECT_FALSE(looks_english("Cảm ơn anh"));
  EXPECT_FALSE(looks_english("don't"));              // a contraction stays whole
  EXPECT_TRUE(looks_english("'The' quick brown"));   // apostrophes stripped at the ends; 1 of 3
  EXPECT_FALSE(looks_english("the quick brown fox"));  // 1 of 4
  EXPECT_FALSE(looks_english(""));
}

struct DirectionCase {
  HotkeyAction action;
  const char* text;
  bool japanese_user;
  // Three states: an empty value means the field could not be judged, and the rows expect the same
  // result as for true.
  std::optional<bool> editable;
  D direction;
  O origin;
};

// For automatic English text the direction is en_vi when japanese_user and editable agree and
// en_ja when they differ, while the origin follows editable alone. Automatic Japanese text becomes
// composer only for a Japanese user in an editable field, and Vietnamese text only for a
// non-Japanese user in one. The reading rows stay chat even when editable, and the review rows
// take their origin from editable alone.
TEST(PopupRequestText, ChoosesDirectionAndOrigin) {
  const DirectionCase cases[] = {
      {kAuto, "お疲れ様です。確認お願いします", false, false, D::ja_vi, O::chat},
      {kAuto, "OK, 了解です", false, true, D::ja_vi, O::chat},
      {kAuto, "OK, 了解です", true, true, D::ja_vi, O::composer},
      {kAuto, "OK, 了解です", true, false, D::ja_vi, O::chat},
      {kAuto, "Please check the log", false, false, D::en_vi, O::chat},
      {kAuto, "Please check the log", false, true, D::en_ja, O::composer},
      {kAuto, "Please check the log", true, true, D::en_vi, O::composer},
      {kAuto, "Please check the log", true, false, D::en_ja, O::chat},
      {kAuto, "Please check the log", false, std::nullopt, D::en_ja, O::composer},  // unknown counts as editable
      {kAuto, "Cảm ơn anh", false, true, D::vi_ja, O::composer},
      {kAuto, "Cảm ơn anh", false, false, D::vi_ja, O::chat},
      {kAuto, "Cảm ơn anh", true, true, D::vi_ja, O::chat},
      {kAuto, "I'm fine", false, false, D::vi_ja, O::chat},
      {HotkeyAction::reading, "東京", false, true, D::ja_vi, O::chat},
      {HotkeyAction::reading, "hello world", false, false, D::vi_ja, O::chat},
      {HotkeyAction::review, "確認します", true, std::nullopt, D::review_ja, O::composer},
      {HotkeyAction::review, "xin chào", false, false, D::review_vi, O::chat},
      {HotkeyAction::review, "", false, true, D::review_vi, O::composer},
      {kAuto, "", false, false, D::vi_ja, O::chat},
  };
  for (const auto& c : cases) {
    auto [direction, origin] = choose_direction(c.action, c.text, c.japanese_user, c.editable);
    EXPECT_EQ(direction_word(direction), direction_word(c.direction)) << c.text;
    EXPECT_EQ(origin_word(origin), origin_word(c.origin)) << c.text << " editable " << c.editable.value_or(2);
  }
}

// The first request sets three fields and so also fixes the defaults: origin chat, app other,
// canPaste true. An unset conversation is written as an empty string, whereas an unset workspace
// is null.
TEST(PopupRequestJson, WritesFifteenKeysInOrderWithNulls) {
  PopupRequest failed;
  failed.id = 2;
  failed.direction = D::vi_ja;
  failed.error = "clipboard";
  EXPECT_EQ(failed.serialize(),
            R"({"id":2,"direction":"vi_ja","text":"","origin":"chat","inMessageBox":null,"app":"other",)"
            R"("conversation":"","workspace":null,"error":"clipboard","conversationId":null,"threadId":null,)"
            R"("keigo":null,"target":null,"readingOnly":false,"canPaste":true})");

  PopupRequest full;
  // The largest unsigned 64-bit value must come out digit for digit; passing it through a double
  // would round it up to 18446744073709551616.
  full.id = 18446744073709551615ull;
  full.direction = D::ja_vi;
  // Holds a real line break and real quotes. The expected text is a raw string, so its \n and \"
  // are the two-character JSON escapes.
  full.text = "了解\n\"ok\"";
  full.origin = O::composer;
  full.in_message_box = true;
  full.app = context::ChatKind::slack;
  full.conversation = "#dev";
  full.workspace = "acme";
  full.conversation_id = -4;
  full.thread_id = 9;
  full.keigo = records::Keigo::formal;
  full.target = records::TextLang::vi;
  full.reading_only = true;
  EXPECT_EQ(full.serialize(),
            R"({"id":18446744073709551615,"direction":"ja_vi","text":"了解\n\"ok\"","origin":"composer",)"
            R"("inMessageBox":true,"app":"slack","conversation":"#dev","workspace":"acme","error":null,)"
            R"("conversationId":-4,"threadId":9,"keigo":"formal","target":"vi","readingOnly":true,"canPaste":true})");
}

}  // namespace
}  // namespace tolvenmarch::popup
