/*
 * Pins down how JSON text becomes C++ values and what the refusals say. Input takes one of two
 * paths: parsed and then made canonical, which sorts keys, keeps the last duplicate and drops
 * positions, or read straight from the text, where errors carry a line and column and a record's
 * repeated field is refused. Scalars, optionals, lists, enum words, union tags and records built
 * on Fields are covered. Messages are compared word for word, so a rewording in the reader shows
 * up here.
 */
#include "util/json_reader.h"

#include <array>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvenmarch::json {
namespace {

// Reads `text` the way command arguments are read: parsed, then canonical.
template <class T>
Read<T> read_canonical(std::string_view text) {
  // A syntax error is passed on as it is. Type errors found after canonical have no position left
  // to report, so the messages compared through this helper lack a line and column.
  auto value = parse(text);
  if (!value) return tl::unexpected(value.error());
  return read<T>(canonical(*value));
}

// Turns the outcome into one comparable string. A successful read gives "(read)", so an unexpected
// success shows as a text mismatch instead of touching an error that isn't there.
template <class T>
std::string failure(std::string_view text) {
  auto out = read_canonical<T>(text);
  return out ? std::string("(read)") : out.error().text();
}

TEST(JsonReader, DescribesTheValueMet) {
  struct Case {
    std::string text, found;
  } cases[] = {
      {"null", "unit value"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"12.0", "floating point `12.0`"},
      {"1e2", "floating point `100.0`"},
      {"-0", "floating point `-0.0`"},
      {"0.0", "floating point `0.0`"},
      {"0.5", "floating point `0.5`"},
      {"1e21", "floating point `1000000000000000000000.0`"},
      {"1e-7", "floating point `0.0000001`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {R"("x")", R"(string "x")"},
      {R"("a\"b\\c\nd\te")", R"(string "a\"b\\c\nd\te")"},
      {R"("\u0001\u007f\u0085")", R"(string "\u{1}\u{7f}\u{85}")"},
      {"\"日本 tiếng\"", "string \"日本 tiếng\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(*parse(c.text)), c.found) << c.text;
}

// No value is converted to suit the target: 1 is not a boolean, nor is "true" in quotes, and null
// is not an empty string.
TEST(JsonReader, PlainTypesAreNeverCoerced) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"null", "invalid type: unit value, expected a string"},
      {"5", "invalid type: integer `5`, expected a string"},
      {"{}", "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure<std::string>(c.text), c.error) << c.text;
  EXPECT_EQ(failure<bool>("{}"), "invalid type: map, expected a boolean");
  EXPECT_EQ(failure<bool>("1"), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(failure<bool>("\"true\""), "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(failure<bool>("null"), "invalid type: unit value, expected a boolean");
  EXPECT_EQ(*read_canonical<bool>("false"), false);
  EXPECT_EQ(*read_canonical<std::string>("\"\""), "");
}

// Two failures are told apart. A value of the wrong kind is an "invalid type", and 12.0 counts as
// one although it is whole; an integer that doesn't fit the target is an "invalid value".
// 4294967296 is 2^32, one past the u32 maximum, so it is refused while 4294967295 reads.
TEST(JsonReader, IntegersCheckKindAndRange) {
  struct Case {
    std::string text, error;
  } i64_cases[] = {
      {"12.0", "invalid type: floating point `12.0`, expected i64"},
      {"1e3", "invalid type: floating point `1000.0`, expected i64"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"\"5\"", "invalid type: string \"5\", expected i64"},
      {"true", "invalid type: boolean `true`, expected i64"},
      {"[]", "invalid type: sequence, expected i64"},
  };
  for (const auto& c : i64_cases) EXPECT_EQ(failure<std::int64_t>(c.text), c.error) << c.text;
  EXPECT_EQ(*read_canonical<std::int64_t>("-5"), -5);
  EXPECT_EQ(*read_canonical<std::int64_t>("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(*read_canonical<std::int64_t>("-9223372036854775808"), INT64_MIN);

  EXPECT_EQ(failure<std::uint64_t>("-1"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(*read_canonical<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(failure<std::uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(*read_canonical<std::uint32_t>("4294967295"), UINT32_MAX);
  EXPECT_EQ(failure<std::uint16_t>("65536"), "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(failure<std::uint8_t>("-3"), "invalid value: integer `-3`, expected u8");
  EXPECT_EQ(failure<std::int32_t>("-2147483649"), "invalid value: integer `-2147483649`, expected i32");
  EXPECT_EQ(*read_canonical<std::int32_t>("-2147483648"), INT32_MIN);

  // Integers widen to double, but a quoted number is still refused.
  EXPECT_EQ(*read_canonical<double>("3"), 3.0);
  EXPECT_EQ(*read_canonical<double>("-3"), -3.0);
  EXPECT_EQ(failure<double>("\"3\""), "invalid type: string \"3\", expected f64");
}

TEST(JsonReader, TextErrorsCarryThePosition) {
  // The column is that of the value's last character: two spaces put the quotes at columns 3 and
  // 5, so the error says 5.
  auto out = read_text<std::int64_t>("  \"x\"");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "invalid type: string \"x\", expected i64 at line 1 column 5");
  EXPECT_EQ(out.error().message, "invalid type: string \"x\", expected i64");
  EXPECT_EQ(out.error().at.column, 5u);
  // Trailing characters are reported only after the value read cleanly.
  EXPECT_EQ(read_text<std::int64_t>("\"x\" y").error().text(),
            "invalid type: string \"x\", expected i64 at line 1 column 3");
  EXPECT_EQ(read_text<std::int64_t>("1 y").error().text(), "trailing characters at line 1 column 3");
  EXPECT_EQ(*read_text<std::int64_t>(" 7 \r\n"), 7);
  EXPECT_EQ(as_result(read_text<std::int64_t>("\"x\"")).error(), "invalid type: string \"x\", expected i64 at line 1 column 3");
  EXPECT_EQ(*as_result(read_text<std::int64_t>("8")), 8);
}

TEST(JsonReader, OptionalsAndListsReadTheirInnerType) {
  // null is consumed by the optional itself; anything else goes to the inner type, whose error
  // comes through with no mention of the optional.
  EXPECT_EQ(*read_canonical<std::optional<std::int64_t>>("null"), std::nullopt);
  EXPECT_EQ(*read_canonical<std::optional<std::int64_t>>("4"), 4);
  EXPECT_EQ(failure<std::optional<std::int64_t>>("4.5"), "invalid type: floating point `4.5`, expected i64");
  EXPECT_EQ(*read_canonical<std::vector<std::string>>(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(failure<std::vector<std::string>>(R"(["a",1])"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(failure<std::vector<std::string>>("{}"), "invalid type: map, expected a sequence");
}

TEST(JsonReader, AnyJsonBecomesAnOrderedJsonInByteOrder) {
  // The value is not made canonical here, so the sorting and the choice of the last "b" come from
  // read itself. The array under the first "b" is dropped whole, not merged with the object that
  // follows.
  auto value = parse(R"({"b":[1,-2,2.5,"x",null,true],"a":{"y":1,"x":2},"b":{"k":18446744073709551615}})");
  ASSERT_TRUE(value);
  auto any = read<nlohmann::ordered_json>(*value);
  ASSERT_TRUE(any);
  EXPECT_EQ(any->dump(), R"({"a":{"x":2,"y":1},"b":{"k":18446744073709551615}})");
  auto list = read<nlohmann::ordered_json>(*parse("[1,-2,2.5,12.0]"));
  // Number kinds survive the conversion: 1 is stored unsigned, -2 signed, and 12.0 stays a float
  // though it has no fraction.
  EXPECT_TRUE((*list)[0].is_number_unsigned());
  EXPECT_TRUE((*list)[1].is_number_integer());
  EXPECT_TRUE((*list)[3].is_number_float());
}

constexpr std::array<std::string_view, 3> kKeigo = {"casual", "polite", "formal"};
constexpr std::array<std::string_view, 2> kLang = {"vi", "ja"};

// Outside text as a free-form value: the strict parser's grammar and depth limit, objects holding the
// last of duplicate keys.
TEST(JsonReader, OutsideTextReadsAsAFreeValueWithinTheDepthLimit) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string text;
    std::optional<nlohmann::json> value;
    std::string error;
  };
  // 127 open levels are accepted and the 128th is refused at its opening bracket. Objects count
  // too: in the row with nested(200) the object is level 1 and its prefix takes 5 columns, so the
  // 127th bracket is level 128 and sits at column 5 + 127 = 132.
  const Case cases[] = {
      {R"({"b":1,"a":[true,null,"x"],"b":2.5})", nlohmann::json::parse(R"({"a":[true,null,"x"],"b":2.5})"), ""},
      {"-7", nlohmann::json(-7), ""},
      {nested(127), nlohmann::json::parse(nested(127)), ""},
      {nested(128), std::nullopt, "recursion limit exceeded at line 1 column 128"},
      {nested(500'000), std::nullopt, "recursion limit exceeded at line 1 column 128"},
      {"{\"a\":" + nested(200) + "}", std::nullopt, "recursion limit exceeded at line 1 column 132"},
      {"", std::nullopt, "EOF while parsing a value at line 1 column 0"},
      {"{} x", std::nullopt, "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto read = parse_free(c.text);
    if (c.value) {
      ASSERT_TRUE(read) << c.text.substr(0, 40) << ": " << read.error().text();
      EXPECT_EQ(*read, *c.value);
    } else {
      ASSERT_FALSE(read) << c.text.substr(0, 40);
      EXPECT_EQ(read.error().text(), c.error) << c.text.substr(0, 40);
    }
  }
}

// An enum word is a string, or an object whose single key is the word and whose value is null.
// Matching is exact in case and spacing, so "Polite" and " polite" are unknown. The result is an
// index into the list: "polite" is at 1 in kKeigo.
TEST(JsonReader, EnumWordsFollowTheOneRule) {
  struct Case {
    std::string text;
    std::string result;  // the index read, or the error
  } cases[] = {
      {R"("polite")", "1"},
      {R"({"formal":null})", "2"},
      {R"("Polite")", "unknown variant `Polite`, expected one of `casual`, `polite`, `formal`"},
      {R"(" polite")", "unknown variant ` polite`, expected one of `casual`, `polite`, `formal`"},
      {R"({"Formal":null})", "unknown variant `Formal`, expected one of `casual`, `polite`, `formal`"},
      {R"({"polite":true})", "invalid type: boolean `true`, expected unit"},
      {R"({"polite":{}})", "invalid type: map, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"polite":null,"casual":null})", "invalid value: map, expected map with a single key"},
      {"0", "invalid type: integer `0`, expected string or map"},
      {"null", "invalid type: unit value, expected string or map"},
      {"[\"polite\"]", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    auto index = read_word(canonical(*parse(c.text)), kKeigo);
    EXPECT_EQ(index ? std::to_string(*index) : index.error().text(), c.result) << c.text;
  }
  // Two choices are joined with "or", where the longer lists use "one of". The value is not made
  // canonical, so the message keeps its position.
  EXPECT_EQ(read_word(*parse(R"("en")"), kLang).error().text(),
            "unknown variant `en`, expected `vi` or `ja` at line 1 column 4");
}

constexpr std::array<std::string_view, 5> kCommands = {"key", "noKey", "pause", "resume", "stop"};

// The tag may stand anywhere in an object, or first in an array, and read_tag returns its index in
// kCommands. A repeated tag is an error even when both values agree; the error points at the end
// of the second key, column 20 in that row.
TEST(JsonReader, TagsOfInternallyTaggedUnions) {
  struct Case {
    std::string text;
    std::string result;
  } cases[] = {
      {R"({"type":"pause"})", "2"},
      {R"({"extra":1,"type":"noKey"})", "1"},
      {R"(["stop"])", "4"},
      {"42", "invalid type: integer `42`, expected internally tagged enum Command at line 1 column 2"},
      {"{}", "missing field `type` at line 1 column 2"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"type":"key","type":"key"})", "duplicate field `type` at line 1 column 20"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"type":"jump"})",
       "unknown variant `jump`, expected one of `key`, `noKey`, `pause`, `resume`, `stop` at line 1 column 14"},
  };
  for (const auto& c : cases) {
    auto index = read_tag(*parse(c.text), "type", kCommands, "internally tagged enum Command");
    EXPECT_EQ(index ? std::to_string(*index) : index.error().text(), c.result) << c.text;
  }
}

// A small record for the field-list reader.
struct Sample {
  std::string name;
  std::int64_t size = 0;
  bool flag = false;
  std::optional<std::string> note;
};

// The order of these calls is the order of elements in the array form: ["g",5,true,"n"] fills
// name, size, flag and note. Optional means that the key may be missing, and the member then keeps
// its initial value. It doesn't admit null: flag refuses null because bool does, while note
// accepts it because its type is std::optional.
Read<void> read_into(const Value& value, Sample& out) {
  return Fields("struct Sample")
      .required("name", out.name)
      .required("size", out.size)
      .optional("flag", out.flag)
      .optional("note", out.note)
      .read(value);
}

struct Outer {
  std::optional<Sample> inner;
  std::vector<Sample> list;
};

Read<void> read_into(const Value& value, Outer& out) {
  return Fields("struct Outer").optional("inner", out.inner).optional("list", out.list).read(value);
}

// Keys are matched by exact name: "Name" is unknown, so its value is skipped whatever its type. An
// array may stop early once the required members are filled, as ["f",4] does.
TEST(JsonReader, RecordsReadFromObjectsOrArrays) {
  struct Case {
    std::string text;
    std::string name;
    std::int64_t size;
    bool flag;
    std::optional<std::string> note;
  } cases[] = {
      {R"({"name":"a","size":1})", "a", 1, false, std::nullopt},
      {R"({"size":2,"name":"b","flag":true,"note":"n"})", "b", 2, true, "n"},
      {R"({"name":"c","size":3,"note":null,"Name":5,"other":{"x":[1,{}]}})", "c", 3, false, std::nullopt},
      {R"({"name":"d","size":1,"name":"e"})", "e", 1, false, std::nullopt},  // canonical: last wins
      {R"(["f",4])", "f", 4, false, std::nullopt},
      {R"(["g",5,true,"n"])", "g", 5, true, "n"},
      {R"(["h",6,false,null])", "h", 6, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto sample = read_canonical<Sample>(c.text);
    ASSERT_TRUE(sample) << c.text << ": " << sample.error().text();
    EXPECT_EQ(sample->name, c.name) << c.text;
    EXPECT_EQ(sample->size, c.size) << c.text;
    EXPECT_EQ(sample->flag, c.flag) << c.text;
    EXPECT_EQ(sample->note, c.note) << c.text;
  }
}

TEST(JsonReader, RecordErrorsFromCanonicalValues) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({})", "missing field `name`"},
      {R"({"size":1})", "missing field `name`"},
      {R"({"name":"a"})", "missing field `size`"},
      {R"({"name":"a","NAME":"b"})", "missing field `size`"},
      {R"({"name":null,"size":1})", "invalid type: unit value, expected a string"},
      {R"({"name":"a","size":"1"})", "invalid type: string \"1\", expected i64"},
      {R"({"flag":null,"name":"a","size":1})", "invalid type: unit value, expected a boolean"},
      // Keys are met in byte order: `name` fails before `size`.
      {R"({"size":"x","name":1})", "invalid type: integer `1`, expected a string"},
      {"[]", "invalid length 0, expected struct Sample with 4 elements"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 4 elements"},
      {R"(["a",1,true,null,5])", "invalid length 5, expected fewer elements in array"},
      {R"(["a",1.5,true,null,5])", "invalid type: floating point `1.5`, expected i64"},
      {R"("a")", "invalid type: string \"a\", expected struct Sample"},
      {"null", "invalid type: unit value, expected struct Sample"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure<Sample>(c.text), c.error) << c.text;
}

// Without the canonical step a second "name" is still there to be seen, and is refused at the end
// of the repeated key, column 27. A missing field is reported at the closing brace, column 10 for
// {"size":1}. A fifth array element counts as trailing characters here, whereas the canonical path
// calls it an invalid length.
TEST(JsonReader, RecordErrorsFromTextSeeDuplicatesAndPositions) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"name":"a","size":1,"name":"b"})", "duplicate field `name` at line 1 column 27"},
      {R"({"x":1,"x":2,"name":"a","size":1})", "(read)"},  // unknown keys may repeat
      {R"({"size":1})", "missing field `name` at line 1 column 10"},
      {"{\"name\":\"a\",\n\"size\":true}", "invalid type: boolean `true`, expected i64 at line 2 column 11"},
      {R"(["a",1,true,null,5])", "trailing characters at line 1 column 18"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 4 elements at line 1 column 5"},
      {R"({"name":"a","size":1} {})", "trailing characters at line 1 column 23"},
      {R"({"name":"a","size":"x"} {})", "invalid type: string \"x\", expected i64 at line 1 column 22"},
  };
  for (const auto& c : cases) {
    auto sample = read_text<Sample>(c.text);
    EXPECT_EQ(sample ? std::string("(read)") : sample.error().text(), c.error) << c.text;
  }
}

// An inner failure comes out word for word, with no outer field name or list index added.
TEST(JsonReader, NestedRecordErrorsAreTheOuterRecordsError) {
  EXPECT_EQ(failure<Outer>(R"({"inner":{"size":1}})"), "missing field `name`");
  EXPECT_EQ(failure<Outer>(R"({"list":[{"name":"a","size":1},["b"]]})"),
            "invalid length 1, expected struct Sample with 4 elements");
  auto outer = read_canonical<Outer>(R"({"inner":null,"list":[["a",1],{"name":"b","size":2}]})");
  ASSERT_TRUE(outer);
  EXPECT_FALSE(outer->inner);
  ASSERT_EQ(outer->list.size(), 2u);
  EXPECT_EQ(outer->list[1].name, "b");
}

TEST(JsonReader, ObjectOnlyRecordsRefuseEveryOtherValue) {
  Sample sample;
  auto read_object = [&](std::string_view text) {
    // read_object differs from read in refusing the array form, so ["a",1] is a type error
    // although its elements would fit. Members are bound by name, which lets the text give size
    // before name.
    auto ok = Fields("struct Sample").required("name", sample.name).required("size", sample.size).read_object(*parse(text));
    return ok ? std::string("(read)") : ok.error().text();
  };
  EXPECT_EQ(read_object(R"(["a",1])"), "invalid type: sequence, expected struct Sample at line 1 column 7");
  EXPECT_EQ(read_object(R"("a")"), "invalid type: string \"a\", expected struct Sample at line 1 column 3");
  EXPECT_EQ(read_object("null"), "invalid type: unit value, expected struct Sample at line 1 column 4");
  EXPECT_EQ(read_object(R"({"size":2,"name":"b"})"), "(read)");
  EXPECT_EQ(sample.name, "b");
  EXPECT_EQ(sample.size, 2);
}

TEST(JsonReader, OneElementRecordsSaySingular) {
  struct One {
    std::string a;
  } one;
  auto read_one = [&](std::string_view text) { return Fields("struct One").required("a", one.a).read(*parse(text)); };
  // The noun follows the count: "1 element" here, "4 elements" for Sample.
  EXPECT_EQ(read_one("[]").error().text(), "invalid length 0, expected struct One with 1 element at line 1 column 2");
  EXPECT_TRUE(read_one(R"(["x"])"));
  EXPECT_EQ(one.a, "x");
}

}  // namespace
}  // namespace tolvenmarch::json
