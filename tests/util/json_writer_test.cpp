/*
 * Checks the text that Writer and to_text produce: escaping, number forms, record layout and key
 * order. A record type takes part through a write_json overload that calls the Writer in the order
 * its fields should appear. Finite floats are also read back through the JSON reader, which must
 * return the same value.
 */
#include "util/json_writer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "util/json_reader.h"

namespace tolvenmarch::json {
namespace {

// Escapes are limited to the quote, the backslash and control characters below 0x20; 0x7f, slashes
// and non-ASCII text go out as they are. Strings holding a zero byte are built with an explicit
// length so that it isn't taken as the end.
TEST(JsonWriter, StringsUseOnlyTheJsonEscapes) {
  struct Case {
    std::string text, json;
  } cases[] = {
      {"", R"("")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0!", 5), R"("nul\u0000!")"},
      {"日本語 tiếng Việt 😀", "\"日本語 tiếng Việt 😀\""},
      {"</script>", R"("</script>")"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_text(c.text), c.json) << c.text;
}

// A cut-short prefix such as e6 97 becomes one U+FFFD, but an encoded surrogate gives three, one
// per byte. The literal "a\xff" "b" is split because the hex escape would otherwise take b as a
// further digit.
TEST(JsonWriter, InvalidUtf8IsReplacedNotThrown) {
  struct Case {
    std::string text, json;
  } cases[] = {
      {"a\xff" "b", "\"a\uFFFDb\""},
      {"\xc3", "\"\uFFFD\""},
      {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},  // an encoded surrogate
      {"ok \"\xe6\x97\" \xe6\x97\xa5", "\"ok \\\"\uFFFD\\\" 日\""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_text(c.text), c.json);
  auto invalid_key = nlohmann::json::object();
  invalid_key["k\xff"] = "v\xfe";
  EXPECT_EQ(to_text(invalid_key), "{\"k\uFFFD\":\"v\uFFFD\"}");
}

TEST(JsonWriter, FloatsUseTheShortestRoundTripForm) {
  struct Case {
    double x;
    std::string json;
  } cases[] = {
      {2.0, "2.0"},
      {12.48, "12.48"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {0.42, "0.42"},
      {1e16, "1e16"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {-3.5, "-3.5"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_text(c.x), c.json) << c.x;
    // JSON has no form for NaN or infinity; they are written as null, so there is no number to
    // read back.
    if (std::isfinite(c.x)) {
      EXPECT_EQ(*read<double>(*parse(c.json)), c.x) << c.json;
    }
  }
}

TEST(JsonWriter, IntegersAreDecimal) {
  EXPECT_EQ(to_text(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
  EXPECT_EQ(to_text(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(to_text(std::uint32_t{18}), "18");
  EXPECT_EQ(to_text(true), "true");
}

struct Part {
  std::string name;
  std::optional<std::uint64_t> count;
  std::vector<std::string> tags;
};

// p.count is passed on even when it is empty: the Absent setting decides whether it becomes null
// or is left out. An empty tags list is written as [] under either setting.
void write_json(Writer& w, const Part& p) {
  w.begin_object();
  w.field("name", p.name);
  w.field("count", p.count);
  w.field("tags", p.tags);
  w.end_object();
}

TEST(JsonWriter, RecordsWriteEveryFieldInOrderOrLeaveAbsentOnesOut) {
  std::vector<Part> parts{{"a", 1, {"x", "y"}}, {"b", std::nullopt, {}}};
  EXPECT_EQ(to_text(parts), R"([{"name":"a","count":1,"tags":["x","y"]},{"name":"b","count":null,"tags":[]}])");
  EXPECT_EQ(to_text(parts, Absent::omit), R"([{"name":"a","count":1,"tags":["x","y"]},{"name":"b","tags":[]}])");
  Writer w;
  w.begin_object();
  w.field("type", "waiting");
  w.field("empty", Part{});
  w.end_object();
  EXPECT_EQ(w.text(), R"({"type":"waiting","empty":{"name":"","count":null,"tags":[]}})");
}

// ordered_json keeps insertion order, so the sorting seen here is the writer's work, nested
// objects included. M is 0x4D and comes ahead of the lower-case keys; é starts with 0xC3 and comes
// last.
TEST(JsonWriter, FreeFormObjectsHaveTheirKeysInByteOrder) {
  nlohmann::ordered_json body;
  body["stream"] = true;
  body["model"] = "m";
  body["Max"] = 1;
  body["émoji"] = nullptr;
  body["messages"] = nlohmann::ordered_json::array({{{"role", "user"}, {"content", "hi"}}});
  body["n"] = -2;
  body["t"] = 0.5;
  EXPECT_EQ(to_text(body),
            R"({"Max":1,"messages":[{"content":"hi","role":"user"}],"model":"m","n":-2,"stream":true,"t":0.5,"émoji":null})");
  EXPECT_EQ(to_text(nlohmann::json::parse(R"({"b":[],"a":{}})")), R"({"a":{},"b":[]})");
}

}  // namespace
}  // namespace tolvenmarch::json
