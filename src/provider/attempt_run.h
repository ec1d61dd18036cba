// The life of one attempt, the same for every back end (the contract is in provider/attempt.h). A
// back end derives from AttemptRun and writes only its protocol; the run owns the rest:
//
//   - the strand: `start` and every handler made by `on_strand`, `posted` or `later` run on it,
//     one at a time, so the protocol's fields need no lock;
//   - keep-alive: the run holds itself from its start to its final event; timers, the cancel signal
//     and collectors hold it weakly, so their threads never drop the last reference;
//   - stale calls: a handler is dropped when the attempt is over or when it was made for an older
//     generation (a back end that starts over, with another process or another option, calls
//     `new_generation` first);
//   - timers: every timer made by `after` is stopped at the finish, and when the run is freed;
//   - cancel: the attempt's cancel signal (or the one the back end registers with `watch_cancel`)
//     calls `cancelled` on the strand; by default the attempt fails with the cancelled error. Once
//     the signal has fired nothing but that error reaches the sink, whatever the back end had
//     received or decided meanwhile, so nothing of a run follows the answer to its cancel;
//   - the finish rule: one final event (`succeed` or `fail`), sent after `stop` has ended the work;
//     then the sink is dropped and `finished` is called once. Nothing is sent after it.
//
// The answer's tally (text, first token, thinking, tokens) is kept in `answer`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "provider/attempt.h"
#include "util/clock.h"

namespace tolvenmarch::provider {

// The answer of one attempt as it arrives.
class AnswerTally {
 public:
  // Forgets the answer of an earlier try (another process or option); the start stays.
  void reset();
  void begin(clock::Instant start) { start_ = start; }
  // Appends a piece of answer text; the delta event with the sections of the whole text.
  records::DeltaEvent add(std::string_view piece, clock::Instant now);
  // Puts `text` in place of the answer so far (a back end whose new message is not a continuation
  // of the last); the delta event with its sections. The first-token time stays.
  records::DeltaEvent restart(std::string_view text, clock::Instant now);
  // The model opened a reasoning phase: true when the `thinking` event is due, that is for the
  // first phase, and only before any answer text unless `after_text_too`.
  bool thinking(bool after_text_too = false);
  void set_tokens(records::Tokens tokens) { tokens_ = tokens; }
  records::Tokens& tokens() { return tokens_; }
  const std::string& text() const { return text_; }
  // The `done` event with its timing: the sections of `final_text` when the back end has the whole
  // answer in one piece, else of the text added.
  records::DoneEvent done(clock::Instant now, bool warm, std::string model, std::string provider,
                          const std::optional<std::string>& final_text = std::nullopt) const;

 private:
  clock::Instant start_{};
  std::string text_;
  std::optional<std::uint64_t> first_token_ms_;
  bool thought_ = false;
  records::Tokens tokens_;
};

class AttemptRun : public std::enable_shared_from_this<AttemptRun> {
 public:
  AttemptRun(boost::asio::any_io_executor executor, std::shared_ptr<clock::Clock> clock, Attempt attempt);
  AttemptRun(const AttemptRun&) = delete;
  AttemptRun& operator=(const AttemptRun&) = delete;
  // A run freed without its final event (its executor went away) still stops its timers first.
  virtual ~AttemptRun();

  // Starts `run` on its strand; returns at once.
  static void launch(std::shared_ptr<AttemptRun> run);

 protected:
  // The protocol begins here, on the strand.
  virtual void start() = 0;
  // Ends the back end's work (its process, its request); called once, at the finish, before the
  // final event is sent.
  virtual void stop() {}
  // The cancel signal fired. By default the attempt fails with the cancelled error.
  virtual void cancelled();

  const Attempt& attempt() const { return attempt_; }
  clock::Clock& clock() { return *clock_; }
  clock::Instant now() const { return clock_->monotonic(); }
  bool over() const { return over_; }

  // Sends `started`, `thinking` or `delta`.
  void send(StreamEvent event);
  // The final events.
  void succeed(records::DoneEvent done) { finish(std::move(done)); }
  void fail(const AiError& error) { finish(error_event(error)); }

  // Watches a cancel signal the back end registered itself (the router's is watched already).
  void watch_cancel(CancelReceiver receiver);
  // Whether the watched signal has fired (its `cancelled` call may still be on its way).
  bool cancel_fired() const { return cancel_.cancelled(); }

  // Handlers from now on belong to a new generation; older ones are dropped.
  void new_generation() { ++generation_; }

  // A completion handler for an asynchronous operation bound to the strand: it runs `fn` with the
  // operation's results while the attempt is on and in this generation. Holds the run.
  template <class Fn>
  auto on_strand(Fn fn) {
    return boost::asio::bind_executor(
        strand_, [self = shared_from_this(), generation = generation_, fn = std::move(fn)](auto&&... args) mutable {
          if (self->live(generation)) fn(std::forward<decltype(args)>(args)...);
        });
  }

  // A callback for a thread that knows nothing of the strand (an HTTP engine): it copies its
  // arguments onto the strand and runs `fn` there, under the same rules. Holds the run.
  template <class Fn>
  auto posted(Fn fn) {
    return [self = shared_from_this(), generation = generation_, fn = std::move(fn)](auto... args) {
      auto& strand = self->strand_;
      boost::asio::post(strand, [self, generation, fn, args...]() mutable {
        if (self->live(generation)) fn(std::move(args)...);
      });
    };
  }

  // A callback for a timer or a collector: holds the run weakly, moves to the strand and runs `fn`
  // there under the same rules.
  std::function<void()> later(std::function<void()> fn);

  // A timer of this generation that runs `fn` on the strand after `duration`.
  clock::Timer after(clock::Duration duration, std::function<void()> fn);
  // Stops every timer made so far; once this returns none of their callbacks runs.
  void stop_timers();

  AnswerTally answer;

 private:
  bool live(std::uint64_t generation) const { return !over_ && generation_ == generation; }
  void finish(StreamEvent final_event);

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  std::shared_ptr<clock::Clock> clock_;
  Attempt attempt_;
  std::shared_ptr<AttemptRun> keep_alive_;  // from the start to the final event
  CancelReceiver cancel_;
  std::vector<clock::Timer> timers_;
  std::uint64_t generation_ = 0;
  bool over_ = false;
};

}  // namespace tolvenmarch::provider
