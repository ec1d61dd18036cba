/*
 * Checks how a translate request is read from JSON: which fields may be missing, which unusual
 * forms are accepted and which message each fault gives. The tests go through `read_request`,
 * which parses the text, puts the value in canonical form and only then reads the record. The
 * order of the keys in the text therefore has no influence on which fault is reported first. A
 * request may also come as an array, with its values in the order of the fields.
 */
#include "records/translate_request.h"

#include <gtest/gtest.h>

namespace tolvenmarch::records {
namespace {

// Reads the request the way the translate command receives it: parsed, then canonical.
json::Read<TranslateRequest> read_request(std::string_view text) {
  // Text that is not JSON returns here with the parser's error, before any field is looked at.
  auto value = json::parse(text);
  if (!value) return tl::unexpected(value.error());
  // The record is read from a parsed value and not from text, so the messages expected below have
  // no line or column, unlike those of a reader that works on the text.
  return json::read<TranslateRequest>(json::canonical(*value));
}

// Turns the outcome into one string, so a request that is wrongly accepted shows up as "(read)"
// beside the message that was expected.
std::string failure(std::string_view text) {
  auto request = read_request(text);
  return request ? std::string("(read)") : request.error().text();
}

// Only `direction`, `text` and `keigo` are required, and an empty `text` is accepted at this
// stage. The fields checked last, from `thread` to `subtitle`, start empty or false; they are not
// among the seven elements of the array form.
TEST(TranslateRequest, MinimalObjectTakesTheDefaults) {
  auto request = read_request(R"({"direction":"ja_vi","text":"","keigo":"polite"})");
  ASSERT_TRUE(request) << request.error().text();
  EXPECT_EQ(request->direction, Direction::ja_vi);
  EXPECT_EQ(request->text, "");
  EXPECT_EQ(request->keigo, Keigo::polite);
  EXPECT_FALSE(request->keigo_chosen);
  EXPECT_EQ(request->conversation_id, std::nullopt);
  EXPECT_EQ(request->thread_id, std::nullopt);
  EXPECT_EQ(request->ai, std::nullopt);
  EXPECT_TRUE(request->thread.empty() && request->glossary.empty() && request->people.empty());
  EXPECT_FALSE(request->listen_session || request->user_japanese || request->advice_japanese || request->subtitle);
}

// The array gives the seven values by position, with `ai` as a nested array of provider and model.
// The thread id is the largest signed 64-bit number, which a detour through a double would round.
// Writing the record gives back the object's text exactly, so key order and escaping are fixed as
// well.
TEST(TranslateRequest, FullObjectAndItsArrayFormReadAlike) {
  const char* object =
      R"({"direction":"review_vi","text":"Chào anh \"Tanaka\"\n","keigo":"formal","keigoChosen":true,)"
      R"("conversationId":-5,"threadId":9223372036854775807,"ai":{"provider":"openai","model":"gpt-x"}})";
  const char* array = R"(["review_vi","Chào anh \"Tanaka\"\n","formal",true,-5,9223372036854775807,["openai","gpt-x"]])";
  auto a = read_request(object);
  auto b = read_request(array);
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->direction, Direction::review_vi);
  EXPECT_EQ(a->text, "Chào anh \"Tanaka\"\n");
  EXPECT_TRUE(a->keigo_chosen);
  EXPECT_EQ(a->conversation_id, -5);
  EXPECT_EQ(a->thread_id, INT64_MAX);
  EXPECT_EQ(a->ai, (AiChoice{"openai", "gpt-x"}));
  EXPECT_EQ(json::to_text(*a),
            R"({"direction":"review_vi","text":"Chào anh \"Tanaka\"\n","keigo":"formal","keigoChosen":true,)"
            R"("conversationId":-5,"threadId":9223372036854775807,"ai":{"provider":"openai","model":"gpt-x"}})");
}

// Names are matched with their case, so "Direction" is just another unknown key and its bad value
// is never judged. A missing model and a null one read alike. An enum may also be written as an
// object with the word as its one key and null as the value, and an array may stop once the three
// required values are there.
TEST(TranslateRequest, ReadsAndIgnores) {
  struct Case {
    std::string text;
    std::optional<AiChoice> ai;
  } cases[] = {
      {R"({"direction":"ja_vi","text":"x","keigo":"polite","requestId":7})", std::nullopt},
      {R"({"direction":"ja_vi","text":"x","keigo":"polite","extra":{"a":[1,{"b":null}]}})", std::nullopt},
      {R"({"direction":"ja_vi","text":"x","keigo":"polite","Direction":"nope"})", std::nullopt},
      {R"({"direction":"ja_vi","text":"x","keigo":"polite","ai":null})", std::nullopt},
      {R"({"direction":"ja_vi","text":"x","keigo":"polite","ai":{"provider":"gemini"}})", AiChoice{"gemini", {}}},
      {R"({"direction":"ja_vi","text":"x","keigo":"polite","ai":{"provider":"x","model":null,"k":1}})",
       AiChoice{"x", {}}},
      {R"({"direction":"ja_vi","text":"x","keigo":"polite","ai":["claude"]})", AiChoice{"claude", {}}},
      {R"({"direction":{"ja_vi":null},"text":"x","keigo":{"polite":null}})", std::nullopt},
      {R"(["vi_ja","any text","polite"])", std::nullopt},
      {R"(["vi_ja","any text","polite",false,null,null,null])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto request = read_request(c.text);
    ASSERT_TRUE(request) << c.text << ": " << request.error().text();
    EXPECT_EQ(request->ai, c.ai) << c.text;
  }
}

// Missing fields are reported in the order of the record, so {} names `direction`. A null is fine
// for the ids and for `ai`, but not for `keigoChosen`, which has a default and is not optional.
// Ids must be written as integers: 12.0 is refused, and 9223372036854775808 is one more than an
// i64 holds.
TEST(TranslateRequest, FailsAtTheFirstFault) {
  // Array elements are judged one by one before the length: with "1" as the fifth of eight values,
  // the wrong type is reported and not the surplus. In the same way ["vi_ja",1] fails on the text,
  // not on the missing `keigo`. An array that is too short and one that is too long give different
  // messages.
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"text":"x","keigo":"polite"})", "missing field `direction`"},
      {R"({"direction":"ja_vi","keigo":"polite"})", "missing field `text`"},
      {R"({"direction":"ja_vi","text":"x"})", "missing field `keigo`"},
      {R"({})", "missing field `direction`"},
      {R"({"Direction":"ja_vi","text":"x","keigo":"polite"})", "missing field `direction`"},
      {R"({"direction":"ja_vi","text":"x","keigo":"polite","keigoChosen":null})",
       "invalid type: unit value, expected a boolean"},
      {R"({"direction":"ja_vi","text":"x","keigo":"polite","keigoChosen":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"direction":"ja_vi","text":"x","keigo":"polite","conversationId":12.0})",
       "invalid type: floating point `12.0`, expected i64"},
      {R"({"direction":"ja_vi","text":"x","keigo":"polite","threadId":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"direction":"ja_vi","text":"x","keigo":"polite","threadId":"5"})",
       "invalid type: string \"5\", expected i64"},
      {R"({"direction":"ja_vi","text":"x","keigo":"polite","ai":{"model":"m"}})", "missing field `provider`"},
      {R"({"direction":"ja_vi","text":"x","keigo":"polite","ai":{"provider":5}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"direction":"ja_vi","text":"x","keigo":"polite","ai":"claude"})",
       "invalid type: string \"claude\", expected struct AiChoice"},
      {R"({"direction":"ja_vi","text":"x","keigo":"polite","ai":[]})",
       "invalid length 0, expected struct AiChoice with 2 elements"},
      {R"({"direction":"ja_vi","text":"x","keigo":"polite","ai":["a","b","c"]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"direction":"ja_vi","text":"x","keigo":"polite","ai":["a",1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"direction":{"ja_vi":1},"text":"x","keigo":"polite"})", "invalid type: integer `1`, expected unit"},
      {R"({"direction":{},"text":"x","keigo":"polite"})", "invalid value: map, expected map with a single key"},
      {R"({"direction":"ja_vi","text":null,"keigo":"polite"})", "invalid type: unit value, expected a string"},
      {R"({"direction":"ja_vi","text":"x","keigo":"Polite"})",
       "unknown variant `Polite`, expected one of `casual`, `polite`, `formal`"},
      // Keys are met in byte order, so `direction` is judged before `text`.
      {R"({"text":5,"direction":"xx","keigo":"polite"})",
       "unknown variant `xx`, expected one of `ja_vi`, `vi_ja`, `ja_en`, `vi_en`, `en_vi`, `en_ja`, "
       "`review_ja`, `review_vi`, `writing_advice`"},
      {"[]", "invalid length 0, expected struct TranslateRequest with 7 elements"},
      {R"(["vi_ja","x"])", "invalid length 2, expected struct TranslateRequest with 7 elements"},
      {R"(["vi_ja","x","polite",false,null,null,null,null])", "invalid length 8, expected fewer elements in array"},
      {R"(["vi_ja","x","polite",false,"1",null,null,null])", "invalid type: string \"1\", expected i64"},
      {R"(["vi_ja",1])", "invalid type: integer `1`, expected a string"},
      {R"("ja_vi")", "invalid type: string \"ja_vi\", expected struct TranslateRequest"},
      {"null", "invalid type: unit value, expected struct TranslateRequest"},
      {"7", "invalid type: integer `7`, expected struct TranslateRequest"},
  };
  // Every case runs even after one has failed, and the input is printed to tell them apart.
  for (const auto& c : cases) EXPECT_EQ(failure(c.text), c.error) << c.text;
}

// A null id means that none was given, while -1 is kept as an ordinary value, so code that uses
// the ids must not take a negative number for "none".
TEST(TranslateRequest, ConversationIdsAcceptNegativeAndNull) {
  auto request = read_request(R"({"direction":"ja_vi","text":"x","keigo":"polite","conversationId":null,"threadId":-1})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->conversation_id, std::nullopt);
  EXPECT_EQ(request->thread_id, -1);
}

}  // namespace
}  // namespace tolvenmarch::records
