/*
 * Checks the reader that turns lines of JSON from an input stream into commands on a channel.
 * read_all feeds a whole string through read_commands, then collects what arrived on the channel
 * and what went to the event callback, so tests can compare two lists of strings. A malformed
 * command yields an error event and reading goes on, while a line that is not UTF-8 or a dropped
 * receiver ends it. The stop_at_end argument decides whether the end of input adds a stop command.
 */
#include "command_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace tolvenmarch::listener {
namespace {

using testing::ElementsAre;

// Gives commands a text form that ElementsAre can compare. std::visit needs an overload for each
// alternative, so a new command type does not compile here until it gets one.
std::string describe(const protocol::Command& command) {
  struct Describe {
    std::string operator()(const protocol::Key& c) const { return "key " + c.key; }
    std::string operator()(const protocol::NoKey&) const { return "noKey"; }
    std::string operator()(const protocol::Pause&) const { return "pause"; }
    std::string operator()(const protocol::Resume&) const { return "resume"; }
    std::string operator()(const protocol::Stop&) const { return "stop"; }
  };
  return std::visit(Describe{}, command);
}

struct Outcome {
  std::vector<std::string> commands;
  std::vector<std::string> events;
};

Outcome read_all(const std::string& input, bool stop_at_end) {
  Outcome outcome;
  std::istringstream in(input);
  auto [sender, receiver] = make_channel<protocol::Command>();
  // Runs to its end before the first receive, so the channel has to hold all the commands of an
  // input. Moving the sender into the short scope afterwards destroys it and closes the channel;
  // otherwise the receive loop would wait forever after the last command.
  read_commands(in, sender, stop_at_end,
                [&](const protocol::Event& e) { outcome.events.push_back(protocol::format_event(e)); });
  { auto done = std::move(sender); }
  while (auto command = receiver.receive()) outcome.commands.push_back(describe(*command));
  return outcome;
}

TEST(CommandReader, GoodLinesInOrderWhateverTheMemberOrder) {
  // Besides member order, the lines carry things to be ignored: unknown members, a key of the
  // wrong type on a pause, blanks around the object and a carriage return before the line feed.
  auto outcome = read_all(
      "{\"type\":\"key\",\"key\":\"s3cr\\u00e9t\"}\n"
      "{\"extra\":1,\"type\":\"noKey\"}\r\n"
      " {\"type\":\"pause\",\"key\":5} \t\n"
      "{\"key\":\"k2\",\"other\":[1,{}],\"type\":\"key\"}\n"
      "{\"type\":\"resume\"}\n"
      "{\"type\":\"stop\"}",  // the last line needs no line feed
      false);
  EXPECT_THAT(outcome.commands, ElementsAre("key s3crét", "noKey", "pause", "key k2", "resume", "stop"));
  EXPECT_THAT(outcome.events, ElementsAre());
}

TEST(CommandReader, BadLinesAreReportedAndReadingGoesOn) {
  struct Case {
    const char* line;
    const char* message;  // before " at line 1 column N"
  };
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"hello", "expected value"},
      {"42", "invalid type: integer `42`, expected internally tagged enum Command"},
      {"{\"kind\":\"stop\"}", "missing field `type`"},
      {"{\"type\":\"stop\",\"type\":\"stop\"}", "duplicate field `type`"},
      {"{\"type\":1}", "invalid type: integer `1`, expected variant identifier"},
      {"{\"type\":\"jump\"}", "unknown variant `jump`, expected one of `key`, `noKey`, `pause`, `resume`, `stop`"},
      {"{\"type\":\"Pause\"}", "unknown variant `Pause`, expected one of `key`, `noKey`, `pause`, `resume`, `stop`"},
      {"{\"type\":\"key\"}", "missing field `key`"},
      {"{\"type\":\"key\",\"key\":\"a\",\"key\":\"b\"}", "duplicate field `key`"},
      {"{\"type\":\"key\",\"key\":5}", "invalid type: integer `5`, expected a string"},
      {"{\"type\":\"stop\"} x", "trailing characters"},
  };
  for (const auto& c : cases) {
    // The pause behind the bad line shows that reading went on.
    auto outcome = read_all(std::string(c.line) + "\n{\"type\":\"pause\"}\n", false);
    EXPECT_THAT(outcome.commands, ElementsAre("pause")) << c.line;
    ASSERT_EQ(outcome.events.size(), 1u) << c.line;
    // The prefix stops just before the column number, so the cases need not state it; the empty
    // line is checked in full further down.
    std::string prefix = std::string(R"({"type":"error","message":"bad command: )") + c.message + " at line 1 column ";
    EXPECT_EQ(outcome.events[0].substr(0, prefix.size()), prefix) << outcome.events[0];
  }
  EXPECT_THAT(read_all("\n", false).events,
              ElementsAre(R"({"type":"error","message":"bad command: EOF while parsing a value at line 1 column 0"})"));
}

TEST(CommandReader, EndOfInputStopsOnlyWhenAsked) {
  EXPECT_THAT(read_all("{\"type\":\"pause\"}\n", true).commands, ElementsAre("pause", "stop"));
  EXPECT_THAT(read_all("{\"type\":\"pause\"}\n", false).commands, ElementsAre("pause"));
  EXPECT_THAT(read_all("", true).commands, ElementsAre("stop"));
}

TEST(CommandReader, LineThatIsNotUtf8EndsReading) {
  // The byte 0xff cannot occur in UTF-8. It acts like the end of input: stop follows pause, no
  // error event is sent, and resume is not reached.
  auto outcome = read_all("{\"type\":\"pause\"}\n{\"type\":\"key\",\"key\":\"\xff\"}\n{\"type\":\"resume\"}\n", true);
  EXPECT_THAT(outcome.commands, ElementsAre("pause", "stop"));
  EXPECT_THAT(outcome.events, ElementsAre());
}

TEST(CommandReader, EndsAtOnceWhenTheMainLoopIsGone) {
  std::istringstream in("{\"type\":\"pause\"}\n{\"type\":\"resume\"}\n");
  auto [sender, receiver] = make_channel<protocol::Command>();
  { auto gone = std::move(receiver); }
  // The first send fails because the receiver is destroyed, and that ends the reader.
  read_commands(in, sender, true, [](const protocol::Event&) {});
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "{\"type\":\"resume\"}");  // the second line was never read
}

}  // namespace
}  // namespace tolvenmarch::listener
