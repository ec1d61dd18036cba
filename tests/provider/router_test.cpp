/*
 * Drives the router through plans of routes against scripted back ends and a fake vendor server,
 * then checks which events reach the caller, which routes were asked and what was logged. A run
 * takes one route at a time: a failure before any output is held back, and its kind decides
 * between the next route, skipping the provider and widening to the vendor's other models. Further
 * tests cover cancels by request id, model lists and their cache, warm-up, and quitting with runs
 * still going. Most use the harness's router; the quit tests build their own on an executor they
 * drive by hand.
 */
#include "provider/router.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <future>
#include <set>
#include <thread>

#include "fakes/fake_vendor.h"
#include "provider/attempt_run.h"
#include "support/event_log.h"
#include "support/router_harness.h"
#include "util/log.h"

namespace tolvenmarch::provider {
namespace {

using namespace std::chrono_literals;
using fakes::FakeVendor;
using fakes::Reply;
using records::AiErrorKind;
using testing::EventLog;
using testing::Script;
using testing::ScriptedBackend;
using K = AiErrorKind;

Route claude(std::optional<std::string> model) { return testing::claude_route(std::move(model)); }
Route codex(std::string model) { return testing::codex_route(std::move(model)); }
// By default the route has a key and may not widen. Tests pass std::nullopt for a missing key and
// true to allow widening.
Route api(ApiKind kind, std::string model, std::optional<std::string> key = "K", bool expand = false) {
  return testing::api_route(kind, std::move(model), std::move(key), expand);
}

class RouterTest : public ::testing::Test, public testing::RouterHarness {
 protected:
  // An id of 0 means "take the next one"; a test that cancels passes an id it fetched beforehand.
  // The call blocks until the finished callback has come, so the returned log is complete. Both
  // callbacks share ownership of the log, which keeps it alive as long as the router holds either
  // of them.
  std::shared_ptr<EventLog> run(std::vector<Route> plan, std::uint64_t id = 0) {
    if (id == 0) id = router->next_request_id();
    auto log = std::make_shared<EventLog>();
    router->run(std::make_shared<prompt::PromptInput>(), [log](records::StreamEvent e) { log->add(std::move(e)); },
                std::move(plan), id, [log] { log->finish(); });
    EXPECT_TRUE(log->wait_finished());
    return log;
  }

  // Captures for the whole test, so the lines of several runs in one test add up here.
  log::Capture capture;
};

// Started and thinking events pass straight through, which is why three attempts leave three
// "started" in the log. Thinking does not count as output: haiku fails after it and the run still
// falls back. The two failures show up in the log lines alone, and the final answer carries claude
// as its origin.
TEST_F(RouterTest, FallsBackInOrderAndNamesTheFirstFailedProvider) {
  claude_backend->script("sonnet", {{testing::started(), testing::failure(K::rate_limited, "limit")}});
  claude_backend->script("haiku", {{testing::started(), records::ThinkingEvent{}, testing::failure(K::not_logged_in, "login")}});
  codex_backend->script("gpt", {{testing::started(), testing::delta("a"), testing::done("a", "codex", "gpt")}});
  auto log = run({claude("sonnet"), claude("haiku"), codex("gpt")});
  EXPECT_EQ(log->types(), "started started thinking started delta done");
  EXPECT_EQ(log->last<records::DoneEvent>().timing.fallback_from, "claude");
  EXPECT_TRUE(capture.contains("info tolvenmarch_lib::provider: claude sonnet failed (RateLimited: limit); trying the next route"));
  EXPECT_TRUE(capture.contains("info tolvenmarch_lib::provider: claude haiku failed (NotLoggedIn: login); trying the next route"));
}

// Not being logged in concerns the whole provider, so haiku would meet the same failure. It is
// passed over without being asked, and codex answers.
TEST_F(RouterTest, SkipsTheRestOfAProviderThatCannotServe) {
  claude_backend->script("sonnet", {{testing::failure(K::not_logged_in, "login")}});
  codex_backend->script("gpt", {{testing::done("a", "codex", "gpt")}});
  auto log = run({claude("sonnet"), claude("haiku"), codex("gpt")});
  EXPECT_EQ(claude_backend->asked(), (std::vector<std::string>{"sonnet"}));
  EXPECT_EQ(log->types(), "done");
}

// The model changed but the provider did not, so the answer is not marked as a fallback.
TEST_F(RouterTest, SameProviderAnswerCarriesNoFallbackOrigin) {
  claude_backend->script("sonnet", {{testing::failure(K::cli, "x")}});
  claude_backend->script("haiku", {{testing::done("a", "claude", "haiku")}});
  auto log = run({claude("sonnet"), claude("haiku")});
  EXPECT_EQ(log->last<records::DoneEvent>().timing.fallback_from, std::nullopt);
}

// The first route fails before its back end is asked. A missing key skips the provider, so m2 is
// passed over too although that route has a key, and with no route left the held-back error is
// shown.
TEST_F(RouterTest, MissingKeySendsNothingAndSkipsTheVendor) {
  auto log = run({api(ApiKind::openai, "m1", std::nullopt), api(ApiKind::openai, "m2")});
  EXPECT_TRUE(http_backend->asked().empty());
  EXPECT_EQ(log->types(), "error");
  EXPECT_EQ(log->last<records::ErrorEvent>(),
            (records::ErrorEvent{K::missing_key, "No API key saved for openai", "openai"}));
  EXPECT_TRUE(capture.contains("info tolvenmarch_lib::provider: openai m1 failed (MissingKey: No API key saved for openai); trying the next route"));
}

// A newer failure replaces the one held back. Within the claude attempt "second" takes the place
// of "first", as the log line shows; codex's "down" then replaces that and is what the caller
// gets. A route without a model is logged as "(default model)".
TEST_F(RouterTest, OnlyTheLastHeldBackErrorIsShown) {
  claude_backend->script("", {{testing::started(), testing::failure(K::rate_limited, "first"), testing::failure(K::timeout, "second")}});
  codex_backend->script("gpt", {{testing::failure(K::network, "down")}});
  auto log = run({claude(std::nullopt), codex("gpt")});
  EXPECT_EQ(log->types(), "started error");
  EXPECT_EQ(log->last<records::ErrorEvent>(), (records::ErrorEvent{K::network, "down", "codex"}));
  EXPECT_TRUE(capture.contains("info tolvenmarch_lib::provider: claude (default model) failed (Timeout: second); trying the next route"));
}

// Once a delta has reached the caller, another provider's answer can no longer take its place. The
// error is passed on at once, claude is not asked, and no fallback line is logged.
TEST_F(RouterTest, AnErrorAfterOutputEndsTheRequest) {
  codex_backend->script("gpt", {{testing::started(), testing::delta("a"), testing::delta("ab"), testing::failure(K::network, "cut")}});
  auto log = run({codex("gpt"), claude("sonnet")});
  EXPECT_EQ(log->types(), "started delta delta error");
  EXPECT_EQ(log->last<records::ErrorEvent>(), (records::ErrorEvent{K::network, "cut", "codex"}));
  EXPECT_TRUE(claude_backend->asked().empty());
  EXPECT_TRUE(capture.lines().empty());
}

// When an attempt finishes without done or error, the router makes a Cli error of its own. That
// error is treated like a back end's: held back while another route can be tried, shown when the
// plan has run out.
TEST_F(RouterTest, AnAttemptWithoutAFinalEventBecomesANoAnswerError) {
  codex_backend->script("gpt", {{testing::started()}});
  claude_backend->script("sonnet", {{testing::done("a", "claude", "sonnet")}});
  auto log = run({codex("gpt"), claude("sonnet")});
  EXPECT_EQ(log->types(), "started done");
  EXPECT_TRUE(capture.contains("info tolvenmarch_lib::provider: codex gpt failed (Cli: no answer from codex); trying the next route"));

  auto alone = run({codex("gpt")});
  EXPECT_EQ(alone->last<records::ErrorEvent>(), (records::ErrorEvent{K::cli, "no answer from codex", "codex"}));
}

// Starting the next attempt from inside the failing one's callback would nest 50 calls of `ask`
// and let the stack grow with the plan. A deepest nesting of 1 shows that each `ask` returned
// before the next began. The failure kind matters too: rate_limited moves on to the next route,
// where a provider-wide kind would skip the other 49.
TEST_F(RouterTest, AnAttemptThatEndsInsideAskDoesNotNestTheNextOne) {
  // The scripted back end sends its failure and finishes before `ask` returns.
  codex_backend->script("gpt", {{testing::failure(K::rate_limited, "busy")}});
  auto log = run(std::vector<Route>(50, codex("gpt")));
  EXPECT_EQ(codex_backend->asked().size(), 50u);
  EXPECT_EQ(log->last<records::ErrorEvent>(), (records::ErrorEvent{K::rate_limited, "busy", "codex"}));
  EXPECT_EQ(codex_backend->deepest_nesting(), 1);
}

// Widening needs three things together: a route that allows it, a key to ask the vendor with, and
// a failure that another model might not have (rate_limited or cli). If the flag or the key is
// missing, those two kinds just go on to the next route. The other kinds listed here concern the
// provider as a whole and skip it, even on an expandable route.
TEST(RouterNextMove, GoesOnSkipsTheProviderOrWidens) {
  const Route expandable = api(ApiKind::openai, "m", "K", true);
  const Route plain = api(ApiKind::openai, "m", "K", false);
  const Route keyless = api(ApiKind::openai, "m", std::nullopt, true);
  struct Case {
    K kind;
    Route route;
    NextMove move;
  };
  const std::vector<Case> cases = {
      {K::rate_limited, expandable, NextMove::widen},
      {K::cli, expandable, NextMove::widen},
      {K::rate_limited, plain, NextMove::go_on},
      {K::cli, plain, NextMove::go_on},
      {K::cli, keyless, NextMove::go_on},
      {K::rate_limited, claude("sonnet"), NextMove::go_on},
      {K::cli, codex("gpt"), NextMove::go_on},
      {K::not_logged_in, claude("sonnet"), NextMove::skip_provider},
      {K::not_installed, codex("gpt"), NextMove::skip_provider},
      {K::timeout, expandable, NextMove::skip_provider},
      {K::missing_key, keyless, NextMove::skip_provider},
      {K::bad_key, expandable, NextMove::skip_provider},
      {K::network, expandable, NextMove::skip_provider},
      {K::blocked, codex("gpt"), NextMove::skip_provider},
      {K::daily_limit, api(ApiKind::cloud, "m", "T", true), NextMove::skip_provider},
      {K::too_long, api(ApiKind::cloud, "m", "T", false), NextMove::skip_provider},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_move(c.kind, c.route), c.move) << records::debug_name(c.kind) << " on " << describe(c.route);
  }
}

// With no route there is no event at all, yet the finished callback must still come, exactly once;
// a caller waiting for it would otherwise hang.
TEST_F(RouterTest, AnEmptyPlanSendsNothing) {
  auto log = run({});
  EXPECT_EQ(log->types(), "");
  EXPECT_EQ(log->finished_count(), 1);
}

// A cancel is remembered for an id that was handed out but has not begun. The run then ends at its
// first route, and the error names that route's provider although it was not asked.
TEST_F(RouterTest, ACancelBeforeTheRunRefusesTheFirstAttempt) {
  auto id = router->next_request_id();
  router->cancel(id);
  auto log = run({api(ApiKind::openai, "m"), codex("gpt")}, id);
  EXPECT_EQ(log->types(), "error");
  EXPECT_EQ(log->last<records::ErrorEvent>(), (records::ErrorEvent{K::cancelled, "cancelled", "openai"}));
  EXPECT_TRUE(http_backend->asked().empty());
  // The Claude Code back end heard of the cancel too; it keeps its own table.
  EXPECT_EQ(claude_backend->cancels(), (std::vector<std::uint64_t>{id}));
}

// Had the early cancel of 1 been stored, it would hit the later request that really gets id 1. The
// "done" below shows that it left no trace, and it was not passed on to the Claude Code back end
// either.
TEST_F(RouterTest, IdsNeverHandedOutAreIgnored) {
  router->cancel(1);  // the counter starts at 1: nothing has this id yet
  router->cancel(0);
  codex_backend->script("gpt", {{testing::done("a", "codex", "gpt")}});
  auto id = router->next_request_id();
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(run({codex("gpt")}, id)->types(), "done");
  EXPECT_TRUE(claude_backend->cancels().empty());
}

TEST_F(RouterTest, ACancelDuringAnAttemptStopsIt) {
  // The trailing true keeps the attempt open after its two events, so that the cancel is what ends
  // it.
  codex_backend->script("gpt", {{testing::started(), testing::delta("a")}, true});
  auto id = router->next_request_id();
  auto log = std::make_shared<EventLog>();
  router->run(std::make_shared<prompt::PromptInput>(), [log](records::StreamEvent e) { log->add(std::move(e)); },
              {codex("gpt"), claude("sonnet")}, id, [log] { log->finish(); });
  // Waits until the attempt has sent its events. An earlier cancel would take the path of a run
  // refused before its first attempt, with no "started" in the log.
  ASSERT_TRUE(log->wait_events(2));
  router->cancel(id);
  ASSERT_TRUE(log->wait_finished());
  EXPECT_EQ(log->types(), "started delta error");
  EXPECT_EQ(log->last<records::ErrorEvent>(), (records::ErrorEvent{K::cancelled, "cancelled", "codex"}));
  EXPECT_TRUE(claude_backend->asked().empty());
}

TEST_F(RouterTest, ACancelBetweenAttemptsRefusesTheNext) {
  auto id = router->next_request_id();
  // The hook cancels the request in the course of the sonnet attempt. Its rate_limited failure is
  // held back and then dropped: the cancel is noticed when codex's turn comes, so the error names
  // codex, which was not asked.
  claude_backend->script("sonnet", {{testing::failure(K::rate_limited, "x")}, false, [&] { router->cancel(id); }});
  auto log = run({claude("sonnet"), codex("gpt")}, id);
  EXPECT_EQ(log->types(), "error");
  EXPECT_EQ(log->last<records::ErrorEvent>(), (records::ErrorEvent{K::cancelled, "cancelled", "codex"}));
  EXPECT_TRUE(codex_backend->asked().empty());
}

// The second begin replaces the entry for id 7, and a receiver whose entry is gone reads as
// cancelled. The same rule makes end(7) close the second receiver, so a run may call end only when
// it no longer relies on its receiver.
TEST_F(RouterTest, ASecondBeginOfOneIdClosesTheFirstReceiver) {
  auto first = router->begin(7);
  auto second = router->begin(7);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->cancelled());
  EXPECT_FALSE(second->cancelled());
  router->end(7);
  EXPECT_TRUE(second->cancelled());
}

// Each thread fills its own vector, and `a` is read only after the join. A duplicate id would
// shrink the set below 2000, and the lowest id confirms that the counter starts at 1.
TEST_F(RouterTest, RequestIdsAreDistinctAcrossThreads) {
  std::vector<std::uint64_t> a, b;
  std::thread t([&] {
    for (int i = 0; i < 1000; ++i) a.push_back(router->next_request_id());
  });
  for (int i = 0; i < 1000; ++i) b.push_back(router->next_request_id());
  t.join();
  std::set<std::uint64_t> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  EXPECT_EQ(all.size(), 2000u);
  EXPECT_EQ(*all.begin(), 1u);
}

// The vendor lists five models. gpt-planned has just failed and gpt-a is already in the plan, so
// three are added: the fast gpt-b-mini and gpt-c-nano first, then gpt-d. They go behind the
// planned openai route but ahead of codex, which is not reached because gpt-d answers.
TEST_F(RouterTest, WideningAddsTheVendorsOtherModelsFastFirst) {
  vendor.on("/v1/models", {Reply::json(200, R"({"data":[{"id":"gpt-a"},{"id":"gpt-b-mini"},{"id":"gpt-c-nano"},{"id":"gpt-d"},{"id":"gpt-planned"}]})")});
  http_backend->script("gpt-planned", {{testing::failure(K::cli, "no such model")}});
  http_backend->script("gpt-d", {{testing::done("a", "openai", "gpt-d")}});
  codex_backend->script("x", {{testing::failure(K::cli, "x")}});
  auto log = run({api(ApiKind::openai, "gpt-planned", "K", true), api(ApiKind::openai, "gpt-a"), codex("x")});
  EXPECT_EQ(http_backend->asked(), (std::vector<std::string>{"gpt-planned", "gpt-a", "gpt-b-mini", "gpt-c-nano", "gpt-d"}));
  EXPECT_TRUE(codex_backend->asked().empty());
  EXPECT_EQ(log->types(), "done");
  EXPECT_EQ(vendor.request_count(), 1u);
  EXPECT_EQ(vendor.requests()[0].header("authorization"), "Bearer K");

  // The list is cached for (kind, key): a second widening asks nothing.
  run({api(ApiKind::openai, "gpt-planned", "K", true)});
  EXPECT_EQ(vendor.request_count(), 1u);
}

// Covers two separate reasons not to widen: in the first run the flag is off, in the second the
// flag is on but bad_key skips the provider. A request count of 0 shows that no list was fetched
// in either.
TEST_F(RouterTest, NoWideningWithoutTheFlagOrForOtherKinds) {
  http_backend->script("m", {{testing::failure(K::cli, "x")}});
  http_backend->script("k", {{testing::failure(K::bad_key, "x")}});
  run({api(ApiKind::openai, "m", "K", false)});
  run({api(ApiKind::openai, "k", "K", true)});
  EXPECT_EQ(vendor.request_count(), 0u);
}

TEST_F(RouterTest, ACancelDuringWideningEndsTheRunAndCachesNothing) {
  fakes::Reply hang;
  // The vendor takes the request and never answers, which holds the run inside the widening step
  // until the cancel.
  hang.steps = {fakes::Step::hang()};
  vendor.on("/v1beta/models", {hang});
  http_backend->script("g", {{testing::failure(K::rate_limited, "x")}});
  auto id = router->next_request_id();
  auto log = std::make_shared<EventLog>();
  router->run(std::make_shared<prompt::PromptInput>(), [log](records::StreamEvent e) { log->add(std::move(e)); },
              {api(ApiKind::gemini, "g", "K", true)}, id, [log] { log->finish(); });
  // The cancel may come only after the list request has arrived; otherwise it could land before
  // the widening this test is about.
  ASSERT_TRUE(vendor.wait_for_requests(1, 10s));
  router->cancel(id);
  ASSERT_TRUE(log->wait_finished());
  // The rate_limited failure held back from the attempt gives way to the cancel.
  EXPECT_EQ(log->last<records::ErrorEvent>(), (records::ErrorEvent{K::cancelled, "cancelled", "gemini"}));
  // Nothing was cached: the next widening asks again.
  vendor.on("/v1beta/models", {Reply::json(200, R"({"models":[]})")});
  run({api(ApiKind::gemini, "g", "K", true)});
  EXPECT_EQ(vendor.request_count(), 2u);
}

// Waits for one list answer.
tl::expected<ModelList, AiError> list_of(Router& router, ApiKind kind, const std::string& key, bool cached = false) {
  // The callback captures the promise by reference, which works because get() keeps this frame
  // waiting until the answer is set. If the router never called back, the test would block here
  // without a limit.
  std::promise<tl::expected<ModelList, AiError>> promise;
  auto done = [&](tl::expected<ModelList, AiError> r) { promise.set_value(std::move(r)); };
  // The two calls treat a failure differently: the cached one logs it and hands back an empty
  // list, the plain one returns the error.
  if (cached) router.cached_model_list(kind, key, done);
  else router.model_list(kind, key, done);
  return promise.get_future().get();
}

TEST_F(RouterTest, ModelListAnswersAndFailures) {
  // The replies are used up in this order, one per request. That the third is reached at all shows
  // that the empty list made from the 502 was not cached.
  vendor.on("/v1/models", {Reply::json(401, R"({"error":{"message":"invalid x-api-key"}})"),
                           Reply::json(502, "<html>bad gateway</html>"),
                           Reply::json(200, R"({"data":[{"id":"claude-b"},{"id":"claude"},{"id":"claude-a"},{"id":"claude-a"}]})")});
  auto bad = list_of(*router, ApiKind::anthropic, "K");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (AiError{K::bad_key, "invalid x-api-key"}));
  auto html = list_of(*router, ApiKind::anthropic, "K", true);  // failure: logged, empty
  ASSERT_TRUE(html);
  EXPECT_TRUE(html->empty());
  EXPECT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].starts_with("info tolvenmarch_lib::provider: anthropic: could not list models (Network: Network error: the answer is not JSON"))
      << capture.lines()[0];
  auto good = list_of(*router, ApiKind::anthropic, "K", true);
  // The list comes back sorted, with the repeated claude-a merged and the bare "claude" left out.
  EXPECT_EQ(*good, (ModelList{"claude-a", "claude-b"}));
  EXPECT_EQ(vendor.requests()[0].target, "/v1/models?limit=100");
  EXPECT_EQ(vendor.requests()[0].header("anthropic-version"), "2023-06-01");
  // A cloud list is its one model, without a request.
  EXPECT_EQ(*list_of(*router, ApiKind::cloud, "T"), (ModelList{"tolvenmarch"}));
  EXPECT_EQ(vendor.request_count(), 3u);
}

// The vendor's message quotes the key that was sent. It must be masked on both ways out, in the
// error handed to the caller and in the log line. The second message holds the key twice, so
// masking just the first occurrence would fail the test.
TEST_F(RouterTest, AKeyTheVendorRepeatsStaysOutOfListFailuresAndTheLog) {
  const std::string key = "sk-live-4f9a2c";
  vendor.on("/v1/models", {Reply::json(401, R"({"error":{"message":"Incorrect API key provided: sk-live-4f9a2c. See the docs."}})"),
                           Reply::json(500, R"({"error":{"message":"sk-live-4f9a2c has no quota; sk-live-4f9a2c"}})")});
  auto refused = list_of(*router, ApiKind::openai, key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (AiError{K::bad_key, "Incorrect API key provided: ***. See the docs."}));
  auto logged = list_of(*router, ApiKind::openai, key, true);  // failure: logged, empty
  ASSERT_TRUE(logged);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].find("(RateLimited: *** has no quota; ***)"), std::string::npos) << capture.lines()[0];
  EXPECT_EQ(capture.lines()[0].find(key), std::string::npos);
}

TEST(ModelLists, VendorFilters) {
  // Entries whose id is not a string and entries that are not objects are passed over without
  // failing the whole list. The repeated gpt-5 appears once, and the order is that of plain
  // strings: "gpt-5.10" comes before "gpt-5.9" because '1' sorts before '9'.
  auto openai = nlohmann::json::parse(R"({"data":[{"id":"gpt-5"},{"id":"gpt-5-tts"},{"id":"gpt-image-1"},{"id":"o3"},
    {"id":"gpt-realtime"},{"id":"gpt-5"},{"id":5},"x",{"id":"gpt-5.10"},{"id":"gpt-5.9"}]})");
  EXPECT_EQ(models_from_answer(ApiKind::openai, openai), (ModelList{"gpt-5", "gpt-5.10", "gpt-5.9"}));
  // The "models/" prefix is removed from the name that is kept. A method must equal
  // generateContent exactly, so the entry with a leading space drops out; the embedding and image
  // models drop out although they do list the method.
  auto gemini = nlohmann::json::parse(R"({"models":[
    {"name":"models/gemini-3.6-flash","supportedGenerationMethods":["countTokens","generateContent"]},
    {"name":"models/gemini-x","supportedGenerationMethods":["countTokens"]},
    {"name":"models/models/gemini-embedding-1","supportedGenerationMethods":["generateContent"]},
    {"name":"models/gemini-3-image","supportedGenerationMethods":["generateContent"]},
    {"name":"models/gemini-y","supportedGenerationMethods":[" generateContent"]}]})");
  EXPECT_EQ(models_from_answer(ApiKind::gemini, gemini), (ModelList{"gemini-3.6-flash"}));
  // The first entry passes: it accepts text among its inputs and gives text alone. Each of the
  // others has one thing that rules it out, such as a second output kind, no slash, a leading "~",
  // the "openrouter/" prefix, the ":batch" ending, or "guard" in the name whatever its case.
  auto openrouter = nlohmann::json::parse(R"({"data":[
    {"id":"anthropic/claude-haiku-5.5","architecture":{"input_modalities":["image","text"],"output_modalities":["text"]}},
    {"id":"a/two-out","architecture":{"input_modalities":["text"],"output_modalities":["text","image"]}},
    {"id":"noslash","architecture":{"input_modalities":["text"],"output_modalities":["text"]}},
    {"id":"~a/b","architecture":{"input_modalities":["text"],"output_modalities":["text"]}},
    {"id":"openrouter/auto","architecture":{"input_modalities":["text"],"output_modalities":["text"]}},
    {"id":"a/b:batch","architecture":{"input_modalities":["text"],"output_modalities":["text"]}},
    {"id":"meta/Llama-GUARD","architecture":{"input_modalities":["text"],"output_modalities":["text"]}}]})");
  EXPECT_EQ(models_from_answer(ApiKind::openrouter, openrouter), (ModelList{"anthropic/claude-haiku-5.5"}));
  // An answer without the expected array counts as an empty list, not as an error.
  EXPECT_TRUE(models_from_answer(ApiKind::anthropic, nlohmann::json::parse(R"({"other":[]})")).empty());
  EXPECT_EQ(models_from_answer(ApiKind::anthropic, nlohmann::json::parse(R"({"data":[{"id":"claude-sonnet-5-5"},{"id":"claude"}]})")),
            (ModelList{"claude-sonnet-5-5"}));
}

// The marker has to be a whole part of the name, set off by '-', '.' or the ends: "a.mini" and
// "nano" count, "gpt-minimal" and "mini2" do not. Case matters as well, so "gemini-Flash" is not
// fast.
TEST(ModelLists, FastModels) {
  for (auto m : {"gpt-5.6-luna", "gemini-3.6-flash", "gemini-3.5-flash-lite", "a.mini", "nano"}) EXPECT_TRUE(is_fast_model(m)) << m;
  for (auto m : {"claude-sonnet-5-5", "anthropic/claude-haiku-5.5", "gpt-minimal", "mini2", "gemini-Flash", ""}) {
    EXPECT_FALSE(is_fast_model(m)) << m;
  }
  // Both groups keep their own order: b-mini before d-lite, then a before c.
  EXPECT_EQ(fast_first({"a", "b-mini", "c", "d-lite"}), (ModelList{"b-mini", "d-lite", "a", "c"}));
}

class RouterWarmUp : public ::testing::Test, public testing::RouterHarness {};

// Four calls lead to a single request in all. A route without a key and an empty plan open
// nothing, and a claude route does not stop the search for an HTTP route behind it.
TEST_F(RouterWarmUp, OpensTheFirstHttpRoutesConnectionOnly) {
  vendor.on("/v1/models", {fakes::Reply::json(200, R"({"data":[]})")});
  router->warm_up({testing::claude_route("sonnet"), testing::api_route(ApiKind::openai, "m")});
  router->warm_up({testing::api_route(ApiKind::openai, "m", std::nullopt)});
  router->warm_up({});
  router->warm_up({testing::api_route(ApiKind::openai, "m", "K")});
  ASSERT_TRUE(vendor.wait_for_requests(1, std::chrono::seconds(10)));
  // A request that should not come cannot be waited for, so a stray one gets 100 ms to show up
  // before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nothing else arrives
  ASSERT_EQ(vendor.request_count(), 1u);
  EXPECT_EQ(vendor.requests()[0].target, "/v1/models");
  EXPECT_EQ(vendor.requests()[0].header("authorization"), "Bearer K");
}

TEST(RouterLists, AListRequestHasATotalLimitAndAFailedFetchIsNotCached) {
  // The harness is given a 300 ms limit for list requests, so the hanging reply ends in a timeout
  // soon. The second call then reaches the vendor again and gets gpt-x, which it could not if the
  // failure had been stored.
  testing::RouterHarness harness(std::chrono::milliseconds(300));
  fakes::Reply hang;
  hang.steps = {fakes::Step::hang()};
  harness.vendor.on("/v1/models", {hang, fakes::Reply::json(200, R"({"data":[{"id":"gpt-x"}]})")});
  auto first = list_of(*harness.router, ApiKind::openai, "K");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), (AiError{K::timeout, "The AI service did not answer in time"}));
  EXPECT_EQ(*list_of(*harness.router, ApiKind::openai, "K", true), (ModelList{"gpt-x"}));
}

// An attempt on the shared runner that starts and then waits: only its cancel ends it.
class WaitingAttempt final : public AttemptRun {
 public:
  using AttemptRun::AttemptRun;

 private:
  void start() override { send(records::StartedEvent{false}); }
};

class WaitingBackend final : public Backend {
 public:
  explicit WaitingBackend(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
  void ask(Attempt attempt) override {
    auto run = std::make_shared<WaitingAttempt>(executor_, clock_, std::move(attempt));
    asked.push_back(run);
    AttemptRun::launch(std::move(run));
  }
  // Weak pointers, so that this back end does not keep an attempt alive; expired() then tells
  // whether the attempt has let go of itself.
  std::vector<std::weak_ptr<AttemptRun>> asked;

 private:
  boost::asio::any_io_executor executor_;
  // Nothing here advances this clock, so no limit measured on it can end the attempt ahead of the
  // cancel.
  std::shared_ptr<clock::Clock> clock_ = std::make_shared<clock::VirtualClock>();
};

// A back end that keeps its attempts and ignores their cancel.
class DeafBackend final : public Backend {
 public:
  // Keeps the whole attempt, including its finished callback. The run stays open until the test
  // calls that callback itself.
  void ask(Attempt attempt) override { kept.push_back(std::move(attempt)); }
  std::vector<Attempt> kept;
};

// Quitting with runs going. The runs' strands are on an executor the test drives itself, so a quit
// can come before a run's first move, or while its attempt waits, at a chosen point.
class RouterQuitTest : public ::testing::Test {
 protected:
  RouterQuitTest() {
    auto engine = http::Engine::create();
    EXPECT_TRUE(engine);
    RouterParts parts;
    parts.counter = std::make_shared<shell::RequestCounter>();
    // One back end per family of routes: claude, codex, then the HTTP kinds. In these tests a
    // codex route therefore reaches the waiting back end and an api route the deaf one.
    parts.backends = {std::make_shared<ScriptedBackend>(false), waiting, deaf};
    parts.http = std::make_shared<http_api::HttpState>(*engine, http_api::HttpConfig{});
    parts.executor = strands.get_executor();
    router = std::make_shared<Router>(std::move(parts));
  }

  // Unlike the helper of the same name in RouterTest, this one returns at once. Nothing moves
  // until the test runs the strands, so waiting here would never end.
  std::shared_ptr<EventLog> run(std::vector<Route> plan) {
    auto log = std::make_shared<EventLog>();
    router->run(std::make_shared<prompt::PromptInput>(), [log](records::StreamEvent e) { log->add(std::move(e)); },
                std::move(plan), router->next_request_id(), [log] { log->finish(); });
    return log;
  }

  boost::asio::io_context strands;  // outlives the router's engine
  // Takes its executor from `strands`, which must stay declared above it because members are built
  // in order of declaration.
  std::shared_ptr<WaitingBackend> waiting = std::make_shared<WaitingBackend>(strands.get_executor());
  std::shared_ptr<DeafBackend> deaf = std::make_shared<DeafBackend>();
  std::shared_ptr<Router> router;
};

TEST_F(RouterQuitTest, EndsEveryRunWhereverItIs) {
  const records::ErrorEvent cancelled{K::cancelled, "cancelled", "codex"};
  // Posted, its first move not come yet: it ends without asking any back end.
  auto unstarted = run({codex("gpt")});
  router->quit();
  strands.run();
  EXPECT_EQ(unstarted->types(), "error");
  EXPECT_EQ(unstarted->last<records::ErrorEvent>(), cancelled);
  EXPECT_EQ(unstarted->finished_count(), 1);
  EXPECT_TRUE(waiting->asked.empty());
  // Made after the quit: the same.
  auto later = run({codex("gpt")});
  // An io_context that ran out of work is stopped, and run() would return at once without this
  // restart. The other tests restart before a second run for the same reason.
  strands.restart();
  strands.run();
  EXPECT_EQ(later->types(), "error");
  EXPECT_EQ(later->finished_count(), 1);
  EXPECT_TRUE(waiting->asked.empty());
  // A bound of 0 ms only asks whether any run is still counted, without waiting for one.
  EXPECT_TRUE(router->wait_for_runs(0ms));
}

TEST_F(RouterQuitTest, AnAttemptGoingIsCancelledAndLetsItselfGo) {
  auto going = run({codex("gpt"), codex("other")});
  // Returns with the attempt still open: it has sent "started" and left no work on the executor.
  strands.run();
  ASSERT_EQ(going->types(), "started");
  ASSERT_EQ(waiting->asked.size(), 1u);
  router->quit();
  strands.restart();
  strands.run();
  EXPECT_EQ(going->types(), "started error");
  EXPECT_EQ(going->last<records::ErrorEvent>(), (records::ErrorEvent{K::cancelled, "cancelled", "codex"}));
  EXPECT_EQ(going->finished_count(), 1);
  EXPECT_EQ(waiting->asked.size(), 1u);  // the next route is not tried
  EXPECT_TRUE(waiting->asked[0].expired()) << "the attempt still holds itself after its end";
  EXPECT_TRUE(router->wait_for_runs(0ms));
}

TEST_F(RouterQuitTest, WaitsForTheRunsWithinItsBound) {
  // One run heeds its cancel and the other does not, so the quit ends the first and has to give up
  // on the second when its bound is reached.
  auto going = run({codex("gpt")});
  auto deaf_run = run({api(ApiKind::openai, "m")});
  strands.run();
  ASSERT_EQ(deaf->kept.size(), 1u);
  router->quit();
  // The strands run on another thread while the quit waits, as the pools do.
  strands.restart();
  std::thread pool([this] { strands.run(); });
  EXPECT_FALSE(router->wait_for_runs(100ms)) << "a back end that ignores its cancel holds its run";
  // Joined before the counts and `kept` are read, so that the strands are no longer running while
  // the test looks at them.
  pool.join();
  EXPECT_EQ(going->finished_count(), 1);
  EXPECT_EQ(deaf_run->finished_count(), 0);
  ASSERT_EQ(deaf->kept.size(), 1u);
  // Moved out first because clear() destroys the attempt that owns the callback. Calling it is
  // what finally lets the run end.
  auto finished = std::move(deaf->kept[0].finished);
  deaf->kept.clear();
  finished();
  strands.restart();
  std::thread again([this] { strands.run(); });
  // The 10 s are an upper bound; the wait returns as soon as the last run is over.
  EXPECT_TRUE(router->wait_for_runs(10s));
  again.join();
  EXPECT_EQ(deaf_run->finished_count(), 1);
}

}  // namespace
}  // namespace tolvenmarch::provider
