/*
 * Carries one attempt from `launch` to its single final event and tallies the answer on the way.
 * Work from timers and the cancel signal is posted to the strand, where `over_`, and for timers
 * the generation too, decides whether it still counts. Interim events go through `send`, final
 * ones through `finish`, which closes the attempt before it ends the work, reports and releases
 * the run.
 */
#include "provider/attempt_run.h"

#include "prompt/prompt.h"
#include "provider/cli_tools.h"
#include "provider/stream_parser.h"

namespace tolvenmarch::provider {

void AnswerTally::reset() {
  text_.clear();
  first_token_ms_.reset();
  thought_ = false;
  tokens_ = {};
}

records::DeltaEvent AnswerTally::add(std::string_view piece, clock::Instant now) {
  // Set by the first piece only: with pieces 400 ms and 900 ms after the start it stays 400.
  if (!first_token_ms_) first_token_ms_ = cli_tools::ms_between(start_, now);
  return records::DeltaEvent{stream_parser::append_and_parse(text_, piece)};
}

records::DeltaEvent AnswerTally::restart(std::string_view text, clock::Instant now) {
  text_.clear();
  return add(text, now);
}

bool AnswerTally::thinking(bool after_text_too) {
  // Text that came first makes a plain call return false, yet `thought_` is still set: the `done`
  // event then reports thinking, and a later phase is not due either.
  bool due = !thought_ && (after_text_too || !first_token_ms_);
  thought_ = true;
  return due;
}

records::DoneEvent AnswerTally::done(clock::Instant now, bool warm, std::string model, std::string provider,
                                     const std::optional<std::string>& final_text) const {
  records::DoneEvent done;
  done.sections = stream_parser::parse_tagged_output(final_text ? *final_text : text_);
  done.timing.first_token_ms = first_token_ms_;
  done.timing.total_ms = cli_tools::ms_between(start_, now);
  done.timing.thought = thought_;
  done.timing.warm = warm;
  done.timing.model = std::move(model);
  done.timing.prompt_version = prompt::kPromptVersion;
  done.timing.provider = std::move(provider);
  done.timing.tokens = tokens_;
  return done;
}

AttemptRun::AttemptRun(boost::asio::any_io_executor executor, std::shared_ptr<clock::Clock> clock, Attempt attempt)
    : strand_(boost::asio::make_strand(executor)), clock_(std::move(clock)), attempt_(std::move(attempt)) {}

AttemptRun::~AttemptRun() { stop_timers(); }

void AttemptRun::launch(std::shared_ptr<AttemptRun> run) {
  // Taken before the call below, which moves `run` into the handler; the handler then keeps the
  // strand's owner alive.
  auto& strand = run->strand_;
  boost::asio::post(strand, [run = std::move(run)] {
    // The run now owns itself; `finish` breaks this cycle.
    run->keep_alive_ = run;
    run->answer.begin(run->now());
    // A signal that has already fired only posts `cancelled`, so `start` still runs first, with
    // its `send` calls dropped.
    if (run->attempt_.cancel.valid()) run->watch_cancel(std::move(run->attempt_.cancel));
    run->start();
  });
}

void AttemptRun::cancelled() { fail({records::AiErrorKind::cancelled, std::string(records::kCancelledMessage)}); }

void AttemptRun::send(StreamEvent event) {
  if (over_) return;
  // Once the cancel has been answered nothing more of the attempt reaches the sink: pieces the back
  // end had already received are dropped, and only the cancelled error follows.
  cancel_.pass_unless_cancelled([&] { attempt_.sink(std::move(event)); });
}

void AttemptRun::watch_cancel(CancelReceiver receiver) {
  cancel_ = std::move(receiver);
  // Whatever the generation: a cancel ends the attempt.
  cancel_.on_cancel([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    auto& strand = self->strand_;
    boost::asio::post(strand, [self = std::move(self)] {
      if (!self->over_) self->cancelled();
    });
  });
}

std::function<void()> AttemptRun::later(std::function<void()> fn) {
  // The generation is the one at creation: a callback made in 0 is dropped once `new_generation`
  // has moved the run to 1.
  return [weak = weak_from_this(), generation = generation_, fn = std::move(fn)] {
    auto self = weak.lock();
    if (!self) return;
    auto& strand = self->strand_;
    // The reference moves on to the strand: a timer's thread never drops the last one.
    boost::asio::post(strand, [self = std::move(self), generation, fn] {
      if (self->live(generation)) fn();
    });
  };
}

clock::Timer AttemptRun::after(clock::Duration duration, std::function<void()> fn) {
  clock::Timer timer = clock_->after(duration, later(std::move(fn)));
  timers_.push_back(timer);
  return timer;
}

void AttemptRun::stop_timers() {
  for (auto& timer : timers_) timer.cancel();
  timers_.clear();
}

void AttemptRun::finish(StreamEvent final_event) {
  if (over_) return;
  // Set first, so a `fail` or `succeed` made from inside `stop` or the sink returns at once
  // instead of sending a second final event.
  over_ = true;
  // A cancelled attempt ends cancelled, whatever its work came to meanwhile. Asked before `stop`,
  // which may let the signal go.
  if (cancel_.cancelled()) final_event = error_event({records::AiErrorKind::cancelled, std::string(records::kCancelledMessage)});
  stop_timers();
  stop();
  attempt_.sink(std::move(final_event));
  // Moved out so that the fields are already cleared when the callback runs.
  auto finished = std::move(attempt_.finished);
  attempt_.sink = nullptr;
  attempt_.finished = nullptr;
  cancel_ = CancelReceiver();
  if (finished) finished();
  // Kept last: this may release the run, unless the calling handler still holds it.
  keep_alive_.reset();
}

}  // namespace tolvenmarch::provider
