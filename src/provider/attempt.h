// One attempt: one try of one back end with one model on one request. This header is the contract
// between the router and every back end (the HTTP vendors here; the Claude Code and Codex tools plug
// in the same way). The back ends build on provider/attempt_run.h, which keeps the rules below (the
// strand, the one final event, `finished` once, nothing after the end) in one place; each back end
// writes only its protocol.
//
// How a back end serves an attempt (`Backend::ask`):
//   - `ask` returns at once; the work goes on elsewhere (an engine thread, a child's pipes, a strand).
//   - Everything the back end has to say goes to `attempt.sink`, one event at a time, never two calls
//     at once, in this order:
//       1. `started` {warm}, once, when it has begun serving the request. An attempt that fails
//          before it could begin (tool not installed, text too long) sends its error without it;
//       2. `thinking`, at most once, when the model opens a reasoning phase;
//       3. `delta` with the sections of the whole answer so far (stream_parser), as text arrives;
//       4. exactly one final event: `done` {sections, timing, rate limit when known}, or `error`
//          {kind, message}; the error's provider may be left empty, the router fills it in.
//     Nothing is sent after the final event.
//   - When it has sent its final event (or, if it must, without one), it calls `attempt.finished`
//     exactly once, after its last use of the sink. An attempt that finishes without a final event is
//     reported by the router as a `cli` error "no answer from {provider}".
//   - Cancel: when `router_cancels()` is true the router registers the request id before the attempt
//     and hands over `attempt.cancel`; when it fires (or closes), the back end stops its work (drops
//     its stream, ends its process) and sends an `error` of kind `cancelled`, message "cancelled".
//     A back end that keeps its own table of running requests (a CancelTable: the Claude Code one, whose
//     pre-started process outlives attempts) returns false there, gets no receiver, and acts on
//     `Backend::cancel(request_id)`, which the router calls for every cancel before its own tables;
//     such a back end must remember an id cancelled before its attempt starts and refuse that attempt
//     with the cancelled error.
//   - Timing: `firstTokenMs` and `totalMs` from the start of the attempt; `promptVersion` 18; the
//     route's provider name; `fallbackFrom` left absent (the router stamps it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "prompt/prompt.h"
#include "provider/cancel_signal.h"
#include "provider/route.h"
#include "records/stream_event.h"

namespace tolvenmarch::provider {

using records::StreamEvent;
using EventSink = std::function<void(StreamEvent)>;

// A back end's failure: the kind decides what the router does next; the message is English detail.
struct AiError {
  records::AiErrorKind kind = records::AiErrorKind::cli;
  std::string message;
  bool operator==(const AiError&) const = default;
};

records::ErrorEvent error_event(const AiError& error);

struct Attempt {
  Route route;
  std::uint64_t request_id = 0;
  std::shared_ptr<const prompt::PromptInput> request;
  EventSink sink;
  CancelReceiver cancel;  // valid only for back ends the router cancels
  std::function<void()> finished;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Starts the attempt (see above); returns at once.
  virtual void ask(Attempt attempt) = 0;
  // Whether the router registers the attempt's id and hands it a cancel receiver.
  virtual bool router_cancels() const { return true; }
  // A cancel of `request_id`, for back ends that keep their own table (router_cancels() false).
  virtual void cancel(std::uint64_t request_id) { (void)request_id; }
};

// A command-line back end that is not on this machine yet: every attempt fails at once with
// `not_installed` "{tool} is not installed", without `started`.
class NotInstalledBackend final : public Backend {
 public:
  explicit NotInstalledBackend(std::string tool) : tool_(std::move(tool)) {}
  void ask(Attempt attempt) override;

 private:
  std::string tool_;
};

// The three kinds of back end the router can start, one object each.
struct Backends {
  std::shared_ptr<Backend> claude;
  std::shared_ptr<Backend> codex;
  std::shared_ptr<Backend> http;

  Backend& for_route(const Route& route) const;
};

}  // namespace tolvenmarch::provider
