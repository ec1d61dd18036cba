/*
 * Pins the JSON text in which advice items are stored and the strictness with which it is read
 * back. One test sends items with quotes, line breaks, a tab and Vietnamese and Japanese text
 * through writing and reading; another fixes the field order and defaults of the whole set. The
 * last runs a table of good and malformed texts and compares titles or error messages.
 */
#include "records/writing_advice.h"

#include <gtest/gtest.h>

namespace tolvenmarch::records {
namespace {

TEST(WritingAdvice, ItemsRoundTripThroughTheStoredText) {
  std::vector<AdviceItem> items{
      {"Kính ngữ", "Dùng です/ます với khách hàng.\nĐừng dùng thể thường.", "資料を送ります。"},
      {"Trợ từ \"は\" và \"が\"", "Chủ đề dùng は; chủ ngữ mới dùng が.", "雨が降っています。"},
      {"「、」", "back\\slash\ttab", ""},
  };
  std::string text = items_text(items);
  // Line breaks inside an advice are escaped, so the stored text stays on one line.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // rfind with position 0 tests for a prefix; it also shows that non-ASCII letters are written
  // unescaped.
  EXPECT_EQ(text.rfind(R"([{"title":"Kính ngữ","advice":)", 0), 0u) << text;
  auto back = read_items(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, items);
  EXPECT_EQ(items_text({}), "[]");
  EXPECT_EQ(*read_items("[]"), std::vector<AdviceItem>{});
}

TEST(WritingAdvice, TheSetIsWrittenInDeclaredOrder) {
  WritingAdvice advice{{{"t", "a", "e"}}, 1767225600123, true};
  EXPECT_EQ(json::to_text(advice),
            R"({"items":[{"title":"t","advice":"a","example":"e"}],"createdAt":1767225600123,"stale":true})");
  EXPECT_EQ(json::to_text(WritingAdvice{}), R"({"items":[],"createdAt":0,"stale":false})");
  EXPECT_EQ(json::to_text(std::optional<WritingAdvice>{}), "null");
  auto back = json::read_text<WritingAdvice>(json::to_text(advice));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, advice);
}

// Fields may come in any order or as a plain three-element array, and unknown fields are skipped
// even when repeated, while a known field given twice is an error. Columns count from 1 and point
// at where the fault was noticed: in the row lacking `example`, column 27 is the object's closing
// brace, and for the doubled `title`, column 21 is the end of the second key.
TEST(WritingAdvice, StoredItemsReadStrictly) {
  struct Case {
    std::string text;
    std::string result;  // the titles read, or the error
  } cases[] = {
      {R"([{"title":"t","advice":"a","example":"e"}])", "t"},
      {R"([{"kind":"x","example":"e","advice":"a","title":"t"}])", "t"},
      {R"([["t","a","e"],{"title":"u","advice":"a","example":"e"}])", "t,u"},
      {R"([{"title":"t","advice":"a"}])", "missing field `example` at line 1 column 27"},
      {R"([{"advice":"a","example":"e"}])", "missing field `title` at line 1 column 29"},
      {R"([{"title":"t","title":"u","advice":"a","example":"e"}])", "duplicate field `title` at line 1 column 21"},
      {R"([{"title":"t","advice":"a","example":"e","kind":1,"kind":2}])", "t"},
      {R"([{"title":"t","advice":"a","example":5}])", "invalid type: integer `5`, expected a string at line 1 column 38"},
      {R"([["t","a"]])", "invalid length 2, expected struct AdviceItem with 3 elements at line 1 column 10"},
      {R"([["t","a","e","x"]])", "trailing characters at line 1 column 15"},
      {R"({"title":"t","advice":"a","example":"e"})", "invalid type: map, expected a sequence at line 1 column 40"},
      {R"("[]")", "invalid type: string \"[]\", expected a sequence at line 1 column 4"},
      {R"([{"title":"t","advice":"a","example":"e"},{"title":"u"}])", "missing field `advice` at line 1 column 55"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[] x", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto items = read_items(c.text);
    std::string result;
    if (items) {
      // Titles are joined with commas, so two items read as "t,u".
      for (const auto& item : *items) result += (result.empty() ? "" : ",") + item.title;
    } else {
      result = items.error().text();
    }
    EXPECT_EQ(result, c.result) << c.text;
  }
}

}  // namespace
}  // namespace tolvenmarch::records
