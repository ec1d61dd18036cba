/*
 * Builds protocol events in memory and compares the JSON text from `format_event` with literals
 * byte for byte, so key order and spacing count as much as the values. One further test goes
 * through `write_event_line` on real streams, checking its result and the newline it adds. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "protocol.h"

namespace tolvenmarch::protocol {
namespace {

TEST(ProtocolWriter, EveryEventInItsFixedForm) {
  struct Case {
    Event event;
    const char* line;
  };
  // An empty optional takes one of two forms: `code` and `retrySecs` are left out, while `device`
  // and `lang` are written as null. NaN and infinity become null too, since JSON has no number for
  // them. A whole double keeps its ".0", and 0.1 + 0.2 comes out with all the digits needed to
  // read the same double back.
  const Case cases[] = {
      {Ready{412}, R"({"type":"ready","loadMs":412})"},
      {NeedKey{}, R"({"type":"needKey"})"},
      {Waiting{}, R"({"type":"waiting"})"},
      {Waiting{59}, R"({"type":"waiting","retrySecs":59})"},
      {Retrying{"no", 401}, R"({"type":"retrying","message":"no","code":401})"},
      {Retrying{"down", {}}, R"({"type":"retrying","message":"down"})"},
      {Source{"ms-teams.exe", 4312, SourceMode::process, {}},
       R"({"type":"source","app":"ms-teams.exe","pid":4312,"mode":"process","device":null})"},
      {Source{"zoom", 7, SourceMode::device, "Speakers"},
       R"({"type":"source","app":"zoom","pid":7,"mode":"device","device":"Speakers"})"},
      {Partial{""}, R"({"type":"partial","text":""})"},
      {Final{3, "こんにちは", SpokenLang::ja, 12.48, 15.2},
       R"({"type":"final","seq":3,"text":"こんにちは","lang":"ja","start":12.48,"end":15.2})"},
      {Final{0, "1 2 3", {}, 2.0, 0.1 + 0.2},
       R"({"type":"final","seq":0,"text":"1 2 3","lang":null,"start":2.0,"end":0.30000000000000004})"},
      {Final{18446744073709551615u, "x", SpokenLang::vi, std::numeric_limits<double>::quiet_NaN(),
             std::numeric_limits<double>::infinity()},
       R"({"type":"final","seq":18446744073709551615,"text":"x","lang":"vi","start":null,"end":null})"},
      {Translation{3, "Xin chào", false}, R"({"type":"translation","seq":3,"text":"Xin chào","done":false})"},
      {Translation{3, "", true}, R"({"type":"translation","seq":3,"text":"","done":true})"},
      {Silent{30}, R"({"type":"silent","secs":30})"},
      {Muted{true}, R"({"type":"muted","muted":true})"},
      {Paused{}, R"({"type":"paused"})"},
      {Resumed{}, R"({"type":"resumed"})"},
      {ErrorEvent{"broken", {}}, R"({"type":"error","message":"broken"})"},
      {ErrorEvent{"coded", 65535}, R"({"type":"error","message":"coded","code":65535})"},
      {Stopped{}, R"({"type":"stopped"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_event(c.event), c.line);
}

TEST(ProtocolWriter, EscapesQuotesBackslashesAndControlsButNotText) {
  EXPECT_EQ(format_event(Partial{"a\"b\\c\nd\x01\x1f\b\f\r\t\x7f Tiếng Việt 日本"}),
            "{\"type\":\"partial\",\"text\":\"a\\\"b\\\\c\\nd\\u0001\\u001f\\b\\f\\r\\t\x7f Tiếng Việt 日本\"}");
}

TEST(ProtocolWriter, BrokenUtf8IsMendedNotPassedOn) {
  // The byte FF can't occur in UTF-8, so it is replaced by U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(format_event(ErrorEvent{"/tmp/a\xff.wav: gone", {}}),
            "{\"type\":\"error\",\"message\":\"/tmp/a\xEF\xBF\xBD.wav: gone\"}");
}

// The writer lives in the library the desktop program links too, so a failed write is reported to
// the caller rather than ending the process.
TEST(ProtocolWriter, FailedWriteIsReportedNotFatal) {
  // /dev/full opens normally but fails when data reaches it. A line this short fits in the stdio
  // buffer, so the error has to be brought out within the call and not left for `fclose`.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(write_event_line(full, Stopped{}));
  std::fclose(full);

  std::FILE* scratch = std::tmpfile();
  ASSERT_NE(scratch, nullptr);
  EXPECT_TRUE(write_event_line(scratch, Paused{}));
  // A stream must be repositioned between writing and reading; `fgets` then keeps the newline, so
  // the comparison covers it.
  std::rewind(scratch);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, scratch), nullptr);
  EXPECT_STREQ(line, "{\"type\":\"paused\"}\n");
  std::fclose(scratch);
}

}  // namespace
}  // namespace tolvenmarch::protocol
