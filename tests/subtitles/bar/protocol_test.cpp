// The subtitle bar's lines: what each side reads (and the exact error texts) and how it writes.
#include <gtest/gtest.h>

#include "subtitles/bar/protocol.h"

namespace tolvenmarch::subtitles::bar {
namespace {

// A read message written back as its line (without the line feed), or the reading error's message.
template <class Message>
std::string outcome(std::string_view line) {
  // Going through the parsed message and back shows more than success: the result has the fields
  // in their written order and has lost the ones the message doesn't know.
  auto read = Message::deserialize(line);
  if (!read) return "error: " + read.error().message;
  std::string written = read->serialize();
  // `serialize` ends its line with one line feed, so this removes that character and no part of
  // the JSON; the writing test below pins it down.
  written.pop_back();
  return written;
}

// Fields may come in any order and spaces around the line are ignored, but `args` has to be
// present even when it is null. The id takes the whole unsigned 64-bit range: 18446744073709551615
// reads, while one more no longer fits an integer, becomes a floating point number and is refused.
// 1.0 and 1e0 are refused too, although their values are whole.
TEST(SubtitleBarReading, ToAppLines) {
  // In the array form the tag comes first and isn't counted in the lengths, so `["invoke",3]` is
  // reported as length 1. Inside `args` the keys keep their order, but numbers are written from
  // their parsed values: 1e2 comes back as 100.0 and -0 as -0.0.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":1,"cmd":"x","args":null,"type":"invoke"})", R"({"type":"invoke","id":1,"cmd":"x","args":null})"},
      {R"(  {"type":"invoke","id":18446744073709551615,"cmd":"meeting_state","args":{"b":1,"a":[2.5,-3]}}  )",
       R"({"type":"invoke","id":18446744073709551615,"cmd":"meeting_state","args":{"b":1,"a":[2.5,-3]}})"},
      {R"({"type":"invoke","id":1,"cmd":"x"})", "error: missing field `args`"},
      {R"({"type":"invoke","type":"invoke","id":1,"cmd":"x","args":{}})", "error: duplicate field `type`"},
      {R"({"type":"invoke","id":1,"id":2,"cmd":"x","args":{}})", "error: duplicate field `id`"},
      {R"({"type":"Invoke","id":1,"cmd":"x","args":{}})", "error: unknown variant `Invoke`, expected `invoke`"},
      {R"({"id":1,"cmd":"x","args":{}})", "error: missing field `type`"},
      {R"({"type":"invoke","id":-1,"cmd":"x","args":null})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"invoke","id":1.0,"cmd":"x","args":null})", "error: invalid type: floating point `1.0`, expected u64"},
      {R"(["invoke",3,"meeting_stop",{}])", R"({"type":"invoke","id":3,"cmd":"meeting_stop","args":{}})"},
      {R"(["invoke",3])", "error: invalid length 1, expected struct variant ToApp::Invoke with 3 elements"},
      {R"(["invoke",3,"x",{},1])", "error: invalid length 4, expected 3 elements in sequence"},
      {R"([])", "error: missing field `type`"},
      {R"("invoke")", "error: invalid type: string \"invoke\", expected internally tagged enum ToApp"},
      {R"({"type":"invoke","id":1e0,"cmd":"x","args":null})", "error: invalid type: floating point `1.0`, expected u64"},
      {R"({"type":"invoke","id":18446744073709551616,"cmd":"x","args":null})",
       "error: invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"type":"invoke","id":"1","cmd":"x","args":null})", "error: invalid type: string \"1\", expected u64"},
      {R"({"type":"invoke","id":1,"cmd":7,"args":null})", "error: invalid type: integer `7`, expected a string"},
      {R"({"type":"invoke","id":0,"cmd":"x","args":{"z":-0,"a":1e2,"m":true}})",
       R"({"type":"invoke","id":0,"cmd":"x","args":{"z":-0.0,"a":100.0,"m":true}})"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(outcome<ToApp>(line), expected) << line;
}

// An unknown field in an object is skipped, yet a surplus element in an array is an error, since
// there it has no name to be skipped by. A repeated known field is refused instead of the last one
// winning. Tags are matched with their case, and a blank line is an error, not an empty message.
TEST(SubtitleBarReading, ToBarLines) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":"show","x":1})", R"({"type":"show"})"},
      {R"(["show"])", R"({"type":"show"})"},
      {R"(["show",1])", "error: invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"Show"})", "error: unknown variant `Show`, expected one of `show`, `event`, `reply`"},
      {R"({"type":"event","name":"meeting","payload":{"type":"state"},"extra":[1,2]})",
       R"({"type":"event","name":"meeting","payload":{"type":"state"}})"},
      {R"(["event","meeting"])", "error: invalid length 1, expected struct variant ToBar::Event with 2 elements"},
      {R"({"type":"reply","id":2,"ok":true})", "error: missing field `value`"},
      {R"({"value":null,"ok":true,"id":2,"type":"reply"})", R"({"type":"reply","id":2,"ok":true,"value":null})"},
      {R"({"type":"reply","id":7,"ok":"yes","value":1})", "error: invalid type: string \"yes\", expected a boolean"},
      {R"(["reply",7,false,"not listening"])", R"({"type":"reply","id":7,"ok":false,"value":"not listening"})"},
      {R"(["reply",7,false])", "error: invalid length 2, expected struct variant ToBar::Reply with 3 elements"},
      {R"({"type":"show"} {"type":"show"})", "error: trailing characters"},
      {"   ", "error: EOF while parsing a value"},
      {"", "error: EOF while parsing a value"},
      {R"(null)", "error: invalid type: unit value, expected internally tagged enum ToBar"},
      {R"([])", "error: missing field `type`"},
      {R"({"type":"reply","id":3,"ok":false,"value":"x","ok":true})", "error: duplicate field `ok`"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(outcome<ToBar>(line), expected) << line;
}

TEST(SubtitleBarReading, LinesNestedDeeperThan128LevelsAreRefused) {
  // The line's own object is the first level; the payload or arguments hold the rest.
  auto nested = [](int levels) { return std::string(levels - 1, '[') + std::string(levels - 1, ']'); };
  // The values sit just below, at and just above the limit, so a limit that is off by one in
  // either direction fails here.
  for (int levels : {127, 128, 129}) {
    const std::string event = R"({"type":"event","name":"x","payload":)" + nested(levels) + "}";
    const std::string invoke = R"({"type":"invoke","id":1,"cmd":"x","args":)" + nested(levels) + "}";
    const bool reads = levels <= 128;
    EXPECT_EQ(outcome<ToBar>(event), reads ? event : "error: recursion limit exceeded") << levels << " levels";
    EXPECT_EQ(outcome<ToApp>(invoke), reads ? invoke : "error: recursion limit exceeded") << levels << " levels";
  }
  // Whatever the nesting, the sequence form's tag must be a string.
  EXPECT_EQ(outcome<ToBar>(std::string(129, '[') + std::string(129, ']')), "error: recursion limit exceeded");
  // With no object around them, 128 brackets are exactly 128 levels, so the depth check lets them
  // by and the line fails for another reason. Only the difference from the depth error matters
  // here.
  EXPECT_NE(outcome<ToBar>(std::string(128, '[') + std::string(128, ']')), "error: recursion limit exceeded");
}

TEST(SubtitleBarReading, ErrorsCarryTheirPlace) {
  auto read = ToBar::deserialize(R"({"type":"reply","id":7,"ok":true,"value":1} x)");
  ASSERT_FALSE(read);
  // Columns count from 1. The object takes 43 characters and the space is the 44th, so 45 points
  // at the stray `x`.
  EXPECT_EQ(read.error().text(), "trailing characters at line 1 column 45");
}

TEST(SubtitleBarWriting, TagFirstThenFieldsInOrderAndOneLineFeed) {
  auto any = [](std::string_view text) { return AnyValue::from_text(text); };
  const ToApp invoke{ToApp::Invoke{1, "meeting_state", any("{}")}};
  EXPECT_EQ(invoke.serialize(), "{\"type\":\"invoke\",\"id\":1,\"cmd\":\"meeting_state\",\"args\":{}}\n");
  const ToBar show{ToBar::Show{}};
  EXPECT_EQ(show.serialize(), "{\"type\":\"show\"}\n");
  // The `\n` stands in a raw string, so it is JSON's two-character escape and not a line feed. It
  // has to be written as an escape again: a real line feed inside the payload would split the
  // message into two lines for the reader.
  const ToBar event{ToBar::Event{"meeting", any(R"({"type":"partial","text":"はい\n"})")}};
  EXPECT_EQ(event.serialize(),
            "{\"type\":\"event\",\"name\":\"meeting\",\"payload\":{\"type\":\"partial\",\"text\":\"はい\\n\"}}\n");
  const ToBar answered{ToBar::Reply{1, true, any("null")}};
  EXPECT_EQ(answered.serialize(), "{\"type\":\"reply\",\"id\":1,\"ok\":true,\"value\":null}\n");
  // A refusal has the same shape as an answer. Only `ok` differs, and `value` then carries the
  // error text as a JSON string, quotes included.
  const ToBar refused{ToBar::Reply{9, false, any(R"("the app is gone")")}};
  EXPECT_EQ(refused.serialize(), "{\"type\":\"reply\",\"id\":9,\"ok\":false,\"value\":\"the app is gone\"}\n");
  // The index counts from 0 in the order show, event, reply, the same order the unknown variant
  // error lists them in.
  EXPECT_EQ(ToBar::variant_from_str("reply"), 2u);
  EXPECT_FALSE(ToBar::variant_from_str("Reply"));
}

}  // namespace
}  // namespace tolvenmarch::subtitles::bar
