// Frames from pages as a hostile or careless page writes them: they are parsed by the strict,
// depth-limited reader and every call that has an id gets an answer.
#include <gtest/gtest.h>

#include "records/stream_event.h"
#include "shell/sim_shell.h"

namespace tolvenmarch::shell {
namespace {

using testing::SimShell;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The raw frame `text` from the main page; the reply to id `id`, parsed, or null.
Json send_raw(SimShell& shell, const std::string& text, std::uint64_t id) {
  shell.window("main").page_sends(text);
  return shell.reply("main", id);
}

// Records the window label each call is served as.
class LabelRecorder final : public CommandHandler {
 public:
  bool handle(Invoke call) override {
    labels.push_back(call.label);
    call.reply->resolve(call.label);
    return true;
  }
  std::vector<std::string> labels;
};

// The four pages share one web process: a call is served as the window whose page sent it, whatever
// the frame claims, and its answer goes to that page only.
TEST(BridgeFrames, APageCannotCallAsAnotherWindow) {
  SimShell shell;
  auto recorder = std::make_shared<LabelRecorder>();
  shell.app().bridge().set_handler(recorder);
  shell.window("main").page_sends(R"({"id":1,"cmd":"settings_get","label":"popup","args":{"label":"popup"}})");
  shell.window("quickbar").page_sends(R"({"label":"subtitles","id":2,"cmd":"settings_get","args":{}})");
  shell.loop().pump();
  EXPECT_EQ(recorder->labels, (std::vector<std::string>{"main", "quickbar"}));
  EXPECT_EQ(shell.window("main").delivered(), (std::vector<std::string>{R"({"id":1,"ok":true,"value":"main"})"}));
  EXPECT_EQ(shell.window("quickbar").delivered(),
            (std::vector<std::string>{R"({"id":2,"ok":true,"value":"quickbar"})"}));
  EXPECT_TRUE(shell.window("popup").delivered().empty());
  EXPECT_TRUE(shell.window("subtitles").delivered().empty());
}

// Records the arguments of each call: the canonical form and the page's own.
class ArgsRecorder final : public CommandHandler {
 public:
  bool handle(Invoke call) override {
    canonical.push_back(json::to_text(call.args));
    own.push_back(json::to_text(call.page_args));
    call.reply->resolve(WireJson());
    return true;
  }
  std::vector<std::string> canonical;
  std::vector<std::string> own;
};

// The subtitle bar relays a call's arguments as the page wrote them; commands read them by key.
TEST(BridgeFrames, ACallKeepsThePagesOwnArgumentsBesideTheCanonicalOnes) {
  SimShell shell;
  auto recorder = std::make_shared<ArgsRecorder>();
  shell.app().bridge().set_handler(recorder);
  shell.window("subtitles").page_sends(R"({"id":1,"cmd":"x","args":{"z":1,"a":[2.5,-3,1e2],"m":{"y":null,"b":"é"}}})");
  shell.window("subtitles").page_sends(R"({"id":2,"cmd":"x"})");
  shell.window("subtitles").page_sends(R"({"id":3,"cmd":"x","args":null})");
  shell.loop().pump();
  EXPECT_EQ(recorder->own, (std::vector<std::string>{R"({"z":1,"a":[2.5,-3,100.0],"m":{"y":null,"b":"é"}})", "{}", "{}"}));
  EXPECT_EQ(recorder->canonical.front(), R"({"a":[2.5,-3,100.0],"m":{"b":"é","y":null},"z":1})");
}

TEST(BridgeFrames, AHundredThousandNestedArraysAreRejectedAndTheProgramGoesOn) {
  SimShell shell;
  const std::string frame = R"({"id":7,"cmd":"popup_copy","args":{"text":"x","ignored":)" + nested_arrays(100'000) + "}}";
  Json reply = send_raw(shell, frame, 7);
  ASSERT_FALSE(reply.is_null());
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "recursion limit exceeded at line 1 column 182");
  EXPECT_EQ(shell.call("next_request_id")["value"], 1);
}

TEST(BridgeFrames, ARequestNestedTooDeeplyGetsTheReadersOwnText) {
  SimShell shell;
  const std::string frame =
      R"({"id":3,"cmd":"translate","args":{"requestId":1,"onEvent":{"channel":1},"request":)" + nested_arrays(128) + "}}";
  Json reply = send_raw(shell, frame, 3);
  ASSERT_FALSE(reply.is_null());
  EXPECT_EQ(reply["ok"], false);
  EXPECT_TRUE(reply["error"].get<std::string>().starts_with("recursion limit exceeded at line 1 column"))
      << reply["error"];
}

TEST(BridgeFrames, ALoneSurrogateBecomesTheReplacementCharacterAndTheCallRuns) {
  SimShell shell;
  shell.table().set_body("translate", [](CommandContext&, const Args& args) -> Result<WireJson> {
    return WireJson(args.request(1).text);
  });
  // JSON.stringify of a string cut through an emoji writes the lone half as an escape.
  const std::string frame =
      R"({"id":4,"cmd":"translate","args":{"requestId":1,"onEvent":{"channel":1},)"
      R"("request":{"direction":"ja_vi","text":"abc\ud83d","keigo":"polite"}}})";
  Json reply = send_raw(shell, frame, 4);
  ASSERT_EQ(reply["ok"], true) << to_text(reply);
  EXPECT_EQ(reply["value"], "abc\xEF\xBF\xBD");
  // A trailing half alone, and a pair written the right way round.
  Json pair = send_raw(shell, R"({"id":5,"cmd":"clipboard_write","args":{"text":"\udc00\ud83d\ude00"}})", 5);
  EXPECT_NE(to_text(pair).find("has no body"), std::string::npos);  // read cleanly, then the table answered
}

TEST(BridgeFrames, ANumberOutOfRangeGetsAnAnswer) {
  SimShell shell;
  Json reply = send_raw(shell, R"({"id":9,"cmd":"popup_fit","args":{"height":1e400}})", 9);
  ASSERT_FALSE(reply.is_null());
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "number out of range at line 1 column 48");
}

TEST(BridgeFrames, BrokenFramesWithAReadableIdAreRejectedWithTheReadersText) {
  SimShell shell;
  struct Case {
    std::string frame;
    std::string error;
  } cases[] = {
      {R"({"id":11,"cmd":"popup_copy","args":{"text":"x"})", "EOF while parsing an object at line 1 column 47"},
      {R"({"cmd":"popup_copy","args":{"text":[1,2]}, "id":12)", "EOF while parsing an object at line 1 column 50"},
      {R"({"id":13,"cmd":"popup_copy"} trailing)", "trailing characters at line 1 column 30"},
  };
  std::uint64_t id = 11;
  for (const auto& c : cases) {
    Json reply = send_raw(shell, c.frame, id++);
    ASSERT_FALSE(reply.is_null()) << c.frame;
    EXPECT_EQ(reply["error"], c.error) << c.frame;
  }
}

TEST(BridgeFrames, AStreamEventOnAChannelKeepsTheRecordsForm) {
  SimShell shell;
  shell.table().set_body("translate", [](CommandContext&, const Args& args) -> Result<WireJson> {
    records::DoneEvent done;
    done.sections.translation = "xin chào";
    done.timing.total_ms = 12;
    done.rate_limit = records::RateLimit{"allowed", 0.00001, std::nullopt, std::nullopt};
    args.channel(2)->send(records::StreamEvent(done));
    return WireJson();
  });
  auto id = shell.send("popup", "translate",
                       Json::parse(R"({"requestId":1,"request":{"direction":"ja_vi","text":"こんにちは","keigo":"polite"},"onEvent":{"channel":8}})"));
  ASSERT_EQ(shell.reply("popup", id)["ok"], true);
  const auto delivered = shell.window("popup").delivered();
  ASSERT_GE(delivered.size(), 2u);
  const std::string& message = delivered[0];
  EXPECT_TRUE(message.starts_with(R"({"channel":8,"seq":0,"message":{"type":"done","sections":{"translation":"xin chào",)"))
      << message;
  EXPECT_NE(message.find(R"("rateLimit":{"status":"allowed","utilization":0.00001,"resetsAt":null,"limitType":null})"),
            std::string::npos)
      << message;
}

TEST(BridgeFrames, EchoedFreeFormValuesUseTheRecordsWriter) {
  SimShell shell;
  shell.table().set_body("settings_set", [](CommandContext&, const Args& args) -> Result<WireJson> {
    return WireJson(args.json(0));
  });
  Json reply = shell.call("settings_set", Json::parse(R"({"value":{"b":1e-7,"a":[1,2.5,-3],"b":0.00001}})"));
  ASSERT_EQ(reply["ok"], true);
  // The last duplicate wins, keys in byte order, floats in their shortest decimal form.
  const auto delivered = shell.window("main").delivered();
  EXPECT_EQ(delivered.back(), R"({"id":1,"ok":true,"value":{"a":[1,2.5,-3],"b":0.00001}})");
}

}  // namespace
}  // namespace tolvenmarch::shell
