// The attempt life every back end shares: one final event, `finished` once with the sink dropped,
// nothing after the end, handlers of an older generation dropped, timers on the strand and stopped at
// the finish, the cancel signal ending the attempt; and the answer's tally.
#include "provider/attempt_run.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <future>

#include "support/event_log.h"

namespace tolvenmarch::provider {
namespace {

using namespace std::chrono_literals;
using records::AiErrorKind;
using testing::EventLog;

// A protocol made of steps a test calls from outside, each run on the attempt's strand.
class Steps final : public AttemptRun {
 public:
  using AttemptRun::AttemptRun;

  // Wraps `fn` in a callable bound to the generation current when step() is called, not when the
  // result is called. Calling the result queues `fn` on the strand, and it may be called more than
  // once.
  std::function<void()> step(std::function<void(Steps&)> fn) {
    return posted([this, fn = std::move(fn)] { fn(*this); });
  }
  using AttemptRun::after;
  using AttemptRun::answer;
  using AttemptRun::fail;
  using AttemptRun::new_generation;
  using AttemptRun::now;
  using AttemptRun::send;
  using AttemptRun::succeed;

  // Atomic because stop() counts on a pool thread while the test reads it from its own.
  std::atomic<int> stops{0};

 private:
  // Gives launch() an event to wait for, so a test begins with an attempt that has certainly
  // started.
  void start() override { send(records::StartedEvent{false}); }
  void stop() override { ++stops; }
};

class AttemptRunTest : public ::testing::Test {
 protected:
  // Joins before the members are destroyed, so no handler still runs on a pool thread while the
  // log and the clock go away.
  ~AttemptRunTest() override { pool.join(); }

  std::shared_ptr<Steps> launch() {
    Attempt attempt;
    attempt.route = Route{Route::CodexCli{"m"}};
    attempt.request = std::make_shared<prompt::PromptInput>();
    // The sink holds `sink_alive`: a test sees when the attempt lets the sink go.
    attempt.sink = [log = log, alive = sink_alive](records::StreamEvent e) {
      (void)alive;
      log->add(std::move(e));
    };
    attempt.finished = [log = log] { log->finish(); };
    auto [sender, receiver] = make_cancel_signal();
    cancel = std::move(sender);
    attempt.cancel = std::move(receiver);
    // The caller keeps this pointer, so a sink seen to be released was dropped by the finish and
    // not by the destruction of the attempt.
    auto run = std::make_shared<Steps>(pool.get_executor(), clock, std::move(attempt));
    AttemptRun::launch(run);
    EXPECT_TRUE(log->wait_events(1)) << "the start's event";
    return run;
  }

  // Runs `fn` on the attempt's strand and waits until it has run.
  void on(Steps& run, std::function<void(Steps&)> fn) {
    // Shared because std::function needs a copyable callable and a promise can only be moved. It
    // also stays valid if the step runs after the wait below has given up.
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    run.step([fn = std::move(fn), ran](Steps& s) {
      fn(s);
      ran->set_value();
    })();
    // A step posted to an ended attempt is dropped, so calling on() after the end would wait the
    // full ten seconds and fail.
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "the step never ran on the strand";
  }

  boost::asio::thread_pool pool{2};
  std::shared_ptr<clock::VirtualClock> clock = std::make_shared<clock::VirtualClock>();
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  std::shared_ptr<int> sink_alive = std::make_shared<int>(0);
  CancelSender cancel;
};

TEST_F(AttemptRunTest, OneFinalEventThenTheSinkIsDroppedAndFinishedCalledOnce) {
  auto run = launch();
  std::weak_ptr<int> sink_hold = sink_alive;
  // The fixture lets go of its own share, which leaves the sink as the only owner.
  sink_alive.reset();
  // All four calls are made in one step, so the extra ones are not held back by the dropping of
  // late handlers: fail, send and succeed must themselves do nothing after the end.
  on(*run, [](Steps& s) {
    s.fail({AiErrorKind::cli, "first"});
    s.fail({AiErrorKind::network, "second"});
    s.send(records::ThinkingEvent{});
    s.succeed(records::DoneEvent{});
  });
  EXPECT_EQ(log->types(), "started error");
  EXPECT_EQ(log->last<records::ErrorEvent>().message, "first");
  EXPECT_EQ(log->finished_count(), 1);
  EXPECT_EQ(run->stops.load(), 1);
  EXPECT_TRUE(sink_hold.expired()) << "the sink outlived the attempt";
}

TEST_F(AttemptRunTest, HandlersAfterTheEndOrFromAnOlderGenerationAreDropped) {
  auto run = launch();
  // Made in the first generation but called only after the second has begun, so its thinking event
  // must not show up.
  auto older = run->step([](Steps& s) { s.send(records::ThinkingEvent{}); });
  on(*run, [](Steps& s) { s.new_generation(); });
  older();
  auto current = run->step([](Steps& s) { s.send(records::DeltaEvent{}); });
  current();
  on(*run, [](Steps& s) { s.fail({AiErrorKind::cli, "x"}); });
  // The same callable that delivered the delta is called again after the error, and now nothing
  // may come through.
  current();
  pool.join();  // every call made above has had its turn
  EXPECT_EQ(log->types(), "started delta error");
}

TEST_F(AttemptRunTest, TimersRunOnTheStrandInTheirGenerationAndStopAtTheFinish) {
  auto run = launch();
  on(*run, [](Steps& s) {
    // The three delays separate three rules. The 100 ms timer comes due but belongs to the old
    // generation, the 200 ms one ends the attempt, and the 300 ms one is still waiting then and
    // has to be cancelled.
    s.after(100ms, [&s] { s.send(records::ThinkingEvent{}); });
    s.new_generation();
    s.after(200ms, [&s] { s.fail({AiErrorKind::timeout, "late"}); });
    s.after(300ms, [&s] { s.send(records::DeltaEvent{}); });
  });
  clock->advance(250ms);
  // Advancing the clock only makes the timers due; their handlers run on the pool, so the test has
  // to wait for the finish.
  ASSERT_TRUE(log->wait_finished());
  EXPECT_EQ(log->types(), "started error");
  EXPECT_EQ(clock->pending_timers(), 0u) << "the finish leaves a timer waiting";
}

TEST_F(AttemptRunTest, TheCancelSignalEndsTheAttemptWhateverItsGeneration) {
  auto run = launch();
  // The attempt was launched in an earlier generation, so a cancel handler tied to that one would
  // be dropped here.
  on(*run, [](Steps& s) { s.new_generation(); });
  cancel.fire();
  ASSERT_TRUE(log->wait_finished());
  EXPECT_EQ(log->types(), "started error");
  EXPECT_EQ(log->last<records::ErrorEvent>(),
            (records::ErrorEvent{AiErrorKind::cancelled, "cancelled", std::nullopt}));
}

// Times are passed in as instants counted from t0, so the tally needs no clock and no waiting.
TEST(AnswerTally, TalliesTheAnswerOfTheCurrentTry) {
  clock::Instant t0{};
  struct Case {
    const char* name;
    bool after_text_too;
    std::vector<std::pair<char, int>> steps;  // 't' text at ms, 'r' reasoning, 'x' reset
    std::string thinking_events;               // one letter per 'r': y sent, n not
    // Counts from begin() to the first text, not to the first reasoning: reasoning at 1 and 2 with
    // text at 7 gives 7.
    std::optional<std::uint64_t> first_token_ms;
    bool thought;
    std::string text;
  };
  // In the new-try row, text at 3 makes the reasoning at 4 silent ("n"). The reset forgets both,
  // so reasoning at 6 is announced ("y") and the text at 8 gives the first token time.
  const std::vector<Case> cases = {
      {"text only", false, {{'t', 5}, {'t', 9}}, "", 5, false, "ab"},
      {"thinking before text", false, {{'r', 1}, {'r', 2}, {'t', 7}}, "yn", 7, true, "a"},
      {"thinking after text is not announced", false, {{'t', 3}, {'r', 4}}, "n", 3, true, "a"},
      {"thinking after text, announced when asked", true, {{'t', 3}, {'r', 4}, {'r', 5}}, "yn", 3, true, "a"},
      {"a new try forgets the old one", false, {{'t', 3}, {'r', 4}, {'x', 0}, {'r', 6}, {'t', 8}}, "ny", 8, true, "b"},
      {"nothing", false, {}, "", std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    AnswerTally tally;
    tally.begin(t0);
    std::string announced;
    // The letter runs on across a reset, so a text of "b" proves that the "a" of the old try is
    // gone.
    char next = 'a';
    for (auto [what, ms] : c.steps) {
      if (what == 't') tally.add(std::string(1, next++), t0 + std::chrono::milliseconds(ms));
      // True only for the first reasoning worth announcing in a try: repeats give false, and so
      // does reasoning after text unless after_text_too is set.
      if (what == 'r') announced += tally.thinking(c.after_text_too) ? 'y' : 'n';
      if (what == 'x') tally.reset();
    }
    tally.set_tokens({1, 2, 3});
    // The total is 10 even in the row with a reset, so a new try keeps the start time given to
    // begin().
    auto done = tally.done(t0 + 10ms, true, "m", "openai");
    EXPECT_EQ(announced, c.thinking_events) << c.name;
    EXPECT_EQ(tally.text(), c.text) << c.name;
    EXPECT_EQ(done.timing.first_token_ms, c.first_token_ms) << c.name;
    EXPECT_EQ(done.timing.thought, c.thought) << c.name;
    EXPECT_EQ(done.timing.total_ms, 10u) << c.name;
    EXPECT_EQ(done.timing.tokens, (records::Tokens{1, 2, 3})) << c.name;
    EXPECT_EQ(done.timing.provider, "openai") << c.name;
    // No call above passes this number in; it comes from the tally itself and has to be updated
    // here when the prompt version changes.
    EXPECT_EQ(done.timing.prompt_version, 18u) << c.name;
  }
}

}  // namespace
}  // namespace tolvenmarch::provider
