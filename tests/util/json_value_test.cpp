/*
 * Tests the parser beneath the typed reader: which text it accepts, what kind of value a token
 * becomes, and where it says a fault lies. parse yields either a Value tree with positions or an
 * error whose text names line and column. canonical then turns such a tree into one with sorted,
 * unique keys and no positions.
 */
#include "util/json_value.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace tolvenmarch::json {
namespace {

std::string parse_failure(std::string_view text) {
  auto value = parse(text);
  return value ? std::string("(parsed)") : value.error().text();
}

TEST(JsonParse, SyntaxErrorsNameTheFaultAndWhereTheReaderStopped) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},  // encoded surrogate
      {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},          // cut short
      {"1 2", "trailing characters at line 1 column 3"},
      {R"({"a":1} x)", "trailing characters at line 1 column 9"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},  // a byte-order mark is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(parse_failure(c.text), c.error) << c.text;
}

TEST(JsonParse, NestingStopsAtTheRecursionLimit) {
  std::string deepest_allowed = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(deepest_allowed));
  EXPECT_EQ(parse_failure(std::string(128, '[') + std::string(128, ']')),
            "recursion limit exceeded at line 1 column 128");
  // The second brace stands where a key is required, so this fails at column 2, long before the
  // depth matters.
  EXPECT_EQ(parse_failure(std::string(100000, '{')), "key must be a string at line 1 column 2");
  std::string objects;
  // Each repeat adds 5 characters, so the 128th brace, the first one too deep, is at column 127 *
  // 5 + 1 = 636.
  for (int i = 0; i < 200; ++i) objects += R"({"a":)";
  EXPECT_EQ(parse_failure(objects), "recursion limit exceeded at line 1 column 636");
  // Depth is counted on the way down only: many siblings are fine.
  std::string wide = "[";
  for (int i = 0; i < 1000; ++i) wide += "[[]],";
  // The final 1 fills the place after the last comma, which would otherwise be a trailing comma
  // error.
  wide += "1]";
  EXPECT_TRUE(parse(wide));
}

// A number without fraction or exponent is unsigned, or signed when negative, as long as it fits
// 64 bits; one past either limit it becomes a double instead of failing. -0 is a double because an
// integer can't hold the sign.
TEST(JsonParse, NumbersKeepTheirKind) {
  struct Case {
    std::string text;
    Type type;
  } cases[] = {
      {"0", Type::unsigned_integer},
      {"18446744073709551615", Type::unsigned_integer},
      {"18446744073709551616", Type::floating},
      {"-1", Type::integer},
      {"-9223372036854775808", Type::integer},
      {"-9223372036854775809", Type::floating},
      {"-0", Type::floating},
      {"12.0", Type::floating},
      {"1e2", Type::floating},
      {"1E-2", Type::floating},
  };
  for (const auto& c : cases) {
    auto value = parse(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->type(), c.type) << c.text;
  }
  EXPECT_EQ(parse("18446744073709551615")->as_u64(), 18446744073709551615u);
  EXPECT_EQ(parse("-9223372036854775808")->as_i64(), INT64_MIN);
  // signbit is needed because -0.0 compares equal to 0.0.
  EXPECT_TRUE(std::signbit(parse("-0")->as_double()));
  EXPECT_EQ(parse("0.1")->as_double(), 0.1);
  // A number too small for a double rounds to zero, while one too large, such as 1e400, is refused
  // as out of range.
  EXPECT_EQ(parse("1e-400")->as_double(), 0.0);
  EXPECT_EQ(parse("2.2250738585072011e-308")->as_double(), 2.2250738585072011e-308);
}

TEST(JsonParse, StringsDecodeEscapesAndKeepUtf8) {
  struct Case {
    std::string text, value;
  } cases[] = {
      {R"("")", ""},
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u00e9\u3042")", "é\u3042"},
      {R"("\ud83d\ude00")", "\U0001F600"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"xin chào 日本語\"", "xin chào 日本語"},
  };
  for (const auto& c : cases) {
    auto value = parse(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().text();
    EXPECT_EQ(value->as_string(), c.value) << c.text;
  }
}

TEST(JsonParse, ObjectsKeepTextOrderDuplicatesAndPositions) {
  auto value = parse("{\"b\":1,\n \"a\":[true, null],\"b\":\"x\"}");
  ASSERT_TRUE(value);
  ASSERT_EQ(value->size(), 3u);
  EXPECT_EQ(value->keys()[0].text, "b");
  EXPECT_EQ(value->keys()[1].text, "a");
  EXPECT_EQ(value->keys()[2].text, "b");
  EXPECT_EQ(value->find("b")->as_string(), "x");  // the last one
  EXPECT_EQ(value->find("c"), nullptr);
  const Value& list = value->items()[1];
  EXPECT_EQ(list.begin.line, 2u);
  EXPECT_EQ(list.begin.column, 6u);
  EXPECT_EQ(list.end.column, 17u);
  EXPECT_EQ(value->keys()[1].end.column, 4u);
}

// Order is by bytes, not alphabet: B is 0x42, a is 0x61, and é starts with 0xC3 in UTF-8. Nested
// objects are sorted too, so Z comes before z. Of the three "b" entries the last, 4, is kept.
TEST(JsonParse, CanonicalValuesHoldKeysInByteOrderWithTheLastDuplicate) {
  auto value = parse(R"({"b":1,"a":{"z":1,"Z":2},"é":0,"b":2,"B":3,"b":4})");
  ASSERT_TRUE(value);
  Value c = canonical(*value);
  std::vector<std::string> keys;
  for (const auto& key : c.keys()) keys.push_back(key.text);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "é"}));
  EXPECT_EQ(c.find("b")->as_u64(), 4u);
  EXPECT_EQ(c.find("a")->keys()[0].text, "Z");
  EXPECT_FALSE(c.begin.known());
  EXPECT_FALSE(c.find("a")->end.known());
}

}  // namespace
}  // namespace tolvenmarch::json
