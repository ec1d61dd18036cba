// Deferred answers, the runtime's pools and quitting.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "shell/sim_shell.h"

namespace tolvenmarch::shell {
namespace {

using namespace std::chrono_literals;
using testing::SimShell;

// A gate that long bodies wait on until the test opens it.
struct Gate {
  // Guards both opened and waiting, which the bodies' threads and the test's thread share.
  std::mutex mutex;
  // Carries two signals, a body's arrival and the opening. Waiters with different conditions share
  // it, so notify_all is needed: notify_one could wake one whose condition is still false.
  std::condition_variable opened_cv;
  bool opened = false;
  // Counts arrivals and never goes down, so it still includes bodies that have already passed the
  // gate.
  int waiting = 0;
  void wait() {
    std::unique_lock lock(mutex);
    ++waiting;
    opened_cv.notify_all();
    opened_cv.wait(lock, [&] { return opened; });
  }
  void open() {
    std::lock_guard lock(mutex);
    opened = true;
    opened_cv.notify_all();
  }
  // Returns false if fewer than count bodies have arrived after ten seconds, which lets a test
  // fail rather than hang.
  bool wait_for_waiting(int count) {
    std::unique_lock lock(mutex);
    return opened_cv.wait_for(lock, 10s, [&] { return waiting >= count; });
  }
};

TEST(DeferredAnswers, ABodyAnswersLaterFromAnotherThreadExactlyOnce) {
  SimShell shell;
  // Holds a copy of the reply beyond the body's return. Without it the last copy would go with the
  // body and the call would be rejected as unanswered.
  std::shared_ptr<std::optional<Deferred>> kept = std::make_shared<std::optional<Deferred>>();
  shell.table().set_deferred_body("ai_test", [kept](CommandContext&, const Args& args, Deferred reply) {
    EXPECT_EQ(args.text(0), "claude");
    *kept = reply;
  });
  auto id = shell.send("popup", "ai_test", {{"provider", "claude"}});
  for (int i = 0; i < 2000 && !kept->has_value(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(kept->has_value());
  shell.loop().pump();
  EXPECT_TRUE(shell.messages("popup").empty());  // not answered yet
  std::thread([kept] {
    // The first answer wins and returns true; the reject after it returns false and must send
    // nothing.
    EXPECT_TRUE((*kept)->resolve("ok"));
    EXPECT_FALSE((*kept)->reject("late"));
  }).join();
  EXPECT_EQ(shell.reply("popup", id)["value"], "ok");
  // Releasing a reply that was already answered must not add the rejection a dropped one gets, so
  // the message count stays at one.
  kept->reset();
  shell.loop().pump();
  EXPECT_EQ(shell.messages("popup").size(), 1u);
}

TEST(DeferredAnswers, ADroppedReplyRejectsTheCall) {
  SimShell shell;
  // The body returns at once and its Deferred goes unanswered; that release alone produces the
  // rejection, which names the command.
  shell.table().set_deferred_body("popup_hide", [](CommandContext&, const Args&, Deferred) {});
  EXPECT_EQ(shell.call("popup_hide")["error"], "command popup_hide ended without an answer");
}

TEST(DeferredAnswers, LongTaskBodiesDoNotDelayOtherTaskCommands) {
  SimShell shell;
  auto gate = std::make_shared<Gate>();
  // Eight bodies that wait (as a stream or a sign-in does) …
  shell.table().set_body("account_login_code", [gate](CommandContext&, const Args&) -> Result<WireJson> {
    gate->wait();
    return WireJson();
  });
  // … and eight that keep their reply until the wait is over.
  shell.table().set_deferred_body("translate", [gate](CommandContext& c, const Args&, Deferred reply) {
    // The body itself returns straight away. The copy of reply in the posted job keeps the call
    // open until the gate lets that job answer.
    c.app.spawn_blocking([gate, reply] {
      gate->wait();
      reply.resolve("done");
    });
  });
  shell.table().set_body("settings_set", [](CommandContext&, const Args&) -> Result<WireJson> { return WireJson(true); });
  std::vector<std::uint64_t> long_calls;
  for (int i = 0; i < 8; ++i) {
    long_calls.push_back(shell.send("main", "account_login_code", {{"code", "x"}}));
    long_calls.push_back(shell.send("popup", "translate",
                                    Json::parse(R"({"requestId":1,"request":{"direction":"ja_vi","text":"a","keigo":"polite"},"onEvent":{"channel":1}})")));
  }
  // Eight bodies of each kind make 16. Passing this means all of them are blocked at the same
  // moment, so the settings_set call below is answered while none has finished.
  ASSERT_TRUE(gate->wait_for_waiting(16));
  EXPECT_EQ(shell.call("settings_set", {{"value", Json::object()}}, "quickbar")["value"], true);
  gate->open();
  for (std::size_t i = 0; i < long_calls.size(); ++i) {
    // The calls were stored alternately, main first, so even indexes belong to main and odd ones
    // to popup.
    EXPECT_EQ(shell.reply(i % 2 ? "popup" : "main", long_calls[i])["ok"], true);
  }
}

TEST(DeferredAnswers, QuittingWaitsForAStuckBodyOnlyForTheBound) {
  // Shared with the body, which is still waiting on the gate after the shell's end.
  auto gate = std::make_shared<Gate>();
  AppOptions options;
  options.quit_bound = 200ms;
  auto shell = std::make_unique<SimShell>(std::move(options));
  shell->table().set_body("update_check", [gate](CommandContext&, const Args&) -> Result<WireJson> {
    gate->wait();
    return WireJson();
  });
  shell->send("main", "update_check");
  // The quit must find the body already running; otherwise there would be nothing stuck to wait
  // for.
  ASSERT_TRUE(gate->wait_for_waiting(1));
  // Should the quit wait for the body itself, only this watchdog would end it: the quit must come
  // back while the body is still stuck.
  std::atomic<bool> quit_returned{false};
  std::thread watchdog([&] {
    // Gives up after 6000 sleeps of 10 ms, about a minute, and then opens the gate so that an
    // unbounded quit fails the test instead of hanging it.
    for (int i = 0; i < 6000 && !quit_returned; ++i) std::this_thread::sleep_for(10ms);
    gate->open();
  });
  const auto started = std::chrono::steady_clock::now();
  shell->destroy();
  const auto took = std::chrono::steady_clock::now() - started;
  bool body_still_stuck = false;
  {
    // Read before quit_returned is set, since setting it lets the watchdog open the gate and would
    // spoil the answer.
    std::lock_guard lock(gate->mutex);
    body_still_stuck = !gate->opened;
  }
  quit_returned = true;
  EXPECT_TRUE(body_still_stuck) << "the quit waited for the stuck body";
  // The lower limit shows that the quit gave the body the whole bound before leaving it behind.
  EXPECT_GE(took, 200ms);
  // The body ends later; its answer goes nowhere and nothing breaks.
  watchdog.join();
  std::this_thread::sleep_for(50ms);
}

}  // namespace
}  // namespace tolvenmarch::shell
