// The AI commands through the command table as the program wires them: the vendor keys in the
// secret cache over the simulated keyring, translations streamed from the fake vendor on loopback.
#include "ai/command_bodies.h"
#include "ai/plan.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "fakes/fake_vendor.h"
#include "glossary/team_glossary.h"
#include "history/history.h"
#include "platform/sim/secrets.h"
#include "provider/codex_cli.h"
#include "provider/router.h"
#include "services/services.h"
#include "settings/secrets.h"
#include "settings/settings_store.h"
#include "shell/sim_shell.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace tolvenmarch::ai {
namespace {

using fakes::Reply;
using shell::Json;

// Builds one event of an Anthropic stream. The text goes into the JSON unescaped, so it must hold
// no quotes, backslashes or line breaks.
std::string text_delta(const std::string& text) {
  return R"({"type":"content_block_delta","delta":{"type":"text_delta","text":")" + text + R"("}})";
}

// What a translation reads besides the router: the settings (`settings_text` as the file holds them),
// the history and the shared glossary, all in `folder`.
void manage_translation_states(shell::ManagedStates& states, const std::filesystem::path& folder, const char* settings_text) {
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the next line loads it.
  std::ofstream(folder / "settings.json") << settings_text;
  states.manage(std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::load(folder / "settings.json", {})));
  auto history = history::History::open(folder / "history.db");
  EXPECT_TRUE(history);
  states.manage(std::shared_ptr<history::History>(std::move(*history)));
  states.manage(std::make_shared<team_glossary::TeamGlossaryCache>());
}

// Wires the commands to one fake server and to a cache in front of a counting keyring. Fallback is
// off in the settings, so a failed translation does not move on to another provider and the
// request counts stay exact.
class AiCommandsTest : public ::testing::Test {
 protected:
  AiCommandsTest() {
    auto& states = sim.app().states();
    manage_translation_states(states, dir.path(), R"({"aiProvider":"anthropic","aiFallback":false})");
    provider::http_api::HttpConfig config;
    // All three vendors share one server, and the path of a request tells which of them was meant.
    config.env = env::fixed({{"TOLVENMARCH_TEST_API_ANTHROPIC", vendor.origin()},
                             {"TOLVENMARCH_TEST_API_OPENAI", vendor.origin()},
                             {"TOLVENMARCH_TEST_API_OPENROUTER", vendor.origin()}});
    auto router = provider::make_router(states.get<shell::RequestCounter>(), pool.get_executor(), config);
    EXPECT_TRUE(router);
    states.manage(*router);
    // The warm-up and the commands below get the same cache, so a key read by one of them is
    // already there for the other.
    manage_ai_warmup(states, cache, nullptr);
    services::manage_stand_ins(states);
    install_ai_commands(sim.table(), cache, nullptr);
    // The answer for the tests that register none: a whole translation in a single event.
    vendor.on("/v1/messages", {Reply::sse({text_delta("<translation>Xin chào anh</translation>")})});
  }
  ~AiCommandsTest() override {
    // The app goes first, then the join waits for work still on the pool, all before the members
    // that such work may use are destroyed.
    sim.destroy();
    pool.join();
  }

  // One translation from the popup page on channel `channel`, with the AI `ai` when it is not null;
  // the messages that reached it.
  std::vector<Json> translate(int channel, const Json& ai = Json()) {
    Json id = sim.call("next_request_id", Json::object(), "popup")["value"];
    Json request = {{"direction", "ja_vi"}, {"text", "こんにちは"}, {"keigo", "polite"}};
    // Without this field the provider named in the settings answers, here Anthropic.
    if (!ai.is_null()) request["ai"] = ai;
    Json reply = sim.call("translate", {{"requestId", id}, {"request", request}, {"onEvent", {{"channel", channel}}}}, "popup");
    // True for a translation that fails as well: the reply only says that the command was
    // accepted, and a missing key, for example, arrives as an error event on the channel.
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    std::vector<Json> got;
    // The page's messages include those of earlier translations, so each call in a test needs a
    // channel number of its own to get only its own events.
    for (const auto& m : sim.messages("popup")) {
      if (m.contains("channel") && m["channel"] == channel) got.push_back(m["message"]);
    }
    return got;
  }

  // The key the vendor's last request carried.
  std::string last_key() {
    // Empty when nothing was requested or the last request had no such header, so a comparison
    // with a key then fails plainly.
    auto requests = vendor.requests();
    return requests.empty() ? "" : requests.back().header("x-api-key").value_or("");
  }

  boost::asio::thread_pool pool{2};  // outlives the engine
  fakes::FakeVendor vendor;
  test::TempDir dir;
  // Counts its reads, which shows how often the cache in front of it had to ask. Tests write here
  // directly to store a key the cache has not seen.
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
  // The first translation has to ask the keyring once; the later checks compare with this number
  // to show that nothing asked again.
  const int reads = keyring->reads();
  EXPECT_EQ(reads, 1);

  translate(2);
  EXPECT_EQ(vendor.request_count(), 2u);
  EXPECT_EQ(last_key(), "sk-first");
  EXPECT_EQ(keyring->reads(), reads) << "the second translation does not ask the keyring";

  // The blanks around the key are trimmed before it is stored. The new key also has to replace the
  // cached one, or the next translation would still send sk-first.
  ASSERT_EQ(sim.call("ai_key_set", {{"provider", "anthropic"}, {"key", " sk-second "}})["ok"], true);
  EXPECT_EQ(keyring->entries().at("Tolvenmarch/anthropic-api-key"), "sk-second");
  translate(3);
  EXPECT_EQ(last_key(), "sk-second");

  // An empty key removes the stored one. The cache then knows that there is none, so the failing
  // translation below does not raise the number of reads.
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
  // Three rounds of two commands make six calls, but only the first round may reach the keyring. A
  // key that is not there, like openai's, has to be remembered as missing, or it would be asked
  // for each time.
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
  // Setting a key updates the cache, so the status turns to true without a sixth read.
  EXPECT_EQ(keyring->reads(), 5);
}

TEST_F(AiCommandsTest, TheWarmUpOpensTheConnectionTheTranslationThenUses) {
  ASSERT_TRUE(keyring->write("anthropic-api-key", "sk-first"));
  services::ai_warmup(sim.app().states()).warm_up();
  // The translation must not start before the warm-up has reached the server, or it could open a
  // connection of its own.
  ASSERT_TRUE(vendor.wait_for_requests(1, std::chrono::seconds(5)));
  EXPECT_EQ(vendor.requests().front().header("x-api-key"), "sk-first");
  translate(1);
  // The warm-up's request and the translation's, both over the one connection checked next.
  EXPECT_EQ(vendor.request_count(), 2u);
  EXPECT_EQ(vendor.connections(), 1u) << "the translation goes over the warmed connection";
  EXPECT_EQ(keyring->reads(), 1);
}

// Answers from OpenAI-compatible vendors, one piece per event, as the popup page gets them: the words
// and marks a chatty model writes before the tag never show, nor does any marker; the translation
// shows from its first words and only grows; one cut off before its closing marker ends as the text
// it has; one that names its own tag keeps it in its text.
TEST_F(AiCommandsTest, TheTranslationShowsItsOwnTextFromItsFirstWords) {
  ASSERT_TRUE(keyring->write("openai-api-key", "sk-o"));
  ASSERT_TRUE(keyring->write("openrouter-api-key", "sk-r"));
  // What differs between the vendors: the path and the shape of an event. The lambdas below
  // capture nothing, so they convert to plain function pointers.
  struct Vendor {
    const char* provider;
    const char* path;
    Json (*event)(const std::string& piece);
  };
  const std::vector<Vendor> vendors = {
      {"openai", "/v1/responses",
       [](const std::string& piece) { return Json{{"type", "response.output_text.delta"}, {"delta", piece}}; }},
      {"openrouter", "/api/v1/chat/completions",
       [](const std::string& piece) { return Json{{"choices", Json::array({{{"delta", {{"content", piece}}}}})}}; }},
  };
  // `back` is empty where no back translation was written, and is compared all the same, so the
  // finished sections must then hold an empty string.
  struct Answer {
    const char* what;
    std::vector<std::string> pieces;
    std::string translation;
    std::string back;
  };
  const std::vector<Answer> answers = {
      {"a few words before the tag",
       {"Here you go: <translation>Xin chào anh,", " em đã sửa lỗi", " đăng nhập rồi ạ.</translation>\n",
        "<back_translation>こんにちは、", "ログインのエラーを直しました。", "</back_translation>"},
       "Xin chào anh, em đã sửa lỗi đăng nhập rồi ạ.",
       "こんにちは、ログインのエラーを直しました。"},
      {"a label, then a back translation on the same line",
       {"**Translation:** <translation>Xin chào", " anh.</translation> Back: <back_translation>こんにちは", "。</back_translation>"},
       "Xin chào anh.",
       "こんにちは。"},
      {"a fence and a wrapping tag, cut off before the closing marker",
       {"```<answer><translation>Xin chào anh,", " em đã sửa lỗi"},
       "Xin chào anh, em đã sửa lỗi",
       ""},
      {"a translation that names its own tag",
       {"<translation>Hãy bọc kết quả", " bằng thẻ <translation>", " nhé.</translation>"},
       "Hãy bọc kết quả bằng thẻ <translation> nhé.",
       ""},
  };
  // Goes up with every translation across both loops, as translate picks out its events by channel
  // number.
  int channel = 1;
  for (const Vendor& v : vendors) {
    for (const Answer& answer : answers) {
      SCOPED_TRACE(std::string(v.provider) + ": " + answer.what);
      std::vector<std::string> payloads;
      for (const std::string& piece : answer.pieces) payloads.push_back(v.event(piece).dump());
      // Takes the place of the previous answer for this path, so each round gets its own stream.
      vendor.on(v.path, {Reply::sse(payloads)});
      std::vector<std::string> shown;
      Json done;
      for (const Json& m : translate(channel++, {{"provider", v.provider}})) {
        // Each delta carries the whole text so far, not the newest piece. For the second answer
        // that can be "Xin chào" and then "Xin chào anh.".
        if (m["type"] == "delta") shown.push_back(m["sections"]["translation"]);
        if (m["type"] == "done") done = m["sections"];
      }
      ASSERT_FALSE(shown.empty());
      std::string before;
      for (const std::string& now : shown) {
        EXPECT_FALSE(now.empty());
        // Every state shown is a beginning of the final text, so no marker or leading word appears
        // even for a moment; the next check makes sure that shown text is never taken back.
        EXPECT_TRUE(answer.translation.starts_with(now)) << now;
        EXPECT_TRUE(now.starts_with(before)) << before << " -> " << now;
        before = now;
      }
      // Stays null when no done event came, which ends the test here instead of in the lookups
      // below.
      ASSERT_TRUE(done.is_object());
      EXPECT_EQ(done["translation"], answer.translation);
      EXPECT_EQ(done["backTranslation"], answer.back);
    }
  }
}

// A keyring that, once held, keeps every call waiting (as one that asks to be unlocked does) until
// it is let go, or for ten seconds at most; it says whether a call had to wait that long.
class HeldSecrets final : public platform::Secrets {
 public:
  explicit HeldSecrets(std::shared_ptr<platform::Secrets> inner) : inner_(std::move(inner)) {}
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void let_go() {
    {
      // Released before the notification, so a woken call does not run straight into a mutex that
      // is still held.
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // A call has been waiting since the keyring was held.
  bool waiting() const {
    // Above zero only while the keyring is held: a call that finds it free raises and lowers the
    // count without giving up the mutex, so nobody sees it in between.
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }
  bool timed_out() const {
    std::lock_guard lock(mutex_);
    return timed_out_;
  }
  platform::SecretLookup lookup(std::string_view name) override {
    wait();
    return inner_->lookup(name);
  }
  Result<void> write(std::string_view name, std::string_view text) override {
    wait();
    return inner_->write(name, text);
  }
  Result<void> remove(std::string_view name) override {
    wait();
    return inner_->remove(name);
  }

 private:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // The condition is checked before any waiting and again at the end; false means still held
    // after ten seconds. The limit matters when the window thread itself is the one waiting, since
    // the test that would let it go runs on that thread. The flag stays set, and the call then
    // goes on to the inner keyring.
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return !held_; })) timed_out_ = true;
    --waiting_;
  }
  std::shared_ptr<platform::Secrets> inner_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
  bool timed_out_ = false;
};

// The AI commands as the program wires them, with a fake `codex` on PATH, Claude Code missing, and
// a keyring that can be held.
class AiCommandsWithCodexTest : public ::testing::Test {
 protected:
  AiCommandsWithCodexTest() {
    auto& states = sim.app().states();
    // Names no provider and turns fallback on, so a request whose first back end is missing may go
    // on to the next.
    manage_translation_states(states, dir.path(), R"({"aiFallback":true})");
    provider::codex_cli::CodexConfig codex;
    codex.work_dir = tools.folder();
    codex.env = env;
    auto codex_state = std::make_shared<provider::codex_cli::CodexState>(codex);
    provider::CliBackends cli;
    cli.codex = std::make_shared<provider::codex_cli::CodexBackend>(codex_state, job, pool.get_executor(),
                                                                     sim.app().shared_clock());
    auto router = provider::make_router(states.get<shell::RequestCounter>(), pool.get_executor(),
                                        provider::http_api::HttpConfig{}, cli);
    EXPECT_TRUE(router);
    states.manage(*router);
    // The held keyring is passed without a cache in front, so key commands reach it each time and
    // can be made to wait.
    manage_ai_warmup(states, keyring, codex_finder(env));
    services::manage_stand_ins(states);
    install_ai_commands(sim.table(), keyring, codex_finder(env));
  }
  ~AiCommandsWithCodexTest() override {
    // A test that stopped early may have left a call waiting, and the join below would then last
    // until that call's ten seconds are over.
    keyring->let_go();
    sim.destroy();
    pool.join();
  }

  boost::asio::thread_pool pool{2};
  testing::FakeTools tools;
  // Built from the tools folder, so it has to be declared after `tools`. That folder is the whole
  // PATH, which is why no Claude Code can be found there.
  env::Env env = env::fixed({{"PATH", tools.folder().string()}});
  job::Job job = *job::create();
  test::TempDir dir;
  std::shared_ptr<platform::sim::Secrets> stored = std::make_shared<platform::sim::Secrets>();
  // Wraps `stored`, so a test can see what was written without going through the hold.
  std::shared_ptr<HeldSecrets> keyring = std::make_shared<HeldSecrets>(stored);
  shell::testing::SimShell sim;
};

TEST_F(AiCommandsWithCodexTest, ACodexOnThePathIsAvailableAndAFallbackReachesIt) {
  Json status = sim.call("ai_keys_status");
  ASSERT_EQ(status["ok"], true) << status.dump();
  EXPECT_EQ(status["value"]["codex"], true);
  Json choices = sim.call("ai_choices");
  ASSERT_EQ(choices["ok"], true) << choices.dump();
  // Stays null if no row names codex, and the check below then fails and prints the whole list.
  Json codex_row;
  for (const auto& row : choices["value"]) {
    if (row["provider"] == "codex") codex_row = row;
  }
  EXPECT_EQ(codex_row["available"], true) << choices.dump();

  // Claude Code is missing; with aiFallback on the request goes on to Codex.
  tools.script("codex", "ask", "read-all\n"
                               R"(out {"type":"item.completed","item":{"type":"agent_message","text":"<translation>Xin chào</translation>"}})"
                               "\n");
  Json id = sim.call("next_request_id", Json::object(), "popup")["value"];
  Json request = {{"direction", "ja_vi"}, {"text", "こんにちは"}, {"keigo", "polite"}};
  Json reply = sim.call("translate", {{"requestId", id}, {"request", request}, {"onEvent", {{"channel", 1}}}}, "popup");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  Json last;
  for (const auto& m : sim.messages("popup")) {
    if (m.contains("channel") && m["channel"] == 1) last = m["message"];
  }
  EXPECT_EQ(last["type"], "done") << last.dump();
  // One run shows that the fallback asked Codex once; the status and choice calls before it are
  // not counted as asking.
  EXPECT_EQ(tools.runs("codex", "ask").size(), 1u);
}

TEST_F(AiCommandsWithCodexTest, TheKeyCommandsWaitForTheKeyringOffTheWindowThread) {
  const std::vector<std::pair<std::string, Json>> calls = {
      {"ai_keys_status", Json::object()},
      {"ai_choices", Json::object()},
      {"ai_key_set", {{"provider", "openai"}, {"key", "sk-o"}}},
  };
  for (const auto& [command, args] : calls) {
    // Held before the call is sent, so the command cannot get past the keyring before the test
    // looks.
    keyring->hold();
    auto waiting = sim.send("main", command, args);
    // The loop has to be pumped for the sent call to be handled at all. 2500 rounds of 2 ms are
    // about 5 seconds, half of what the keyring holds a call, so the test notices a missing call
    // before a hold could run out.
    for (int round = 0; round < 2500 && !keyring->waiting(); ++round) {
      sim.loop().pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(keyring->waiting()) << command;
    // Another page's call is answered while the keyring still holds the first one.
    Json other = sim.call("next_request_id", Json::object(), "popup");
    EXPECT_EQ(other["ok"], true) << command;
    // Still waiting after the other page got its reply, so that reply did not come merely because
    // the hold had ended.
    EXPECT_TRUE(keyring->waiting()) << command;
    EXPECT_FALSE(keyring->timed_out()) << command << ": the window thread waited for the keyring";
    keyring->let_go();
    EXPECT_EQ(sim.reply("main", waiting)["ok"], true) << command;
  }
  // The write that was kept waiting did reach the inner keyring once it was let go.
  EXPECT_EQ(stored->entries().at("Tolvenmarch/openai-api-key"), "sk-o");
}

}  // namespace
}  // namespace tolvenmarch::ai
