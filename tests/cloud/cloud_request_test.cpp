/*
 * Checks how a signed cloud call gets its address, what it sends and how each kind of answer is
 * turned into a result. Most tests store a token, script a reply and compare the whole
 * CloudResult: JSON on success, otherwise a status, an optional kind and a message. One test holds
 * back the handling of an answer so that a new token can arrive in between. The last ones send
 * very deeply nested answers, first straight through the call and then through a meeting's key
 * task, down to the line its listener receives.
 */
#include "cloud/cloud_request.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <string>
#include <vector>

#include "cloud/cloud_address.h"
#include "cloud/cloud_harness.h"
#include "meeting/listen_keys.h"
#include "meeting/listener.h"
#include "shell/sim_shell.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/process.h"

namespace tolvenmarch::cloud {
namespace {

using fakes::Reply;
using fakes::Step;
using testing::CloudHarness;
using testing::Outcome;

TEST(CloudBaseUrl, ChosenAndCut) {
  struct Case {
    std::map<std::string, std::string, std::less<>> vars;
    std::string expected;
  };
  // A value of blanks counts as not set. Any other value is used as it stands except for its
  // trailing slashes, so "///" shrinks to an empty address.
  const Case cases[] = {
      {{}, std::string(kCloudBaseUrl)},
      {{{"TOLVENMARCH_CLOUD_URL", " \t "}}, std::string(kCloudBaseUrl)},
      {{{"TOLVENMARCH_CLOUD_URL", "https://cloud.example/api///"}}, "https://cloud.example/api"},
      {{{"TOLVENMARCH_CLOUD_URL", " https://cloud.example"}}, " https://cloud.example"},  // used untrimmed
      {{{"TOLVENMARCH_CLOUD_URL", "///"}}, ""},
      // The test seam replaces the origin and keeps the path, for every cloud caller at once.
      {{{"TOLVENMARCH_CLOUD_URL", "https://cloud.example/api/"}, {"TOLVENMARCH_TEST_API_CLOUD", "http://127.0.0.1:5"}},
       "http://127.0.0.1:5/api"},
      {{{"TOLVENMARCH_TEST_API_CLOUD", "http://cloud.example:5"}}, std::string(kCloudBaseUrl)},  // not loopback
  };
  for (const auto& c : cases) EXPECT_EQ(cloud_base_url(env::fixed(c.vars)), c.expected);
}

TEST(CloudTimeZone, SentOnlyWhenPlausible) {
  // White space around a name is tolerated but not inside it, and a dot is refused. The length
  // limit lies between 64 characters, which pass, and 65, which do not.
  const std::pair<std::string, bool> cases[] = {
      {"Asia/Tokyo", true},
      {"America/Argentina/Buenos_Aires", true},
      {"Etc/GMT+7", true},
      {" Asia/Ho_Chi_Minh\n", true},
      {"Asia/Ho Chi Minh", false},
      {"Asia.Tokyo", false},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
  };
  for (const auto& [name, sent] : cases) EXPECT_EQ(time_zone(name).has_value(), sent) << name;
}

TEST(CloudErrorDebugForm, NamesEveryField) {
  // A present kind is printed inside Some and a missing one as None; quotes within the message are
  // escaped.
  EXPECT_EQ(debug_form({429, "daily_limit", "m"}), R"(CloudError { status: 429, kind: Some("daily_limit"), message: "m" })");
  EXPECT_EQ(debug_form({0, std::nullopt, "say \"x\""}), R"(CloudError { status: 0, kind: None, message: "say \"x\"" })");
}

// The default body is the one whose exact text is checked in SendsASignedCompactPost, so changing
// it here means changing it there.
CloudResult request(CloudHarness& h, const nlohmann::json& body = {{"seconds", 5}, {"session", "s"}}) {
  Outcome<CloudResult> outcome;
  cloud_request(h.cloud, "/v1/listen/beat", body, outcome.callback());
  return outcome.get();
}

TEST(CloudRequest, AnswersByTheFixedRules) {
  struct Case {
    const char* name;
    Reply reply;
    CloudResult expected;
    bool token_kept;
  };
  Reply html{500, {{"Content-Type", "text/html"}}, {Step::write("<html>oops</html>")}};
  Reply empty{200, {}, {}};
  // The message is taken from inside the error object. In the 404 row error is a plain string and
  // the message stands beside it, so the text falls back to the status. A 200 whose body cannot be
  // read gives null, not an error, and the 401 is the one row that costs the token.
  const Case cases[] = {
      {"401 with a type only", Reply::json(401, R"({"error":{"type":"unauthorized"}})"),
       tl::unexpected(CloudError{401, "unauthorized", "Tolvenmarch answered 401"}), false},
      {"429 with message and type", Reply::json(429, R"({"error":{"message":"m","type":"daily_limit"}})"),
       tl::unexpected(CloudError{429, "daily_limit", "m"}), true},
      {"500 HTML", html, tl::unexpected(CloudError{500, std::nullopt, "Tolvenmarch answered 500"}), true},
      {"404 with a top-level message", Reply::json(404, R"({"message":"gone","error":"x"})"),
       tl::unexpected(CloudError{404, std::nullopt, "Tolvenmarch answered 404"}), true},
      {"200 empty", empty, nlohmann::json(), true},
      {"200 not JSON", Reply::json(200, "ok"), nlohmann::json(), true},
      {"200 JSON", Reply::json(200, R"({"key":"k"})"), nlohmann::json{{"key", "k"}}, true},
      // Past the answer cap the body counts as unread, as after a time-out.
      {"200 JSON too long", Reply::json(200, R"({"key":"k","pad":")" + std::string(kAnswerMaxBytes, 'x') + R"("})"),
       nlohmann::json(), true},
  };
  for (const auto& c : cases) {
    // Each row needs its own harness: the 401 row deletes the token, and a call without one would
    // never reach the fake.
    CloudHarness h;
    ASSERT_TRUE(h.secrets->write(kTokenSecret, "tok-1"));
    h.fake.on("/v1/listen/beat", {c.reply});
    EXPECT_EQ(request(h), c.expected) << c.name;
    EXPECT_EQ(h.token().has_value(), c.token_kept) << c.name;
  }
}

TEST(CloudRequest, SendsASignedCompactPost) {
  // Each pair is the system's zone and the header expected for it. A zone that is unfit or unknown
  // only drops the header; the request still goes out.
  const std::pair<std::optional<std::string>, std::optional<std::string>> zones[] = {
      {"Etc/GMT+7", "Etc/GMT+7"}, {"Asia/Ho.Chi_Minh", std::nullopt}, {std::string(65, 'a'), std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [zone, sent] : zones) {
    CloudHarness h;
    h.zone = zone;
    ASSERT_TRUE(h.secrets->write(kTokenSecret, "tok-1"));
    h.fake.on("/v1/listen/beat", {Reply::json(200, "{}")});
    ASSERT_TRUE(request(h));
    auto seen = h.fake.requests_to("/v1/listen/beat");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-1");
    EXPECT_EQ(seen[0].header("x-time-zone"), sent);
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    // nlohmann::json keeps object keys sorted, so the text is the same whatever order the keys
    // were given in.
    EXPECT_EQ(seen[0].body, R"({"seconds":5,"session":"s"})");
  }
}

TEST(CloudRequest, WithoutATokenNothingIsSent) {
  CloudHarness h;
  // This 401 is made locally and has no kind, which sets it apart from a refusal by the service,
  // where the kind comes from the answer.
  EXPECT_EQ(request(h), tl::unexpected(CloudError{401, std::nullopt, "not signed in to Tolvenmarch"}));
  EXPECT_EQ(h.fake.request_count(), 0u);
}

TEST(CloudRequest, AnAddressOfSlashesOnlyIsUnreachable) {
  // The second variable replaces the fake's origin, which the harness would otherwise put there.
  CloudHarness h(testing::Vars{{"TOLVENMARCH_CLOUD_URL", "///"}, {"TOLVENMARCH_TEST_API_CLOUD", ""}});
  ASSERT_TRUE(h.secrets->write(kTokenSecret, "tok-1"));
  auto result = request(h);
  ASSERT_FALSE(result);
  // Status 0 marks a call that got no HTTP answer at all.
  EXPECT_EQ(result.error().status, 0);
  EXPECT_EQ(result.error().kind, std::nullopt);
  EXPECT_TRUE(result.error().message.starts_with("Could not reach Tolvenmarch: ")) << result.error().message;
  EXPECT_EQ(h.fake.request_count(), 0u);
}

// At quit the engine goes with the router while calls may still be made: they fail, nothing waits.
TEST(CloudRequest, AfterTheEngineHasGoneCallsFail) {
  CloudHarness h;
  ASSERT_TRUE(h.secrets->write(kTokenSecret, "tok-1"));
  // Dropping the harness's pointer is enough to end the engine, because the connection does not
  // keep it alive.
  h.engine.reset();
  EXPECT_EQ(request(h), tl::unexpected(CloudError{0, std::nullopt, "Could not reach Tolvenmarch: the program is closing"}));
}

// A sign-in that stores a new token while a call with the old one is answered 401 keeps the new one:
// the refused token is deleted only while it is still the stored one.
TEST(CloudRequest, ASignInFinishingDuringARefusedCallKeepsItsToken) {
  CloudHarness h;
  // The answer's handling waits until the test has stored the new token.
  std::mutex mutex;
  // Used in both directions: a job reports that it has arrived, and the test reports that the held
  // job may go on.
  std::condition_variable changed;
  int blocking_jobs = 0;
  bool released = false;
  // Counts the blocking jobs of the call. The first runs at once so that the request can go out;
  // the second, which handles the answer, is held until released. If the call ever needed another
  // blocking job before its answer, the count of 2 would hold the wrong one.
  h.cloud.run_blocking = [&](std::function<void()> job) {
    boost::asio::post(h.pool, [&, job = std::move(job)] {
      std::unique_lock lock(mutex);
      bool answer = ++blocking_jobs == 2;
      changed.notify_all();
      if (answer) changed.wait(lock, [&] { return released; });
      // The job runs without the lock, so its work cannot hold up the test or another job that
      // needs the mutex.
      lock.unlock();
      job();
    });
  };
  ASSERT_TRUE(h.secrets->write(kTokenSecret, "old-token"));
  h.fake.on("/v1/listen/beat", {Reply::json(401, R"({"error":{"message":"expired","type":"unauthorized"}})")});
  Outcome<CloudResult> outcome;
  cloud_request(h.cloud, "/v1/listen/beat", nlohmann::json::object(), outcome.callback());
  {
    std::unique_lock lock(mutex);
    // The condition is checked before sleeping, so it does not matter if the second job arrived
    // before the test got here.
    changed.wait(lock, [&] { return blocking_jobs == 2; });
  }
  // By now the request has been sent with the old token and its answer is being held, so this
  // write falls exactly between the two.
  ASSERT_TRUE(h.secrets->write(kTokenSecret, "new-token"));
  {
    std::lock_guard lock(mutex);
    // Set under the mutex, so the held job cannot miss the change between checking the flag and
    // going to sleep.
    released = true;
  }
  changed.notify_all();
  EXPECT_EQ(outcome.get(), tl::unexpected(CloudError{401, "unauthorized", "expired"}));
  EXPECT_EQ(h.token(), "new-token");
  // The store is read directly as well, since the cache could still show the new token after a
  // wrong delete beneath it.
  EXPECT_EQ(h.store->read(kTokenSecret), "new-token");
}

TEST(SecretCache, RemoveIfSameComparesFirst) {
  auto store = std::make_shared<platform::sim::Secrets>();
  secrets::SecretCache cache(store);
  ASSERT_TRUE(cache.write("cloud-api-key", "a"));
  // False is a successful answer meaning that another value is stored and nothing was deleted; it
  // is not a failure.
  EXPECT_EQ(cache.remove_if_same("cloud-api-key", "b"), Result<bool>(false));
  EXPECT_EQ(cache.read("cloud-api-key"), "a");
  EXPECT_EQ(cache.remove_if_same("cloud-api-key", "a"), Result<bool>(true));
  EXPECT_EQ(cache.read("cloud-api-key"), std::nullopt);
  EXPECT_EQ(store->read("cloud-api-key"), std::nullopt);
}

// Answers nested far past the reader's depth limit (about 100 KB and 1 MB of brackets, under the
// answer cap) from the calls that go through `cloud_request`: over the real HTTP engine from the fake
// cloud, each ends as an answer that is not JSON, and the meeting's key task turns it into its "no
// key" outcome. (The page commands' answers are in sign_in_test.cpp.)
struct Deep {
  const char* name;
  std::string text;
};

// An array level takes 2 bytes, so 500,000 levels make 1,000,000 bytes. An object level takes 6,
// so 100,000 levels make 600,002 with the innermost pair of braces. The last answer has a good key
// beside the deep member, to show that the answer is dropped as a whole and the key is not rescued
// from it.
std::vector<Deep> deep_answers() {
  return {{"arrays 50,000 deep", testing::nested_arrays(50'000)},
          {"arrays 500,000 deep", testing::nested_arrays(500'000)},
          {"objects 100,000 deep", testing::nested_objects(100'000)},
          {"a deep member beside a key", R"({"key":"k","session":"s","x":)" + testing::nested_arrays(50'000) + "}"}};
}

TEST(DeepCloudAnswers, EveryListeningCallTakesThemAsNoJson) {
  const char* paths[] = {"/v1/listen/start", "/v1/listen/key", "/v1/listen/beat", "/v1/listen/end", "/v1/listen/problem"};
  for (const auto& deep : deep_answers()) {
    SCOPED_TRACE(deep.name);
    for (const char* path : paths) {
      SCOPED_TRACE(path);
      CloudHarness h;
      ASSERT_TRUE(h.secrets->write(kTokenSecret, "tok-1"));
      // The replies are in the same order as the expected results below: the 200 gives null, the
      // 429 an error with the fallback message.
      h.fake.on(path, {Reply::json(200, deep.text), Reply::json(429, deep.text)});
      for (const CloudResult& expected :
           {CloudResult(nlohmann::json()), CloudResult(tl::unexpected(CloudError{429, std::nullopt, "Tolvenmarch answered 429"}))}) {
        Outcome<CloudResult> outcome;
        cloud_request(h.cloud, path, nlohmann::json::object(), outcome.callback());
        EXPECT_EQ(outcome.get(), expected);
      }
      EXPECT_EQ(h.token(), "tok-1");
    }
  }
}

// The meeting asks for a cloud key through the program's own cloud call; a deep answer to
// "/v1/listen/start" is an answer without a key.
TEST(DeepCloudAnswers, AMeetingGetsNoKeyFromThem) {
  // Without this, a write to the pipe after its read end is closed would end the whole test
  // program.
  process::ignore_sigpipe();
  for (const auto& deep : deep_answers()) {
    SCOPED_TRACE(deep.name);
    CloudHarness h;
    ASSERT_TRUE(h.secrets->write(kTokenSecret, "tok-1"));
    h.fake.on("/v1/listen/start", {Reply::json(200, deep.text)});
    shell::testing::SimShell sim{shell::AppOptions{.clock = std::make_shared<clock::VirtualClock>()}};
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    meeting::MeetingsSetup setup;
    setup.secrets = h.secrets;
    setup.cloud = [&h](std::string path, nlohmann::json body, std::function<void(CloudResult)> done) {
      cloud_request(h.cloud, std::move(path), std::move(body), std::move(done));
    };
    auto meetings = std::make_shared<meeting::Meetings>(std::move(setup));
    // The meeting is installed as already running, under the same id 7 that is later passed to
    // provide_key.
    meeting::MeetingsInner fresh;
    fresh.status.running = true;
    fresh.status.meeting_id = 7;
    fresh.listener =
        std::make_shared<meeting::Listener>(process::InputPipe(fds[1], sim.app().runtime().tasks().get_executor()));
    meetings->install(std::move(fresh));
    log::Capture logs;

    meeting::provide_key(sim.app(), meetings, 7);
    std::string line;
    // Reads byte by byte so that nothing after the line is taken. The poll before each read limits
    // the wait to 20 s per byte, where a bare read would block for good if no line came. Starting
    // from 0 makes the loop run at least once.
    for (char c = 0; c != '\n';) {
      pollfd fd{fds[0], POLLIN, 0};
      ASSERT_GT(::poll(&fd, 1, 20'000), 0) << "no line for the listener within 20 s; so far: " << line;
      ASSERT_EQ(::read(fds[0], &c, 1), 1);
      if (c != '\n') line += c;
    }
    EXPECT_EQ(line, R"({"type":"noKey"})");
    EXPECT_TRUE(logs.contains(R"(warning tolvenmarch_lib::meeting: no key to listen with: Failed("Tolvenmarch gave no key"))"));
    EXPECT_EQ(meetings->status().cloud_problem, "unavailable");
    // Putting an empty state in place lets go of the meeting's listener before the read end of its
    // pipe is closed.
    meetings->install(meeting::MeetingsInner{});
    ::close(fds[0]);
  }
}

}  // namespace
}  // namespace tolvenmarch::cloud
