/*
 * Runs the real Sender against a fake cloud service and checks what is uploaded, when, and what
 * stays in the file afterwards. Waiting is driven by the harness's virtual clock, while requests
 * and blocking jobs run in real time on other threads, so the tests move the clock and then poll
 * until the cycle has ended. Usage state is recorded through the harness, taken by the sender, and
 * read back from disk. The last two tests need no sender: they check the body text and the
 * bookkeeping of an upload in flight directly.
 */
#include "telemetry/sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "cloud/cloud_request.h"
#include "fakes/fake_cloud.h"
#include "platform/sim/secrets.h"
#include "settings/secrets.h"
#include "telemetry/recorder.h"
#include "usage_harness.h"
#include "util/log.h"

namespace tolvenmarch::telemetry {
namespace {

using namespace std::chrono_literals;
using fakes::Reply;

// Queues `count` error events, 50 a day, each with its number (after `prefix`) as its code.
void queue_errors(testing::UsageHarness& h, int count, const std::string& prefix) {
  // Usage refuses errors past kErrorsPerDay, so the clock moves a day on before each further group
  // of 50. For 250 events that happens four times, at 50, 100, 150 and 200. Days with nothing but
  // errors add no day event, so the queue holds exactly these errors.
  for (int i = 0; i < count; ++i) {
    if (i > 0 && i % kErrorsPerDay == 0) h.clock->advance(24h);
    ASSERT_TRUE(h.usage->record_error(Stage::other, UsageError{"failed", prefix + std::to_string(i)}, std::nullopt));
  }
}

// Polls in real time, up to 1000 times 10 ms, about ten seconds, because the virtual clock says
// nothing about the progress of other threads. The last call catches a condition that became true
// during the final sleep.
template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = http::Engine::create();
    ASSERT_TRUE(created);
    engine = *created;
  }
  void TearDown() override {
    // join waits for the jobs already posted, so none of them is still running when the fixture's
    // members are destroyed.
    engine.reset();
    pool.join();
  }

  // An empty url stands for the fake service's upload address.
  std::shared_ptr<Sender> start(std::string url = "") {
    SenderParts parts;
    parts.usage = h.usage;
    parts.clock = h.clock;
    parts.upload_url = url.empty() ? fake.origin() + "/v1/telemetry" : url;
    parts.app_version = "0.9.0";
    parts.channel = "stable";
    parts.os = "6.1.0";
    parts.engine = engine;
    parts.secrets = secrets;
    // Read anew at each call, so a test can switch sending on or off through the atomic flag.
    parts.enabled = [this] { return on.load(); };
    parts.run_blocking = [this](std::function<void()> job) { boost::asio::post(pool, std::move(job)); };
    auto sender = std::make_shared<Sender>(std::move(parts));
    sender->start();
    return sender;
  }

  // Moves the clock to the next cycle and waits until that cycle has ended (its next wait is set).
  void next_cycle(clock::Duration step) {
    // One pending timer means the sender is waiting between cycles. Without this check, the wait
    // below could be met by a timer that has nothing to do with the cycle just started. A failed
    // ASSERT here leaves only this helper, and the calling test goes on.
    ASSERT_EQ(h.clock->pending_timers(), 1u);
    h.clock->advance(step);
    ASSERT_TRUE(eventually([&] { return h.clock->pending_timers() == 1; }));
  }

  std::vector<nlohmann::json> bodies() {
    std::vector<nlohmann::json> out;
    for (const auto& request : fake.requests_to("/v1/telemetry/events")) out.push_back(nlohmann::json::parse(request.body));
    return out;
  }

  static std::vector<std::string> types(const nlohmann::json& body) {
    std::vector<std::string> out;
    for (const auto& event : body["events"]) out.push_back(event["type"]);
    return out;
  }

  testing::UsageHarness h;
  fakes::FakeCloud fake;
  boost::asio::thread_pool pool{2};
  std::shared_ptr<http::Engine> engine;
  std::shared_ptr<secrets::SecretCache> secrets =
      std::make_shared<secrets::SecretCache>(std::make_shared<platform::sim::Secrets>());
  std::atomic<bool> on{true};
};

TEST_F(UploadTest, TheFirstRunAnnouncesTheInstallationThenSendsOnlyWhatIsDue) {
  // The step goes into the queue, while the action only changes today's counters. The upload
  // therefore has to gather from both, with the install event first and the unfinished day last.
  h.usage->onboarding("connect", std::nullopt);
  h.usage->count_action(UsageAction::translation);
  auto sender = start();
  next_cycle(kFirstDelay);
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(types(sent[0]), (std::vector<std::string>{"install", "onboarding", "active_day"}));
  EXPECT_EQ(sent[0]["app"], "0.9.0");
  EXPECT_EQ(sent[0]["channel"], "stable");
  EXPECT_EQ(sent[0]["os"], "6.1.0");
  EXPECT_EQ(sent[0]["installId"], h.usage->install_id());
  // The raw text is checked because parsing sorts the members again and would hide the order in
  // which they were sent.
  std::string raw = fake.requests_to("/v1/telemetry/events")[0].body;
  EXPECT_TRUE(raw.starts_with(R"({"app":)")) << raw;
  EXPECT_EQ(fake.requests_to("/v1/telemetry/events")[0].header("content-type"), "application/json");
  Saved saved = h.on_disk();
  EXPECT_TRUE(saved.install_sent);
  EXPECT_TRUE(saved.queue.empty());
  EXPECT_FALSE(saved.day.unsent);

  next_cycle(kCycleInterval);
  EXPECT_EQ(bodies().size(), 1u);  // nothing due: no request
  // One more action makes the same day due again, so it is sent a second time with its new counts.
  h.usage->count_action(UsageAction::copy);
  next_cycle(kCycleInterval);
  ASSERT_EQ(bodies().size(), 2u);
  EXPECT_EQ(types(bodies()[1]), (std::vector<std::string>{"active_day"}));
  EXPECT_EQ(bodies()[1]["events"][0]["copies"], 1);
}

TEST_F(UploadTest, AFullQueueGoesOutInBatches) {
  queue_errors(h, 250, "");
  auto sender = start();
  next_cycle(kFirstDelay);
  next_cycle(kCycleInterval);
  next_cycle(kCycleInterval);
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 3u);
  // The install event takes one place, so the first batch holds errors 0 to 97. The second holds
  // 98 to 196 and the third 197 to 249: 98 + 99 + 53 = 250.
  EXPECT_EQ(sent[0]["events"].size(), 99u);
  EXPECT_EQ(sent[0]["events"][0]["type"], "install");
  EXPECT_EQ(sent[0]["events"][1]["code"], "0");
  EXPECT_EQ(sent[1]["events"].size(), 99u);
  EXPECT_EQ(sent[1]["events"][0]["code"], "98");
  EXPECT_EQ(sent[2]["events"].size(), 53u);
  EXPECT_EQ(sent[2]["events"][52]["code"], "249");
  EXPECT_TRUE(h.on_disk().queue.empty());
}

TEST_F(UploadTest, A500KeepsEverythingAndA400DropsIt) {
  log::Capture capture;
  h.usage->onboarding("ready", "claude");
  // The replies are used in order: the first cycle gets the 500, the second the 400. A server
  // error leaves everything for another try, whereas a refusal ends the matter, so the events are
  // dropped and the installation counts as announced.
  fake.on("/v1/telemetry/events", {Reply::json(500, "{}"), Reply::json(400, "{}")});
  auto sender = start();
  next_cycle(kFirstDelay);
  EXPECT_EQ(h.on_disk().queue.size(), 1u);
  EXPECT_FALSE(h.on_disk().install_sent);
  EXPECT_TRUE(capture.contains("info tolvenmarch_lib::telemetry: usage numbers not sent: HTTP 500"));
  next_cycle(kCycleInterval);
  ASSERT_EQ(bodies().size(), 2u);
  EXPECT_EQ(types(bodies()[1]), (std::vector<std::string>{"install", "onboarding"}));
  // The retry sends the stored event as it was, including its original time.
  EXPECT_EQ(bodies()[1]["events"][1], bodies()[0]["events"][1]);
  EXPECT_TRUE(h.on_disk().queue.empty());
  EXPECT_TRUE(h.on_disk().install_sent);
  EXPECT_TRUE(capture.contains("warning tolvenmarch_lib::telemetry: the usage numbers were refused by the server"));
}

TEST_F(UploadTest, AnAnswerPastTheCapIsNoAnswer) {
  log::Capture capture;
  h.usage->onboarding("ready", "claude");
  // The status is 200, but the body is over twice the limit. The upload then counts as not
  // accepted, and the queue is kept as after a failed request.
  fake.on("/v1/telemetry/events", {Reply::json(200, "\"" + std::string(2 * kUploadAnswerMaxBytes, 'x') + "\"")});
  auto sender = start();
  next_cycle(kFirstDelay);
  EXPECT_EQ(h.on_disk().queue.size(), 1u);
  EXPECT_FALSE(h.on_disk().install_sent);
  bool logged = false;
  for (const auto& line : capture.lines())
    logged = logged || (line.starts_with("info tolvenmarch_lib::telemetry: usage numbers not sent: ") &&
                        line.find("too long") != std::string::npos);
  EXPECT_TRUE(logged) << ::testing::PrintToString(capture.lines());
}

TEST_F(UploadTest, OffEmptiesTheQueueAndTheDayAndSendsNothing) {
  h.usage->onboarding("ready", "claude");
  h.usage->count_action(UsageAction::copy);
  on = false;
  auto sender = start();
  next_cycle(kFirstDelay);
  EXPECT_TRUE(bodies().empty());
  Saved saved = h.on_disk();
  EXPECT_TRUE(saved.queue.empty());
  EXPECT_EQ(saved.day, Day{});
  // The finished steps outlive the switch, so a step done earlier is still known as done.
  EXPECT_EQ(saved.steps, (std::set<std::string>{"ready"}));
}

TEST_F(UploadTest, AnErrorIsSentFiveSecondsLater) {
  auto sender = start();
  next_cycle(kFirstDelay);  // the install event
  ASSERT_EQ(bodies().size(), 1u);
  // The recorder calls wake after queuing an error, which is what shortens the sender's wait. The
  // lambda holds its own reference to the sender.
  Recorder recorder(h.usage, [] { return true; }, [sender] { sender->wake(); });
  recorder.record_error(Stage::translate, UsageError{"network", "down"});
  // The 15-minute wait has ended; the short delay is the only timer left.
  ASSERT_EQ(h.clock->pending_timers(), 1u);
  h.clock->advance(4s);
  EXPECT_EQ(bodies().size(), 1u);
  next_cycle(1s);
  ASSERT_EQ(bodies().size(), 2u);
  EXPECT_EQ(types(bodies()[1]), (std::vector<std::string>{"error"}));
}

TEST_F(UploadTest, AnErrorDuringACycleEndsTheNextWaitAtOnce) {
  h.usage->onboarding("ready", "claude");
  auto sender = start();
  sender->wake();  // nobody waits yet: remembered once
  sender->wake();
  next_cycle(kFirstDelay);
  // The wake-ups came before this wait began, so it is the short one and not kCycleInterval. Two
  // calls to wake still shorten only one wait.
  next_cycle(kAfterWakeUp);
  EXPECT_EQ(bodies().size(), 1u);  // nothing new was due
  // The remembered wake-up is used up: the next wait is the long one again.
  h.clock->advance(kAfterWakeUp);
  EXPECT_EQ(h.clock->pending_timers(), 1u);
}

TEST_F(UploadTest, TheAccountHeaderFollowsTheSignIn) {
  ASSERT_TRUE(secrets->write(cloud::kTokenSecret, "tok-1"));
  // The 401 leaves the install event unsent, which gives the second cycle something to send after
  // the token is gone.
  fake.on("/v1/telemetry/events", {Reply::json(401, "{}"), Reply::json(200, "{}")});
  auto sender = start();
  next_cycle(kFirstDelay);
  EXPECT_EQ(secrets->read(cloud::kTokenSecret), "tok-1");  // a refusal here deletes no token
  ASSERT_TRUE(secrets->remove(cloud::kTokenSecret));
  next_cycle(kCycleInterval);
  auto requests = fake.requests_to("/v1/telemetry/events");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
  EXPECT_EQ(requests[1].header("x-time-zone"), std::nullopt);
}

TEST_F(UploadTest, AnUnreachableServiceKeepsEverything) {
  log::Capture capture;
  // Nothing is expected to listen on port 1, so the connection itself fails and no HTTP status is
  // involved.
  auto sender = start("http://127.0.0.1:1/v1/telemetry");
  next_cycle(kFirstDelay);
  bool logged = false;
  for (const auto& line : capture.lines())
    logged = logged || line.starts_with("info tolvenmarch_lib::telemetry: usage numbers not sent: ");
  EXPECT_TRUE(logged) << ::testing::PrintToString(capture.lines());
  EXPECT_FALSE(h.on_disk().install_sent);
}

// The request holds no lock: while the service keeps the upload open, the recorders and the install
// id answer and their changes are saved.
TEST_F(UploadTest, RecordersWorkWhileAnUploadIsOpen) {
  fake.on("/v1/telemetry/events", {Reply{200, {}, {fakes::Step::hang()}}});
  auto sender = start();
  // next_cycle cannot be used here: it waits for the cycle to end, and this one stays open on the
  // hanging answer.
  h.clock->advance(kFirstDelay);
  ASSERT_TRUE(fake.wait_for_requests(1, 10s));
  h.usage->count_action(UsageAction::copy);
  EXPECT_EQ(h.usage->install_id(), h.usage->snapshot().install_id);
  EXPECT_EQ(h.on_disk().day.copies, 1u);
  EXPECT_FALSE(h.on_disk().install_sent);
}

TEST(UploadBody, MembersInByteOrder) {
  Upload upload;
  upload.install_id = "id";
  // The keys are added with "type" first, but nlohmann::json keeps object members sorted, so "at"
  // comes out ahead of it.
  upload.events.push_back({{"type", "install"}, {"at", "t"}});
  EXPECT_EQ(upload_body(upload, "0.9.0", "staging", "6.1").dump(),
            R"({"app":"0.9.0","channel":"staging","events":[{"at":"t","type":"install"}],"installId":"id","os":"6.1"})");
}

// Events the queue bound drops while an upload is out were at its front: the accepted upload then
// removes only the taken events that are still waiting, and never newer ones.
TEST(UploadInFlight, DroppedEventsAreNotCountedTwice) {
  testing::UsageHarness h;
  queue_errors(h, 300, "old ");
  h.clock->advance(24h);  // a new day for more errors
  auto upload = h.usage->begin_upload();
  ASSERT_TRUE(upload);
  // The upload takes "old 0" to "old 97". The 40 new errors then push out "old 0" to "old 39", so
  // acceptance may remove only the 58 taken events left at the front. Removing 98 would also lose
  // "old 98" to "old 137", which were never sent.
  EXPECT_EQ(upload->taken, 98u);
  queue_errors(h, 40, "new ");
  h.usage->upload_accepted(*upload);
  auto queue = h.usage->snapshot().queue;
  ASSERT_EQ(queue.size(), 242u);  // 300 − 40 dropped − (98 − 40) sent and still waiting; the 40 new stay
  EXPECT_EQ(queue.front()["code"], "old 98");
  EXPECT_EQ(queue.back()["code"], "new 39");
  std::size_t fresh = 0;
  for (const auto& event : queue) fresh += event["code"].get<std::string>().starts_with("new");
  EXPECT_EQ(fresh, 40u);
}

}  // namespace
}  // namespace tolvenmarch::telemetry
