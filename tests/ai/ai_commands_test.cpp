// The AI commands through the command table as the program wires them: the vendor keys in the
// secret cache over the simulated keyring, translations streamed from the fake vendor on loopback.
#include "ai/command_bodies.h"

#include <gtest/gtest.h>

#include <fstream>

#include <boost/asio/thread_pool.hpp>

#include "fakes/fake_vendor.h"
#include "history/history.h"
#include "platform/sim/secrets.h"
#include "provider/router.h"
#include "services/services.h"
#include "settings/secrets.h"
#include "settings/settings_store.h"
#include "shell/sim_shell.h"
#include "support/temp_dir.h"
#include "team_glossary/team_glossary.h"

namespace tolvenmarch::ai {
namespace {

using fakes::Reply;
using shell::Json;

std::string text_delta(const std::string& text) {
  return R"({"type":"content_block_delta","delta":{"type":"text_delta","text":")" + text + R"("}})";
}

class AiCommandsTest : public ::testing::Test {
 protected:
  AiCommandsTest() {
    std::ofstream(dir.path() / "settings.json") << R"({"aiProvider":"anthropic","aiFallback":false})";
    auto& states = sim.app().states();
    states.manage(std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::load(dir.path() / "settings.json", {})));
    auto history = history::History::open(dir.path() / "history.db");
    EXPECT_TRUE(history);
    states.manage(std::shared_ptr<history::History>(std::move(*history)));
    states.manage(std::make_shared<team_glossary::TeamGlossaryCache>());
    provider::http_api::HttpConfig config;
    config.env = env::fixed({{"TOLVENMARCH_TEST_API_ANTHROPIC", vendor.origin()}});
    auto router = provider::make_router(states.get<shell::RequestCounter>(), pool.get_executor(), config);
    EXPECT_TRUE(router);
    states.manage(*router);
    manage_ai_warmup(states, cache);
    services::manage_stand_ins(states);
    install_ai_commands(sim.table(), cache);
    vendor.on("/v1/messages", {Reply::sse({text_delta("<translation>Xin chào anh</translation>")})});
  }
  ~AiCommandsTest() override {
    sim.destroy();
    pool.join();
  }

  // One translation from the popup page on channel `channel`; the messages that reached it.
  std::vector<Json> translate(int channel) {
    Json id = sim.call("next_request_id", Json::object(), "popup")["value"];
    Json request = {{"direction", "ja_vi"}, {"text", "こんにちは"}, {"keigo", "polite"}};
    Json reply = sim.call("translate", {{"requestId", id}, {"request", request}, {"onEvent", {{"channel", channel}}}}, "popup");
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    std::vector<Json> got;
    for (const auto& m : sim.messages("popup")) {
      if (m.contains("channel") && m["channel"] == channel) got.push_back(m["message"]);
    }
    return got;
  }

  // The key the vendor's last request carried.
  std::string last_key() {
    auto requests = vendor.requests();
    return requests.empty() ? "" : requests.back().header("x-api-key").value_or("");
  }

  boost::asio::thread_pool pool{2};  // outlives the engine
  fakes::FakeVendor vendor;
  test::TempDir dir;
  std::shared_ptr<platform::sim::Secrets> keyring = std::make_shared<platform::sim::Secrets>();
  std::shared_ptr<platform::Secrets> cache = secrets::cached(keyring);
  shell::testing::SimShell sim;
};

TEST_F(AiCommandsTest, TheKeyIsReadOnceAndAChangedKeyIsUsedAtOnce) {
  ASSERT_TRUE(keyring->write("anthropic-api-key", "sk-first"));  // stored by an earlier run
  auto first = translate(1);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back()["type"], "done") << Json(first).dump();
  EXPECT_EQ(last_key(), "sk-first");
  const int reads = keyring->reads();
  EXPECT_EQ(reads, 1);

  translate(2);
  EXPECT_EQ(vendor.request_count(), 2u);
  EXPECT_EQ(last_key(), "sk-first");
  EXPECT_EQ(keyring->reads(), reads) << "the second translation does not ask the keyring";

  ASSERT_EQ(sim.call("ai_key_set", {{"provider", "anthropic"}, {"key", " sk-second "}})["ok"], true);
  EXPECT_EQ(keyring->entries().at("Tolvenmarch/anthropic-api-key"), "sk-second");
  translate(3);
  EXPECT_EQ(last_key(), "sk-second");

  ASSERT_EQ(sim.call("ai_key_set", {{"provider", "anthropic"}, {"key", ""}})["ok"], true);
  auto without = translate(4);
  ASSERT_FALSE(without.empty());
  EXPECT_EQ(without.back()["type"], "error");
  EXPECT_EQ(without.back()["kind"], "missing_key") << Json(without).dump();
  EXPECT_EQ(vendor.request_count(), 3u) << "nothing is sent without a key";
  EXPECT_EQ(keyring->reads(), reads);
}

TEST_F(AiCommandsTest, TheKeyStatusAsksTheKeyringOncePerKey) {
  ASSERT_TRUE(keyring->write("gemini-api-key", "g"));
  for (int round = 0; round < 3; ++round) {
    Json choices = sim.call("ai_choices");
    ASSERT_EQ(choices["ok"], true) << choices.dump();
    Json status = sim.call("ai_keys_status");
    EXPECT_EQ(status["value"]["gemini"], true);
    EXPECT_EQ(status["value"]["openai"], false);
  }
  EXPECT_EQ(keyring->reads(), 5) << "cloud and the four vendors, each once";
  ASSERT_EQ(sim.call("ai_key_set", {{"provider", "openai"}, {"key", "sk-o"}})["ok"], true);
  EXPECT_EQ(sim.call("ai_keys_status")["value"]["openai"], true);
  EXPECT_EQ(keyring->reads(), 5);
}

TEST_F(AiCommandsTest, TheWarmUpOpensTheConnectionTheTranslationThenUses) {
  ASSERT_TRUE(keyring->write("anthropic-api-key", "sk-first"));
  services::ai_warmup(sim.app().states()).warm_up();
  ASSERT_TRUE(vendor.wait_for_requests(1, std::chrono::seconds(5)));
  EXPECT_EQ(vendor.requests().front().header("x-api-key"), "sk-first");
  translate(1);
  EXPECT_EQ(vendor.request_count(), 2u);
  EXPECT_EQ(vendor.connections(), 1u) << "the translation goes over the warmed connection";
  EXPECT_EQ(keyring->reads(), 1);
}

}  // namespace
}  // namespace tolvenmarch::ai
