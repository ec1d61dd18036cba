/*
 * Runs translations and provider tests through a router with scripted backends and checks what
 * comes out: the events a page receives, what is filed, what telemetry is told and what is logged.
 * A test scripts an answer per model, starts the request, waits for the finish or result callback
 * and then compares the records. PageView collects those records under one mutex, since callbacks
 * may arrive on another thread. The remaining tests cover the language and counting rules, the
 * rows offered to the user, key storage and the early refusals when listing models.
 */
#include "ai/translate.h"

#include <gtest/gtest.h>

#include <future>

#include "ai/commands.h"
#include "platform/sim/secrets.h"
#include "support/router_harness.h"
#include "util/log.h"

namespace tolvenmarch::ai {
namespace {

using namespace std::chrono_literals;
using provider::ApiKind;
using records::AiErrorKind;
using records::Direction;
using testing::Script;

// Both texts are long enough for the language check to judge them; a very short text passes
// whatever its language. For a translation into Vietnamese the first is a wrong answer and the
// second a right one.
const std::string kEnglish = "<translation>This is plainly an English sentence</translation>";
const std::string kVietnamese = "<translation>Xin chào, đây là câu trả lời tiếng Việt</translation>";

// One failure as the telemetry service was told it.
struct ReportedError {
  // The fields own their text, because the stage and the record reach record_error as a view and a
  // reference that need not outlast the call.
  std::string stage;
  std::string kind;
  std::string message;
  std::optional<std::string> provider;
  // Empty when the provider that failed has no entry in the plan's labels.
  std::optional<std::string> model;
  std::optional<std::uint64_t> waited_ms;
  std::optional<bool> warm;
};

// What the page and the windows saw, in order: event types, then "history:changed".
struct PageView {
  // Guards the fields below while callbacks write them. Tests read several of them without the
  // lock after wait() has returned, so whatever they check has to be recorded before finished is
  // set.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;
  // Holds stream events alone, while seen also gets "history:changed". That is why a test can take
  // the saved event from events.back() although it is not the last word in seen.
  std::vector<records::StreamEvent> events;
  bool finished = false;
  std::vector<ReportedError> errors;
  std::vector<services::Counter> actions;
  std::vector<std::string> latencies;
  int saves = 0;

  // Takes the mutex itself, and std::mutex is not recursive, so a caller must not already hold it.
  void add(std::string what) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(what));
  }
  std::string order() {
    std::lock_guard lock(mutex);
    std::string out;
    for (const auto& s : seen) out += (out.empty() ? "" : " ") + s;
    return out;
  }
  bool wait() {
    std::unique_lock lock(mutex);
    // The predicate covers a finish that came before the wait began, and the time limit turns a
    // lost callback into a failed expectation instead of a hang.
    return changed.wait_for(lock, 10s, [&] { return finished; });
  }
};

// The telemetry service as translate and the AI test see it: what they count and report.
class RecordingTelemetry final : public services::Telemetry {
 public:
  // Keeps a reference, so the PageView must outlive this object, including copies of the shared
  // pointer held elsewhere.
  explicit RecordingTelemetry(PageView& view) : view_(view) {}
  void count_action(services::Counter counter) override {
    std::lock_guard lock(view_.mutex);
    view_.actions.push_back(counter);
  }
  // Both times are dropped, so the tests can check which provider was measured and how often, but
  // not the values.
  void record_latency(std::string_view provider, std::optional<std::int64_t>, std::int64_t) override {
    std::lock_guard lock(view_.mutex);
    view_.latencies.emplace_back(provider);
  }
  void record_error(std::string_view stage, const services::ErrorRecord& r) override {
    std::lock_guard lock(view_.mutex);
    view_.errors.push_back({std::string(stage), r.kind, r.message, r.provider, r.model, r.waited_ms, r.warm});
  }

 private:
  PageView& view_;
};

class TranslateTest : public ::testing::Test, public testing::RouterHarness {
 protected:
  // Passing nullopt makes save report that nothing was filed; otherwise the two ids come back in
  // the saved event.
  TranslateServices services(std::optional<ai::SavedIds> filed = ai::SavedIds{7, 3}) {
    TranslateServices s;
    // Fixes the user as not Japanese, which decides the counter: ja_vi then counts as a
    // translation and not as a reply.
    s.fill_context = [](records::TranslateRequest& r) { r.user_japanese = false; };
    s.plan = [this](const std::optional<AiChoice>&) {
      // The labels are fixed and do not follow the plan member. A test that swaps in another route
      // therefore gets a provider with no label.
      return std::make_pair(plan, std::vector<std::pair<std::string, std::string>>{{"codex", "gpt"}, {"claude", "sonnet"}});
    };
    // filed is captured by value because the callback runs after services() has returned and its
    // parameter is gone.
    s.save = [this, filed](const records::TranslateRequest&, const records::Sections&, const records::Timing&) {
      std::lock_guard lock(view.mutex);
      ++view.saves;
      return filed;
    };
    s.history_changed = [this] { view.add("history:changed"); };
    s.telemetry = std::make_shared<RecordingTelemetry>(view);
    return s;
  }

  Result<void> translate_now(Direction direction, std::optional<ai::SavedIds> filed = ai::SavedIds{7, 3}) {
    records::TranslateRequest request;
    request.direction = direction;
    request.text = "テキスト";
    auto result = translate(
        router, services(filed), router->next_request_id(), request,
        [this](records::StreamEvent e) {
          // add locks and unlocks before the guard on the next line is taken; swapping the two
          // would lock the same mutex twice. The type is also read here before the event is moved
          // from.
          view.add(std::string(records::event_type(e)));
          std::lock_guard lock(view.mutex);
          view.events.push_back(std::move(e));
        },
        [this] {
          std::lock_guard lock(view.mutex);
          view.finished = true;
          view.changed.notify_all();
        });
    // Waits only for an accepted request. A refused one is reported through the return value, and
    // the tests expect no events for it.
    if (result) {
      EXPECT_TRUE(view.wait());
    }
    return result;
  }

  // The order matters: codex is tried first, and claude when codex fails.
  std::vector<provider::Route> plan{testing::codex_route("gpt"), testing::claude_route("sonnet")};
  PageView view;
  log::Capture capture;
};

// Builds one complete attempt. The provider and model in the final event are the ones later seen
// in the log line and the latency record.
Script answer(const std::string& text, const std::string& provider = "codex", const std::string& model = "gpt") {
  return {{testing::started(), testing::delta(text), testing::done(text, provider, model)}};
}

TEST_F(TranslateTest, AnAnswerIsShownFiledAndAnnounced) {
  codex_backend->script("gpt", answer(kVietnamese));
  ASSERT_TRUE(translate_now(Direction::ja_vi));
  // "saved" has to follow "done", and the history notice comes last, once there is something filed
  // to show.
  EXPECT_EQ(view.order(), "started delta done saved history:changed");
  EXPECT_EQ(std::get<records::SavedEvent>(view.events.back()), (records::SavedEvent{7, 3}));
  EXPECT_EQ(view.actions, (std::vector<services::Counter>{services::Counter::translations}));
  EXPECT_EQ(view.latencies, (std::vector<std::string>{"codex"}));
  EXPECT_TRUE(capture.contains(
      "info tolvenmarch_lib: codex gpt: Tokens { input: None, cached: None, output: None } tokens, first token Some(2) ms"));
}

TEST_F(TranslateTest, NothingFiledMeansNoSavedAndNoHistoryEvent) {
  codex_backend->script("gpt", answer(kVietnamese));
  ASSERT_TRUE(translate_now(Direction::ja_vi, std::nullopt));
  // The answer still reaches the page when save returns no ids; the two events about filing are
  // what drop out.
  EXPECT_EQ(view.order(), "started delta done");
}

TEST_F(TranslateTest, WritingAdviceIsRefusedWithoutEvents) {
  auto result = translate_now(Direction::writing_advice);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "only translate and review are streamed");
  EXPECT_EQ(view.order(), "");
  // The refusal comes before routing, so no backend is asked.
  EXPECT_TRUE(codex_backend->asked().empty());
}

TEST_F(TranslateTest, AnAnswerInTheWrongLanguageIsAskedAgainOnce) {
  codex_backend->script_sequence("gpt", {answer(kEnglish), answer(kVietnamese)});
  ASSERT_TRUE(translate_now(Direction::ja_vi));
  // The first attempt shows "started delta" but its "done" is held back, because the language is
  // judged once the whole text is there. The second attempt then streams from the start, and one
  // result is saved.
  EXPECT_EQ(view.order(), "started delta started delta done saved history:changed");
  EXPECT_TRUE(capture.contains("info tolvenmarch_lib: codex gpt: answer in the wrong language, asking again"));
  EXPECT_EQ(view.saves, 1);
}

TEST_F(TranslateTest, TheSecondWrongAnswerIsAccepted) {
  codex_backend->script("gpt", answer(kEnglish));
  ASSERT_TRUE(translate_now(Direction::ja_vi));
  EXPECT_EQ(view.order(), "started delta started delta done saved history:changed");
  // The script gives the same English text each time, so exactly two requests show that the check
  // allows one repeat and then takes the answer as it is.
  EXPECT_EQ(codex_backend->asked().size(), 2u);
}

// The same English text that is retried for a translation passes at once for a review, and the
// request goes to the reviews counter.
TEST_F(TranslateTest, ReviewsSkipTheLanguageCheck) {
  codex_backend->script("gpt", answer(kEnglish));
  ASSERT_TRUE(translate_now(Direction::review_ja));
  EXPECT_EQ(view.order(), "started delta done saved history:changed");
  EXPECT_EQ(view.actions, (std::vector<services::Counter>{services::Counter::reviews}));
}

TEST_F(TranslateTest, FailuresReachThePageAndTelemetry) {
  codex_backend->script("gpt", {{testing::started(), testing::failure(AiErrorKind::rate_limited, "slow down")}});
  claude_backend->script("sonnet", {{testing::failure(AiErrorKind::not_logged_in, "sign in")}});
  ASSERT_TRUE(translate_now(Direction::ja_vi));
  // Codex starts and fails, then claude fails before starting, which explains the single
  // "started". The codex failure is not shown; the page and telemetry get one error, from the last
  // route tried.
  EXPECT_EQ(view.order(), "started error");
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_EQ(view.errors[0].stage, "translate");
  EXPECT_EQ(view.errors[0].kind, "not_logged_in");
  EXPECT_EQ(view.errors[0].provider, "claude");
  EXPECT_EQ(view.errors[0].model, "sonnet");
  EXPECT_EQ(view.errors[0].warm, true);
  EXPECT_TRUE(view.errors[0].waited_ms.has_value());
  EXPECT_EQ(view.saves, 0);
}

TEST_F(TranslateTest, AnErrorOfAProviderOutsideThePlanHasNoModel) {
  // The gemini route has no key and no label, so the error names the provider but has neither a
  // model nor a warm flag.
  plan = {testing::api_route(ApiKind::gemini, "g", std::nullopt)};
  ASSERT_TRUE(translate_now(Direction::ja_vi));
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_EQ(view.errors[0].provider, "gemini");
  EXPECT_EQ(view.errors[0].model, std::nullopt);
  EXPECT_EQ(view.errors[0].warm, std::nullopt);
}

// The rows mark the limits of the check. Too little text is not judged, so "Short one" passes for
// Vietnamese. English text tolerates two Vietnamese letters but not three: "ăâ" is accepted and
// "ăâê" is not.
TEST(TranslateRules, WrongLanguage) {
  struct Case {
    std::string expected;
    std::string text;
    bool wrong;
  };
  const std::vector<Case> cases = {
      {"vi", "This is plainly English", true},
      {"vi", "Short one", false},
      {"vi", "日本語の文章です、まだまだ続きますよ", true},
      {"vi", "Xin chào các bạn thân mến", false},
      {"ja", "Xin chào các bạn thân mến", true},
      {"ja", "日本語の文章です、まだまだ続きますよ", false},
      {"en", "Hello there my dear friends", false},
      {"en", "Hello there my dear friends ăâê", true},
      {"en", "Hello there my dear friends ăâ", false},
      {"en", "日本語の文章です、まだまだ続きますよ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_wrong_language(c.expected, c.text), c.wrong) << c.expected << " " << c.text;
}

// Reviews count as reviews for both users. Otherwise a direction into the user's own language is a
// translation and any other is a reply: en_vi is a translation for the Vietnamese user and a reply
// for the Japanese one.
TEST(TranslateRules, WhatCountsAsAReply) {
  using A = services::Counter;
  struct Case {
    Direction d;
    A vi_user;
    A ja_user;
  };
  const std::vector<Case> cases = {
      {Direction::review_vi, A::reviews, A::reviews}, {Direction::vi_ja, A::replies, A::translations},
      {Direction::ja_vi, A::translations, A::replies}, {Direction::en_ja, A::replies, A::translations},
      {Direction::en_vi, A::translations, A::replies},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(action_kind(c.d, false), c.vi_user) << records::word(c.d);
    EXPECT_EQ(action_kind(c.d, true), c.ja_user) << records::word(c.d);
  }
}

class AiTestCommand : public ::testing::Test, public testing::RouterHarness {
 protected:
  // Turns the callback into a return value by blocking on the future. The last callback captures
  // the local promise by reference, so this function must not return before the result is set.
  Result<AiTestResult> test(const std::string& provider, std::optional<std::string> model, Settings settings = {}) {
    std::promise<Result<AiTestResult>> promise;
    ai_test(router, settings, [this](std::string_view name) { return secrets.read(name); }, provider, model,
            std::make_shared<RecordingTelemetry>(view),
            [&](Result<AiTestResult> r) { promise.set_value(std::move(r)); });
    return promise.get_future().get();
  }
  platform::sim::Secrets secrets;
  PageView view;
  // Another name for view.errors, so reports made through RecordingTelemetry can be read here
  // without copying them.
  std::vector<ReportedError>& errors = view.errors;
};

TEST_F(AiTestCommand, AMissingKeyIsAResult) {
  auto result = test("openai", std::nullopt);
  // The outer Result succeeds even though the test failed; the failure is described by ok, error
  // and error_kind inside it.
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->ok);
  EXPECT_EQ(result->error_kind, "missing_key");
  EXPECT_EQ(result->error, "No API key saved for openai");
  EXPECT_LT(result->total_ms, 5000u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].stage, "onboarding_test");
  // No model was passed, so the report carries the default model that the route was built with.
  EXPECT_EQ(errors[0].model, "gpt-5.6-luna");
}

TEST_F(AiTestCommand, AnAnswerGivesItsTranslationAndTimes) {
  ASSERT_TRUE(secrets.write("gemini-api-key", "G"));
  http_backend->script(" g1 ", {{testing::started(), testing::done("Đã xác nhận", "gemini", " g1 ")}});
  auto result = test("gemini", " g1 ");
  ASSERT_TRUE(result);
  // The model keeps its spaces all the way from the argument to the backend and the result. The
  // script sends no delta, so the translation comes from the final event.
  EXPECT_EQ(*result, (AiTestResult{true, " g1 ", 2, 5, "Đã xác nhận", std::nullopt, std::nullopt}));
  json::Writer w;
  write_json(w, *result);
  EXPECT_EQ(w.text(), R"({"ok":true,"model":" g1 ","firstTokenMs":2,"totalMs":5,"translation":"Đã xác nhận","error":null,"errorKind":null})");
}

TEST_F(AiTestCommand, AClaudeToolFailureCarriesItsModelLabel) {
  claude_backend->script("", {{testing::failure(AiErrorKind::not_installed, "Claude Code is not installed")}});
  // A blank model means no model: the backend is asked with an empty name, while the error report
  // shows "sonnet", the label for an unset claude model. In the second call "Claude" does not
  // match exactly, so its report has no model label.
  auto result = test("claude", "  ");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error_kind, "not_installed");
  EXPECT_EQ(claude_backend->asked(), (std::vector<std::string>{""}));
  EXPECT_EQ(errors.at(0).model, "sonnet");
  auto other = test("Claude", std::nullopt);
  EXPECT_EQ(errors.at(1).model, std::nullopt);
}

TEST_F(AiTestCommand, NoEventAtAllIsNoAnswer) {
  // An attempt with no final event becomes the router's "no answer from" error, so a page always gets a record.
  auto result = test("codex", "m");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error, "no answer from codex");
}

TEST(AiChoices, DefaultRows) {
  auto rows = ai_choices(Settings::object(), KeysStatus{});
  std::vector<std::string> labels;
  for (const auto& r : rows) labels.push_back(r.label);
  // Claude has two rows and each other provider one, in a fixed order, when nothing is starred.
  EXPECT_EQ(labels, (std::vector<std::string>{"Claude Sonnet", "Claude Haiku", "ChatGPT · gpt-5.6-luna", "Tolvenmarch",
                                              "Claude API · claude-sonnet-5-5", "ChatGPT API · gpt-5.6-luna",
                                              "Gemini · gemini-3.6-flash", "OpenRouter · anthropic/claude-haiku-5.5"}));
  EXPECT_TRUE(rows[0].current && rows[0].available);
  // With an empty KeysStatus, codex, cloud and the Claude API are still listed but marked
  // unavailable, whereas the first claude row needs no key to be available.
  EXPECT_FALSE(rows[2].available || rows[3].available || rows[4].available);
  json::Writer w;
  write_json(w, rows[3]);
  EXPECT_EQ(w.text(), R"({"provider":"cloud","model":"tolvenmarch","label":"Tolvenmarch","available":false,"current":false})");
}

TEST(AiChoices, StarredModelsAndTheCurrentRow) {
  auto settings = Settings::parse(R"({"aiProvider":"gemini","geminiModel":"g2","aiQuickModels":{"gemini":["g2",5,"g3","g3",""]}})");
  KeysStatus keys;
  keys.gemini = true;
  auto rows = ai_choices(settings, keys);
  std::vector<std::string> gemini;
  for (const auto& r : rows) {
    if (r.provider == "gemini") gemini.push_back(r.model + (r.current ? "*" : ""));
    if (r.provider == "claude") {
      EXPECT_FALSE(r.current);
    }
  }
  // The set model leads and is the current one, the number is skipped and the repeated "g3"
  // appears once. The empty string stays as a row of its own, unlike in a route plan, where blank
  // names are dropped.
  EXPECT_EQ(gemini, (std::vector<std::string>{"g2*", "g3", ""}));
}

TEST(AiKeys, SetDeleteAndStatus) {
  platform::sim::Secrets secrets;
  // "cloud" is refused here although a route can read a cloud key, so that key can't be set
  // through this function.
  EXPECT_EQ(ai_key_set(secrets, "cloud", "x").error(), "unknown provider");
  EXPECT_EQ(ai_key_set(secrets, "claude", "x").error(), "unknown provider");
  ASSERT_TRUE(ai_key_set(secrets, "openai", "  sk-1  "));
  EXPECT_EQ(secrets.read("openai-api-key"), "sk-1");
  auto reader = [&](std::string_view name) { return secrets.read(name); };
  EXPECT_EQ(keys_status(reader, true), (KeysStatus{true, false, false, true, false, false}));
  // A key that is blank after trimming deletes the stored one, so the read below finds nothing
  // rather than an empty string.
  ASSERT_TRUE(ai_key_set(secrets, "openai", "   "));
  EXPECT_EQ(secrets.read("openai-api-key"), std::nullopt);
  secrets.fail_writes("store locked");
  // The store's own error text is passed on unchanged.
  EXPECT_EQ(ai_key_set(secrets, "gemini", "k").error(), "store locked");
}

TEST(AiModels, RejectionsBeforeAnyRequest) {
  testing::RouterHarness harness;
  auto none = [](std::string_view) { return std::optional<std::string>(); };
  auto ask = [&](const std::string& provider, bool ja) {
    std::promise<Result<std::vector<std::string>>> promise;
    ai_models(harness.router, none, provider, ja, [&](auto r) { promise.set_value(std::move(r)); });
    return promise.get_future().get();
  };
  // No key exists for any provider here, so this answer shows that the name is checked before the
  // key. The check is exact, which is why "OpenAI" is refused as well.
  EXPECT_EQ(ask("claude", false).error(), "unknown provider");
  EXPECT_EQ(ask("OpenAI", false).error(), "unknown provider");
  EXPECT_EQ(ask("openai", false).error(), "Chưa nhập API key");
  EXPECT_EQ(ask("openai", true).error(), "APIキーが未入力です");
  // Neither kind of refusal may reach the network, so the count stays at zero after all four
  // calls.
  EXPECT_EQ(harness.vendor.request_count(), 0u);
}

}  // namespace
}  // namespace tolvenmarch::ai
