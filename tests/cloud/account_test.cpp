/*
 * Runs the account calls, which read the account, read the plan and sign out, against a fake cloud
 * over real HTTP. Each test builds its own harness, sets up the store and the fake's replies,
 * makes the call through a blocking helper and then checks the result. Where it matters, it also
 * checks what was left behind: the stored token, the requests the fake saw and how often the
 * change callback ran.
 */
#include "cloud/account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "cloud/cloud_harness.h"

namespace tolvenmarch::cloud {
namespace {

using fakes::Reply;
using testing::CloudHarness;
using testing::Outcome;

// The change callback holds the counter by reference, so the counter has to outlive the call.
// Waiting for the outcome here also lets a test read the count as soon as this returns.
Result<nlohmann::json> me(CloudHarness& h, std::atomic<int>& changed) {
  Outcome<Result<nlohmann::json>> outcome;
  cloud_me(h.cloud, [&changed] { ++changed; }, outcome.callback());
  return outcome.get();
}

Result<nlohmann::json> plan(CloudHarness& h) {
  Outcome<Result<nlohmann::json>> outcome;
  cloud_plan(h.cloud, outcome.callback());
  return outcome.get();
}

// Waits for the sign-out's own result, not for the service to hear of it. A test that looks at the
// request has to wait for that separately.
Result<void> logout(CloudHarness& h, std::atomic<int>& changed) {
  Outcome<Result<void>> outcome;
  cloud_logout(h.cloud, [&changed] { ++changed; }, outcome.callback());
  return outcome.get();
}

TEST(CloudMe, TheAccountOfALiveToken) {
  CloudHarness h;
  std::atomic<int> changed{0};
  // The token has to be known on both sides: the fake must accept it, and the store must hold it,
  // or no request would go out.
  h.fake.add_token("tok-1", "an@example.com");
  ASSERT_TRUE(h.secrets->write(kTokenSecret, "tok-1"));
  auto account = me(h, changed);
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ((*account)["email"], "an@example.com");
  // The inner parentheses keep the macro from splitting the braces at their commas. Pairs that
  // start with a string become a JSON object.
  EXPECT_EQ((*account)["text"], (nlohmann::json{{"limit", 100}, {"remaining", 100}}));
  auto seen = h.fake.requests_to("/v1/me");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(seen[0].header("x-time-zone"), "Asia/Ho_Chi_Minh");
  EXPECT_EQ(changed, 0);
}

TEST(CloudPlan, AnAnswerPastTheCapIsNotRead) {
  CloudHarness h;
  // The body is valid JSON apart from its length, so only the cap can make this call fail.
  h.fake.on("/v1/plan", {Reply::json(200, R"({"free":{},"pad":")" + std::string(3 * kAnswerMaxBytes, 'x') + R"("})")});
  auto answer = plan(h);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "error decoding response body: the answer is too long for url (" + h.fake.origin() + "/v1/plan)");
  // Half the cap plus the few characters around it still fits, so a merely long answer is read.
  h.fake.on("/v1/plan", {Reply::json(200, R"({"free":{},"pad":")" + std::string(kAnswerMaxBytes / 2, 'x') + R"("})")});
  EXPECT_TRUE(plan(h).has_value());
}

TEST(CloudMe, ARefusedTokenIsForgotten) {
  CloudHarness h;
  std::atomic<int> changed{0};
  ASSERT_TRUE(h.secrets->write(kTokenSecret, "revoked"));
  // A null value is a success that means nobody is signed in; it is not an error.
  EXPECT_EQ(me(h, changed), Result<nlohmann::json>(nlohmann::json()));
  EXPECT_EQ(h.token(), std::nullopt);
  EXPECT_EQ(changed, 1);
  // The next call is null without a request.
  EXPECT_EQ(me(h, changed), Result<nlohmann::json>(nlohmann::json()));
  EXPECT_EQ(h.fake.requests_to("/v1/me").size(), 1u);
}

TEST(CloudMe, FailureStatusesAndBodies) {
  CloudHarness h;
  std::atomic<int> changed{0};
  ASSERT_TRUE(h.secrets->write(kTokenSecret, "tok-1"));
  // The replies are used in order, one per call: the 503 first, then the unreadable 200.
  h.fake.on("/v1/me", {Reply::json(503, R"({"error":{"message":"down"}})"), Reply::json(200, "not json")});
  EXPECT_EQ(me(h, changed), Result<nlohmann::json>(fail("HTTP status 503 for " + h.fake.origin() + "/v1/me")));
  // A 503 says nothing against the token, so it stays for the next call.
  EXPECT_EQ(h.token(), "tok-1");
  auto garbled = me(h, changed);
  ASSERT_FALSE(garbled);
  // The text starts like null and goes wrong at its second character, the o, hence column 2.
  EXPECT_EQ(garbled.error(), "error decoding response body: expected ident at line 1 column 2");
}

TEST(CloudMe, Unreachable) {
  // Extra variables overwrite the fake's origin, so the call goes to a loopback port where the
  // test expects no listener.
  CloudHarness h(testing::Vars{{"TOLVENMARCH_TEST_API_CLOUD", "http://127.0.0.1:1"}});
  std::atomic<int> changed{0};
  ASSERT_TRUE(h.secrets->write(kTokenSecret, "tok-1"));
  auto result = me(h, changed);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Could not reach Tolvenmarch: ")) << result.error();
}

TEST(CloudPlan, PublicAndUnsigned) {
  CloudHarness h;
  // A token is stored on purpose: the missing authorization header proves something only if there
  // was a token to send.
  ASSERT_TRUE(h.secrets->write(kTokenSecret, "tok-1"));
  auto answer = plan(h);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["free"]["dailyTranslations"], 100);
  auto seen = h.fake.requests_to("/v1/plan");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("authorization"), std::nullopt);
  EXPECT_EQ(seen[0].header("x-time-zone"), std::nullopt);
  h.fake.on("/v1/plan", {Reply::json(503, "{}")});
  // The plan call puts the unreachable prefix before a bad status, while the account call reports
  // the status alone.
  EXPECT_EQ(plan(h), Result<nlohmann::json>(fail("Could not reach Tolvenmarch: HTTP status 503 for " + h.fake.origin() + "/v1/plan")));
}

TEST(CloudLogout, ForgetsAndTellsTheService) {
  CloudHarness h;
  std::atomic<int> changed{0};
  h.fake.add_token("tok-1");
  ASSERT_TRUE(h.secrets->write(kTokenSecret, "tok-1"));
  EXPECT_TRUE(logout(h, changed));
  // The sign-out can finish before the service is told, so the checks on the request have to wait
  // for it to arrive.
  ASSERT_TRUE(h.fake.wait_for_requests(1, std::chrono::seconds(20))) << "the service was not told within 20 s";
  auto seen = h.fake.requests_to("/v1/logout");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-1");
  EXPECT_FALSE(h.fake.token_live("tok-1"));
  EXPECT_EQ(h.token(), std::nullopt);
  EXPECT_EQ(changed, 1);
}

TEST(CloudLogout, SignedOutOrUnreachableStillSignsOut) {
  CloudHarness h(testing::Vars{{"TOLVENMARCH_TEST_API_CLOUD", "http://127.0.0.1:1"}});
  std::atomic<int> changed{0};
  EXPECT_TRUE(logout(h, changed));  // no token: no request
  EXPECT_EQ(changed, 1);
  ASSERT_TRUE(h.secrets->write(kTokenSecret, "tok-1"));
  EXPECT_TRUE(logout(h, changed));  // the service cannot be reached
  EXPECT_EQ(h.token(), std::nullopt);
  // Both sign-outs ran the callback, including the first one, which had no token to delete.
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(h.fake.request_count(), 0u);
}

// A service that takes the sign-out and never answers keeps neither the token nor the page waiting:
// the token is gone and the command done while the request still hangs.
TEST(CloudLogout, ASilentServiceDoesNotHoldTheSignOut) {
  CloudHarness h;
  // Shared with the callbacks, which may still run after a failed check ends the test.
  auto changed = std::make_shared<std::atomic<int>>(0);
  // A plain promise is used because the test needs a wait with a time limit; the harness's Outcome
  // would block for as long as no result came.
  auto promise = std::make_shared<std::promise<Result<void>>>();
  auto result = promise->get_future();
  ASSERT_TRUE(h.secrets->write(kTokenSecret, "tok-1"));
  h.fake.on("/v1/logout", {Reply::silent()});
  cloud_logout(h.cloud, [changed] { ++*changed; }, [promise](Result<void> done) { promise->set_value(std::move(done)); });
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the sign-out waited for the service";
  EXPECT_TRUE(result.get());
  EXPECT_EQ(h.token(), std::nullopt);
  EXPECT_EQ(*changed, 1);
  ASSERT_TRUE(h.fake.wait_for_requests(1, std::chrono::seconds(20))) << "the service was not told within 20 s";
  EXPECT_EQ(h.fake.requests_to("/v1/logout")[0].header("authorization"), "Bearer tok-1");
}

TEST(CloudLogout, AFailedDeleteIsTheError) {
  CloudHarness h;
  std::atomic<int> changed{0};
  ASSERT_TRUE(h.secrets->write(kTokenSecret, "tok-1"));
  h.store->fail_removes("the keyring is locked");
  auto result = logout(h, changed);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the keyring is locked");
  // The delete comes first, and when it fails neither the change callback nor the request follows.
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(h.fake.request_count(), 0u) << "a token that stays is not revoked";
}

}  // namespace
}  // namespace tolvenmarch::cloud
