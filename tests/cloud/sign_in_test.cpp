/*
 * Checks the cloud sign-in at two levels: plain functions for its page address, the start answer
 * and the window's place, then whole commands sent through a simulated shell to a loopback fake of
 * the service. In a command test the sign-in asks for a start, has the page opened and sleeps on a
 * virtual clock between polls, so the test decides when a poll happens. The steps alternate: wait
 * in real time until a timer is pending, then advance the clock. An answer meant for the next poll
 * must be set up before that advance.
 */
#include "cloud/sign_in.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "cloud/cloud_harness.h"
#include "cloud/commands.h"
#include "fakes/fake_cloud.h"
#include "platform/sim/desktop.h"
#include "platform/sim/opener.h"
#include "platform/sim/secrets.h"
#include "platform/sim/system.h"
#include "settings/secrets.h"
#include "settings/settings_store.h"
#include "shell/sim_shell.h"
#include "support/temp_dir.h"
#include "util/runtime.h"

namespace tolvenmarch::cloud {
namespace {

using fakes::Reply;
using shell::Json;

// The provider is matched exactly, so Google with a capital leaves the address alone, as do a
// missing provider and an address without /login. The second /login sits inside the next parameter
// and has to survive.
TEST(SignInAddress, GoogleReplacesTheFirstLoginOnly) {
  const std::string twice = "https://c.example/login?next=/login?x";
  EXPECT_EQ(sign_in_address(twice, "google"), "https://c.example/auth/google?next=/login?x");
  EXPECT_EQ(sign_in_address(twice, "Google"), twice);
  EXPECT_EQ(sign_in_address(twice, std::nullopt), twice);
  EXPECT_EQ(sign_in_address("https://c.example/start", "google"), "https://c.example/start");
}

TEST(SignInAddress, OnlyHttpsOrLoopbackHttpIsOpened) {
  const std::pair<const char*, bool> cases[] = {
      {"https://c.example/login?id=1", true},      {"http://127.0.0.1:5/login?id=1", true},
      {"http://[::1]:5/login", true},               {"http://localhost/login", true},
      {"http://c.example/login", false},            {"http://127.0.0.1@c.example/login", false},
      {"file:///etc/passwd", false},                {"javascript:alert(1)", false},
      {"https://c.example/login id", false},        {"", false},
      {"http://me@127.0.0.1:5/login", false},       {"http://127.0.0.1.c.example/login", false},
  };
  for (const auto& [url, openable] : cases) EXPECT_EQ(openable_address(url), openable) << url;
}

TEST(SignInStarted, ReadStrictly) {
  // An unknown member such as extra is ignored, so an answer with added members still reads.
  auto good = read_started(R"({"url":"https://c.example/login?id=1","id":"1","secret":"s","extra":2})");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->url, "https://c.example/login?id=1");
  EXPECT_EQ(good->id, "1");
  EXPECT_EQ(good->secret, "s");
  // In turn: secret missing, id given twice, id as a number, text that is not JSON, and JSON that
  // is not an object. The repeated id needs its own case because many JSON readers quietly keep
  // one of the two values.
  for (const char* bad : {R"({"url":"u","id":"1"})", R"({"url":"u","id":"1","secret":"s","id":"2"})",
                          R"({"url":"u","id":1,"secret":"s"})", "not json", "[]"}) {
    auto read = read_started(bad);
    ASSERT_FALSE(read) << bad;
    EXPECT_TRUE(read.error().starts_with("error decoding response body: ")) << read.error();
  }
}

TEST(SignInPlace, BesideOrOverTheMainWindow) {
  // The frame lists left, top, width, scale, then the monitor's left edge and width, all but the
  // scale in physical pixels.
  struct Case {
    const char* name;
    MainFrame frame;
    int x;
    int y;
  };
  // The sign-in window is 440 logical pixels wide and starts 48 below the main window's top. With
  // room it stands 8 to the right: 100 + 1040 + 8 = 1148, and 1148 + 440 = 1588 fits in 1920.
  // Without room it moves back from the main window's right edge by its width and 24: 800 + 1040 -
  // 440 - 24 = 1376. Where that falls left of the monitor, as 1920 + 300 - 464 = 1756 does, the
  // monitor's edge 1920 is used.
  const Case cases[] = {
      {"room on the right", {100, 100, 1040, 1, 0, 1920}, 1148, 148},
      {"near the right edge: overlaps", {800, 100, 1040, 1, 0, 1920}, 1376, 148},
      {"overlap would pass the monitor's left edge", {1920, 0, 300, 1, 1920, 500}, 1920, 48},
      // 150 %: 660 physical pixels wide, the gap stays 8 physical pixels, the place in logical pixels.
      {"scale 1.5, room", {150, 150, 1560, 1.5, 0, 2880}, 1145, 148},
      {"scale 1.5, just no room", {150, 150, 2063, 1.5, 0, 2880}, 1011, 148},
      {"NaN", {std::nan(""), 0, 0, 1, 0, 1920}, 0, 48},
  };
  // At scale 1.5, (150 + 1560 + 8) / 1.5 gives 1145. With a width of 2063 the window would end at
  // 2221 + 660 = 2881, one past 2880, so it overlaps: (2213 - 660 - 36) / 1.5 gives 1011. A NaN
  // left edge has to end as 0, since C++ does not define its conversion to an integer.
  for (const auto& c : cases) {
    browser::Place place = sign_in_place(c.frame);
    EXPECT_EQ(place.x, c.x) << c.name;
    EXPECT_EQ(place.y, c.y) << c.name;
  }
}

// The cloud commands (cloud_login and cloud_login_cancel, and the account's) through the command
// table, on virtual time, against the fake.
class CloudSignInTest : public ::testing::Test {
 protected:
  // The environment points cloud calls at the fake and PATH at no programs, and settings, home and
  // data lie under the temporary directory. Window 7 is open before a sign-in begins and stands
  // for the browser window with the sign-in page: it has the same title as the fake's page, and
  // the tests tell by it whether the sign-in closed its window.
  CloudSignInTest() {
    sim.app().states().manage(std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::load(dir.path() / "settings.json", {})));
    platform.desktop = desktop;
    platform.opener = opener;
    platform.system = system;
    platform.secrets = secrets;
    env = env::fixed({{"TOLVENMARCH_TEST_API_CLOUD", fake.origin()},
                      {"HOME", dir.path().string()},
                      {"XDG_DATA_HOME", (dir.path() / "data").string()},
                      {"PATH", "/nonexistent"}});
    auto created = http::Engine::create();
    // EXPECT rather than ASSERT, since a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(created.has_value());
    engine = *created;
    install_cloud_commands(sim.app(), sim.table(), cloud_parts(sim.app(), platform, env, engine));
    desktop->open({.id = 7, .pid = 70, .title = "Đăng nhập Tolvenmarch"});
  }

  // Waits (real time) until the sign-in waits on the clock, then moves the clock on by one wait.
  void next_cycle() {
    // Up to 20,000 sleeps of 1 ms, so at least 20 s before giving up. The timer must be pending
    // first: an advance made too early would leave the later wait still to run. A failed ASSERT
    // here leaves only this helper, and the test goes on.
    for (int i = 0; i < 20000 && clock->pending_timers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(clock->pending_timers(), 1u);
    clock->advance(kPollWait);
  }

  bool sign_in_window_open() { return desktop->window(7).has_value(); }

  // One thread in each pool: a sign-in that held one while it waits would stall every other call.
  std::shared_ptr<runtime::Runtime> runtime =
      std::make_shared<runtime::Runtime>(runtime::Options{.task_threads = 1, .blocking_threads = 1});
  std::shared_ptr<clock::VirtualClock> clock = std::make_shared<clock::VirtualClock>();
  // Takes the runtime and the clock when it is built, so both must be declared before it.
  shell::testing::SimShell sim{shell::AppOptions{.runtime = runtime, .clock = clock}};
  fakes::FakeCloud fake;
  test::TempDir dir;
  platform::Platform platform;
  std::shared_ptr<platform::sim::Desktop> desktop = std::make_shared<platform::sim::Desktop>();
  std::shared_ptr<platform::sim::Opener> opener = std::make_shared<platform::sim::Opener>();
  std::shared_ptr<platform::sim::System> system = std::make_shared<platform::sim::System>();
  std::shared_ptr<platform::sim::Secrets> store = std::make_shared<platform::sim::Secrets>();
  // Built from store, so it must stay declared after it.
  std::shared_ptr<secrets::SecretCache> secrets = std::make_shared<secrets::SecretCache>(store);
  env::Env env;
  std::shared_ptr<http::Engine> engine;
};

TEST_F(CloudSignInTest, DoneAfterTwoPendingPolls) {
  auto id = sim.send("main", "cloud_login", {{"via", nullptr}});
  next_cycle();
  next_cycle();
  // The start and two polls. The fake chooses an answer before it counts the request, so both
  // polls have been told pending by now.
  ASSERT_TRUE(fake.wait_for_requests(3, std::chrono::seconds(20)));
  // A new timer means that the second answer has been handled, so the third poll is the first to
  // see the finished sign-in.
  for (int i = 0; i < 20000 && clock->pending_timers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(fake.finish_sign_in("tok-new", "user@example.com"));
  next_cycle();
  Json reply = sim.reply("main", id);
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["value"], nullptr);
  EXPECT_EQ(secrets->read(kTokenSecret), "tok-new");
  EXPECT_FALSE(sign_in_window_open());
  // A finished sign-in also tells the page that its keys changed and presents the main window.
  auto events = sim.events("main");
  EXPECT_NE(std::find(events.begin(), events.end(), "ai:keys-changed null"), events.end());
  auto operations = sim.window("main").operations();
  EXPECT_NE(std::find(operations.begin(), operations.end(), "present"), operations.end());

  auto starts = fake.requests_to("/v1/login/start");
  ASSERT_EQ(starts.size(), 1u);
  auto device = secrets->read("device-id");
  ASSERT_TRUE(device);
  // Compared as exact text, so the order of the members counts too. The device id is not known
  // beforehand and is read back from the secrets.
  EXPECT_EQ(starts[0].body, R"({"device":")" + *device +
                                R"(","lang":"vi","machine":"5b57cebea6017121c2abb7953c2fdfb414f79739800483109972fb729adbeedd"})");
  EXPECT_EQ(starts[0].header("x-time-zone"), "Asia/Ho_Chi_Minh");
  EXPECT_EQ(starts[0].header("authorization"), std::nullopt);
  auto polls = fake.requests_to("/v1/login/poll");
  ASSERT_EQ(polls.size(), 3u);
  // The fake numbers ids and secrets from one counter: 1 went to the sign-in and 2 to its secret.
  EXPECT_EQ(polls[0].body, R"({"id":"signin-1","secret":"secret-signin-1-2"})");
  EXPECT_EQ(polls[0].header("authorization"), std::nullopt);
  // The loopback fake's page is no https address: it goes to the desktop's handler, not a browser.
  EXPECT_EQ(opener->opened(), std::vector<std::string>{fake.origin() + "/login?id=signin-1"});
}

// A 404 ends the sign-in at the first poll, whereas a 500 is polled again. The window stays open
// here, while a finished or cancelled sign-in closes it. The provider changes only the page:
// /login?id=signin-1 is opened as /auth/google?id=signin-1.
TEST_F(CloudSignInTest, AnExpiredSignInEnds) {
  fake.on("/v1/login/poll", {Reply::json(404, R"({"error":{"message":"gone","type":"not_found"}})")});
  auto id = sim.send("main", "cloud_login", {{"via", "google"}});
  next_cycle();
  Json reply = sim.reply("main", id);
  EXPECT_EQ(reply["error"], "The sign-in expired");
  EXPECT_TRUE(sign_in_window_open());
  EXPECT_EQ(opener->opened(), std::vector<std::string>{fake.origin() + "/auth/google?id=signin-1"});
}

TEST_F(CloudSignInTest, PollsGoOnUntilFifteenMinutesHavePassed) {
  // Neither answer ends the sign-in: the first has a failure status, and the second says done but
  // carries no token. The second one repeats for the later polls.
  fake.on("/v1/login/poll", {Reply::json(500, R"({"status":"failed"})"), Reply::json(200, R"({"status":"done"})")});
  auto id = sim.send("main", "cloud_login", {{"via", nullptr}});
  next_cycle();
  // The next wait must be set before the big jump, or it would begin after it and the times below
  // would shift. With the first second already passed, 1 + 898 = 899.
  for (int i = 0; i < 20000 && clock->pending_timers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  clock->advance(std::chrono::seconds(898));  // the second poll, 899 s after the page opened
  next_cycle();                               // 900 s: not more than the limit, a third poll
  next_cycle();                               // 901 s
  Json reply = sim.reply("main", id);
  EXPECT_EQ(reply["error"], "The sign-in was not finished in 15 minutes");
  EXPECT_GE(fake.requests_to("/v1/login/poll").size(), 3u);
  EXPECT_EQ(secrets->read(kTokenSecret), std::nullopt);
}

TEST_F(CloudSignInTest, ACancelEndsTheSignInAndClosesItsWindow) {
  // With no sign-in running, a cancel still succeeds with null.
  Json idle = sim.call("cloud_login_cancel");
  EXPECT_EQ(idle["value"], nullptr);
  auto id = sim.send("main", "cloud_login", {{"via", nullptr}});
  next_cycle();
  // The cancel has to arrive during a wait on the clock, not during the first poll.
  for (int i = 0; i < 20000 && clock->pending_timers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(sim.call("cloud_login_cancel")["value"], nullptr);
  // The cancelled sign-in still sleeps on its timer and sees the cancel when the clock moves; it
  // then ends without a second poll.
  next_cycle();
  Json reply = sim.reply("main", id);
  EXPECT_EQ(reply["error"], "cancelled");
  EXPECT_FALSE(sign_in_window_open());
  EXPECT_EQ(fake.requests_to("/v1/login/poll").size(), 1u);
}

// The poll in flight ends with the cancel; the sign-in does not wait out its 20 s.
TEST_F(CloudSignInTest, ACancelEndsAHangingPollAtOnce) {
  // The head is sent with status 200 but no body follows, so the poll stays in flight.
  fake.on("/v1/login/poll", {Reply{200, {}, {fakes::Step::hang()}}});
  auto id = sim.send("main", "cloud_login", {{"via", nullptr}});
  next_cycle();
  ASSERT_TRUE(fake.wait_for_requests(2, std::chrono::seconds(20)));  // the start and the hanging poll
  EXPECT_EQ(sim.call("cloud_login_cancel")["value"], nullptr);
  // The clock has not moved since the cancel, so the reply must follow from the cancel alone.
  Json reply = sim.reply("main", id);
  EXPECT_EQ(reply["error"], "cancelled") << reply.dump();
  EXPECT_FALSE(sign_in_window_open());
  EXPECT_EQ(clock->pending_timers(), 0u);
}

TEST_F(CloudSignInTest, ASecondSignInCancelsTheFirst) {
  auto first = sim.send("main", "cloud_login", {{"via", nullptr}});
  for (int i = 0; i < 20000 && clock->pending_timers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto second = sim.send("main", "cloud_login", {{"via", nullptr}});
  // The first sign-in keeps its timer although the second has cancelled it, hence two pending
  // timers.
  for (int i = 0; i < 20000 && clock->pending_timers() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(clock->pending_timers(), 2u);
  // Wakes both: the first ends without polling, the second polls and is told pending.
  clock->advance(kPollWait);
  EXPECT_EQ(sim.reply("main", first)["error"], "cancelled");
  EXPECT_FALSE(sign_in_window_open());
  ASSERT_TRUE(fake.wait_for_requests(3, std::chrono::seconds(20)));  // two starts, the second's poll
  // With no id given, the newest pending sign-in is finished, which is the second.
  ASSERT_TRUE(fake.finish_sign_in("tok-2"));
  next_cycle();
  EXPECT_EQ(sim.reply("main", second)["value"], nullptr);
  EXPECT_EQ(secrets->read(kTokenSecret), "tok-2");
}

TEST_F(CloudSignInTest, WaitingSignInsHoldNoPoolThread) {
  constexpr std::size_t kSignIns = 20;
  std::vector<std::uint64_t> ids;
  // Each new sign-in cancels the one before, but a cancelled one sleeps on until the clock moves,
  // so after i rounds there are i timers. The request count is i as well, because only starts have
  // been sent.
  for (std::size_t i = 1; i <= kSignIns; ++i) {
    ids.push_back(sim.send("main", "cloud_login", {{"via", nullptr}}));
    ASSERT_TRUE(fake.wait_for_requests(i, std::chrono::seconds(20)));
    for (int wait = 0; wait < 20000 && clock->pending_timers() < i; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(clock->pending_timers(), i);
  }
  // Every sign-in waits on the clock: both single-thread pools still take new work.
  std::promise<void> task_ran, blocking_ran;
  runtime->spawn([&] { task_ran.set_value(); });
  runtime->spawn_blocking([&] { blocking_ran.set_value(); });
  EXPECT_EQ(task_ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(blocking_ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

  // Cancels the last one; the nineteen before it were cancelled by their successors. One advance
  // then wakes all twenty, and none of them polls.
  EXPECT_EQ(sim.call("cloud_login_cancel")["value"], nullptr);
  clock->advance(kPollWait);
  for (auto id : ids) EXPECT_EQ(sim.reply("main", id)["error"], "cancelled");
  EXPECT_TRUE(fake.requests_to("/v1/login/poll").empty());
}

TEST_F(CloudSignInTest, AnUnsafeAddressIsNeverOpened) {
  // The address is checked before the page is opened and before a wait begins, so the command
  // fails without the clock being moved.
  fake.on("/v1/login/start", {Reply::json(200, R"({"url":"file:///etc/passwd","id":"1","secret":"s"})")});
  Json reply = sim.call("cloud_login", {{"via", nullptr}});
  EXPECT_EQ(reply["error"], "Không mở được (not an https address)");
  EXPECT_TRUE(opener->opened().empty());
  EXPECT_TRUE(opener->launched().empty());
  EXPECT_EQ(clock->pending_timers(), 0u);
  EXPECT_TRUE(fake.requests_to("/v1/login/poll").empty());
}

TEST_F(CloudSignInTest, AStartAnsweredWithAFailureStatus) {
  // A failure status on the start ends the command at once, where a poll answered with 500 is
  // tried again.
  fake.on("/v1/login/start", {Reply::json(404, "{}")});
  Json reply = sim.call("cloud_login", {{"via", nullptr}});
  EXPECT_EQ(reply["error"], "Could not reach Tolvenmarch: HTTP status 404 for " + fake.origin() + "/v1/login/start");
}

TEST_F(CloudSignInTest, AStartAnswerPastTheCapNamesItsCause) {
  // The pad alone is kAnswerMaxBytes long, so the JSON around it takes the body over the cap. The
  // needed members are all there, which leaves the length as the only cause.
  fake.on("/v1/login/start", {Reply::json(200, R"({"url":"u","id":"1","secret":"s","pad":")" + std::string(kAnswerMaxBytes, 'x') + R"("})")});
  Json reply = sim.call("cloud_login", {{"via", nullptr}});
  EXPECT_EQ(reply["error"], "error decoding response body: the answer is too long for url (" + fake.origin() + "/v1/login/start)");
}

// Answers nested far past the reader's depth limit (under the answer cap), to every command that
// reads one, reach the page as a clear error, or as one more poll for the sign-in; the program goes
// on and the next command works.
TEST_F(CloudSignInTest, DeeplyNestedAnswersAreErrorsNotCrashes) {
  struct Case {
    const char* name;
    std::string deep;
    int column;  // where the reader stops: at the 128th level
  };
  // An array level is one character, so the 128th bracket is at column 128. An object level takes
  // five characters, so 127 full levels come first and the next brace is at 127 * 5 + 1 = 636.
  const Case cases[] = {
      {"arrays 50,000 deep", testing::nested_arrays(50'000), 128},
      {"arrays 500,000 deep", testing::nested_arrays(500'000), 128},
      {"objects 100,000 deep", testing::nested_objects(100'000), 127 * 5 + 1},
  };
  fake.add_token("tok-1", "an@example.com");
  for (const auto& [name, deep, column] : cases) {
    SCOPED_TRACE(name);
    const std::string depth_error = "error decoding response body: recursion limit exceeded at line 1 column " + std::to_string(column);
    ASSERT_TRUE(secrets->write(kTokenSecret, "tok-1"));
    // A new script replaces the earlier one for the same prefix, so each round begins with its own
    // deep answer.
    fake.on("/v1/me", {Reply::json(200, deep)});
    fake.on("/v1/plan", {Reply::json(200, deep)});
    EXPECT_EQ(sim.call("cloud_me")["error"], depth_error);
    EXPECT_EQ(sim.call("cloud_plan")["error"], depth_error);
    // An unreadable answer is no refusal of the token, so the saved one must stay.
    EXPECT_EQ(secrets->read(kTokenSecret), "tok-1");

    fake.on("/v1/login/start", {Reply::json(200, deep)});
    EXPECT_EQ(sim.call("cloud_login", {{"via", nullptr}})["error"], depth_error);

    // A deep poll answer is one that is not JSON: the sign-in polls again and finishes.
    fake.on("/v1/login/start", {Reply::json(200, R"({"url":")" + fake.origin() + R"(/login?id=d","id":"d","secret":"s"})")});
    fake.on("/v1/login/poll", {Reply::json(200, deep), Reply::json(200, R"({"status":"done","token":"tok-1"})")});
    auto id = sim.send("main", "cloud_login", {{"via", nullptr}});
    // The fake keeps the requests of earlier rounds, so the test compares with a count taken now,
    // before the clock moves and the first poll of this round can go out.
    std::size_t polls = fake.requests_to("/v1/login/poll").size();
    next_cycle();  // the deep answer
    next_cycle();  // "done"
    Json reply = sim.reply("main", id);
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(fake.requests_to("/v1/login/poll").size(), polls + 2);
  }
  // The answers the page reads still come through whole.
  fake.on("/v1/me", {Reply::json(200, R"({"email":"an@example.com","text":{"remaining":3}})")});
  EXPECT_EQ(sim.call("cloud_me")["value"]["text"]["remaining"], 3);
}

}  // namespace
}  // namespace tolvenmarch::cloud
