/*
 * Fixes the JSON form of the events that report a translation's progress. Each event in the table
 * is written, compared with its exact text, then read back and compared with the original, so
 * writer and reader cannot drift apart unnoticed. The other tests cover the words for error kinds,
 * numbers that JSON cannot hold, text escaping and the messages for malformed input. Key order and
 * spelling count, because the comparisons are on whole strings.
 */
#include "records/stream_event.h"

#include <limits>

#include <gtest/gtest.h>

namespace tolvenmarch::records {
namespace {

// Empty sections are still written, with every key present, so a delta event has the same shape
// however little text has arrived.
constexpr const char* kEmptySections =
    R"({"translation":"","backTranslation":"","notes":"","verdict":"","issues":"","suggestion":"","suggestionVi":"","advice":""})";

// Fills the optional fields too, and gives the numbers different values so that two swapped fields
// would show in the text.
Timing sample_timing() {
  Timing t;
  t.first_token_ms = 850;
  t.total_ms = 2400;
  t.thought = true;
  t.warm = true;
  t.model = "sonnet";
  t.prompt_version = 18;
  t.provider = "claude";
  t.fallback_from = "codex";
  t.tokens = Tokens{1200, 1000, 64};
  return t;
}

// The full and the default DoneEvent form a pair: optional values that are missing appear as null,
// and their keys are not left out. The same holds for `rateLimit` as a whole and for `provider` in
// an error.
TEST(StreamEvent, EveryVariantHasItsExactForm) {
  Sections translated;
  translated.translation = "Xin chào";
  DoneEvent done{translated, sample_timing(), RateLimit{"allowed", 0.42, 1767225600, "five_hour"}};
  struct Case {
    StreamEvent event;
    std::string json;
  } cases[] = {
      {StartedEvent{true}, R"({"type":"started","warm":true})"},
      {StartedEvent{false}, R"({"type":"started","warm":false})"},
      {ThinkingEvent{}, R"({"type":"thinking"})"},
      {DeltaEvent{}, std::string(R"({"type":"delta","sections":)") + kEmptySections + "}"},
      {done,
       R"({"type":"done","sections":{"translation":"Xin chào","backTranslation":"","notes":"","verdict":"","issues":"","suggestion":"","suggestionVi":"","advice":""},)"
       R"("timing":{"firstTokenMs":850,"totalMs":2400,"thought":true,"warm":true,"model":"sonnet","promptVersion":18,"provider":"claude","fallbackFrom":"codex","tokens":{"input":1200,"cached":1000,"output":64}},)"
       R"("rateLimit":{"status":"allowed","utilization":0.42,"resetsAt":1767225600,"limitType":"five_hour"}})"},
      {DoneEvent{},
       std::string(R"({"type":"done","sections":)") + kEmptySections +
           R"(,"timing":{"firstTokenMs":null,"totalMs":0,"thought":false,"warm":false,"model":"","promptVersion":0,"provider":"","fallbackFrom":null,"tokens":{"input":null,"cached":null,"output":null}},"rateLimit":null})"},
      {ErrorEvent{AiErrorKind::cancelled, std::string(kCancelledMessage), "claude"},
       R"({"type":"error","kind":"cancelled","message":"cancelled","provider":"claude"})"},
      {ErrorEvent{AiErrorKind::too_long, "5200 characters; Tolvenmarch translates up to 5000 at once", std::nullopt},
       R"({"type":"error","kind":"too_long","message":"5200 characters; Tolvenmarch translates up to 5000 at once","provider":null})"},
      {SavedEvent{41, 7}, R"({"type":"saved","messageId":41,"threadId":7})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_text(c.event), c.json);
    auto back = json::read_text<StreamEvent>(c.json);
    // The read must be checked before `back` is dereferenced below, and the error text tells which
    // part of the form was refused.
    ASSERT_TRUE(back) << c.json << ": " << back.error().text();
    EXPECT_EQ(*back, c.event) << c.json;
  }
}

// The enumerator's number is its index in `words`, so the kinds must stay numbered from zero
// without gaps and in the order of that table.
TEST(StreamEvent, ErrorKindsAreWrittenAsTheirWords) {
  const auto& words = WireWords<AiErrorKind>::words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    ErrorEvent e{static_cast<AiErrorKind>(i), "m", std::nullopt};
    EXPECT_EQ(json::to_text(StreamEvent{e}),
              R"({"type":"error","kind":")" + std::string(words[i]) + R"(","message":"m","provider":null})");
  }
}

// JSON has no form for NaN or the infinities, so they become null like a missing value. A finite
// whole number keeps its fraction, 1.0 and not 1, and a negative reset time is written as it is.
TEST(StreamEvent, UtilizationThatIsNotFiniteIsNull) {
  for (double x : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(json::to_text(RateLimit{"allowed", x, std::nullopt, std::nullopt}),
              R"({"status":"allowed","utilization":null,"resetsAt":null,"limitType":null})");
  }
  EXPECT_EQ(json::to_text(RateLimit{"allowed_warning", 1.0, -1, "seven_day"}),
            R"({"status":"allowed_warning","utilization":1.0,"resetsAt":-1,"limitType":"seven_day"})");
}

TEST(StreamEvent, TextIsEscapedOnlyByTheJsonRules) {
  Sections s;
  s.notes = "「敬語」 \"quoted\" back\\slash\nline\ttab \x01 tiếng Việt";
  s.issues = "bad \xff byte";
  std::string json = json::to_text(StreamEvent{DeltaEvent{s}});
  EXPECT_NE(json.find(R"("notes":"「敬語」 \"quoted\" back\\slash\nline\ttab \u0001 tiếng Việt")"), std::string::npos)
      << json;
  EXPECT_NE(json.find("\"issues\":\"bad \uFFFD byte\""), std::string::npos) << json;
}

// Columns count from 1 and point to where the fault was noticed: in the first case the missing tag
// is known only at the closing brace, column 13. In the array form the tag is not counted, so
// ["saved",1] has length 1 where 2 are expected.
TEST(StreamEvent, ReadingChecksTheTag) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"warm":true})", "missing field `type` at line 1 column 13"},
      {R"({"type":"Started","warm":true})",
       "unknown variant `Started`, expected one of `started`, `thinking`, `delta`, `done`, `error`, `saved` at line 1 column 17"},
      {R"({"type":"saved","messageId":"1","threadId":2})", "invalid type: string \"1\", expected i64 at line 1 column 31"},
      {R"({"type":"saved","messageId":1})", "missing field `threadId` at line 1 column 30"},
      {R"(["saved",1])", "invalid length 1, expected struct variant StreamEvent::Saved with 2 elements at line 1 column 11"},
  };
  for (const auto& c : cases) {
    auto event = json::read_text<StreamEvent>(c.text);
    // A text that is accepted by mistake yields "(read)", which matches none of the expected
    // errors.
    EXPECT_EQ(event ? std::string("(read)") : event.error().text(), c.error) << c.text;
  }
  auto saved = json::read_text<StreamEvent>(R"(["saved",1,2])");
  ASSERT_TRUE(saved);
  EXPECT_EQ(std::get<SavedEvent>(*saved), (SavedEvent{1, 2}));
}

}  // namespace
}  // namespace tolvenmarch::records
