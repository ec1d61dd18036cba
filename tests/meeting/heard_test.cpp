/*
 * Checks how one line of JSON from the listener becomes a typed message or a readable error. A
 * table of lines fixes which spellings are accepted, and a second test looks into the parsed
 * variant for values, defaults and error wording. Each line goes through `Heard::deserialize` on
 * its own, so no case depends on an earlier one.
 */
#include "meeting/heard.h"

#include <gtest/gtest.h>

namespace tolvenmarch::meeting {
namespace {

// Unknown members are ignored, but a repeated known one is an error. An optional member may be
// absent or null, while a required one may be neither: `lang` null passes and `start` null fails.
TEST(Heard, ReadsEveryMessageAndTheStrictRules) {
  struct Case {
    std::string line;
    bool ok;
    std::string note;
  };
  // Limits are probed from both sides where they matter: code 65535 is the largest 16-bit value
  // and passes, 65536 fails. Times accept integers as well as fractions, whereas `loadMs` refuses
  // 1.5 and -1.
  const std::vector<Case> cases = {
      {R"({"type":"ready","loadMs":412})", true, "ready"},
      {R"( {"loadMs":412,"type":"ready"} )", true, "type anywhere, blanks around"},
      {R"({"type":"Ready","loadMs":1})", false, "case-sensitive words"},
      {R"({"type":"ready"})", false, "required loadMs"},
      {R"({"type":"ready","loadMs":1.5})", false, "whole numbers only"},
      {R"({"type":"ready","loadMs":-1})", false, "non-negative"},
      {R"({"type":"needKey"})", true, "needKey"},
      {R"({"type":"waiting"})", true, "retrySecs absent"},
      {R"({"type":"waiting","retrySecs":null})", true, "retrySecs null"},
      {R"({"type":"retrying","message":"m","code":65535})", true, "code at the limit"},
      {R"({"type":"retrying","message":"m","code":65536})", false, "code beyond 16 bits"},
      {R"({"type":"retrying","message":"m","code":null})", true, "code null"},
      {R"({"type":"source","app":"Teams","mode":"process","pid":4312,"extra":[1]})", true, "pid and extras ignored"},
      {R"({"type":"source","app":"Teams"})", false, "mode missing"},
      {R"({"type":"partial","text":"x","text":"y"})", false, "duplicate member"},
      {R"({"type":"paused","type":"paused"})", false, "duplicate type"},
      {R"({"type":"final","text":"a","start":1,"end":2})", true, "seq absent, integer times"},
      {R"({"type":"final","seq":3,"text":"a","lang":null,"start":1.0,"end":1.4})", true, "lang null"},
      {R"({"type":"final","seq":3,"text":"a","start":null,"end":1.4})", false, "start null"},
      {R"({"type":"translation","seq":3,"text":"t"})", false, "done required"},
      {R"({"type":"translation","seq":3,"text":"t","done":false})", true, "translation"},
      {R"({"type":"silent","secs":12})", true, "silent"},
      {R"({"type":"muted","muted":"yes"})", false, "muted must be a boolean"},
      {R"({"type":"paused"})", true, "paused"},
      {R"({"type":"resumed"})", true, "resumed"},
      {R"({"type":"error","message":"boom"})", true, "error without code"},
      {R"({"type":"stopped"})", true, "stopped"},
      {R"({"type":"stopped"} x)", false, "trailing characters"},
      {R"(["stopped"])", true, "the sequence form of a tagged value"},
      {R"("stopped")", false, "not an object"},
      {"", false, "blank line"},
      {"hello", false, "plain text"},
      {R"({"type":"nope"})", false, "unknown word"},
      {R"({"loadMs":1})", false, "no type"},
      {std::string(129, '[') + std::string(129, ']'), false, "nesting beyond 128"},
  };
  for (const auto& c : cases) {
    auto heard = Heard::deserialize(c.line);
    // The note names the failing row. A line that was read against expectation has no error to
    // print, hence the choice between the two texts.
    EXPECT_EQ(heard.has_value(), c.ok) << c.note << ": " << (heard ? "read" : heard.error().text());
  }
}

TEST(Heard, KeepsTheValuesRead) {
  auto final_line = Heard::deserialize(R"({"type":"final","text":"はい。","start":1.0,"end":1.4})");
  ASSERT_TRUE(final_line) << final_line.error().text();
  const auto& f = std::get<Heard::Final>(final_line->message);
  // The line has no `seq`, which reads as 0 and not as an error; the absent `lang` stays empty
  // instead of becoming an empty string.
  EXPECT_EQ(f.seq, 0u);
  EXPECT_EQ(f.text, "はい。");
  EXPECT_FALSE(f.lang);
  EXPECT_DOUBLE_EQ(f.end, 1.4);

  auto source = Heard::deserialize(R"({"type":"source","app":"zoom","mode":"device","device":"Speakers","pid":1})");
  ASSERT_TRUE(source);
  EXPECT_EQ(std::get<Heard::Source>(source->message).device, "Speakers");

  auto retry = Heard::deserialize(R"({"type":"retrying","message":"bad key","code":401})");
  ASSERT_TRUE(retry);
  EXPECT_EQ(std::get<Heard::Retrying>(retry->message).code, 401);

  auto wrong = Heard::deserialize(R"({"type":"Ready","loadMs":1})");
  ASSERT_FALSE(wrong);
  // `rfind` with position 0 can match at the start only, so this is a prefix test: the list of
  // expected words may grow at its end without breaking it.
  EXPECT_EQ(wrong.error().text().rfind("unknown variant `Ready`, expected one of `ready`, `needKey`", 0), 0u)
      << wrong.error().text();
  auto text = Heard::deserialize(R"("stopped")");
  ASSERT_FALSE(text);
  // A bare string is refused for its shape before its word matters, so the error names the tagged
  // enum even though `stopped` is a known word.
  EXPECT_NE(text.error().text().find("internally tagged enum Heard"), std::string::npos) << text.error().text();
}

}  // namespace
}  // namespace tolvenmarch::meeting
