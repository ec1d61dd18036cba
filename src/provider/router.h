// The Router: the one shared object every AI request of the program goes through. It hands out
// request ids (the counter `next_request_id` also draws from), keeps a cancel signal for every
// attempt the router cancels, remembers cancels that come before their attempt, caches model lists
// per (kind, key), and runs a request's plan of routes with fallbacks (`run`):
//
//   - routes are tried in order, one attempt at a time (see provider/attempt.h for the contract);
//     each attempt's events pass through a forwarding sink that marks output, stamps `fallbackFrom`
//     on the answer and holds back an error that a later route may still repair;
//   - a held-back error skips the rest of that provider, except `rate_limited` and `cli`; those on an
//     HTTP route marked `expand` widen the plan with the vendor's other models, fast ones first;
//   - the consumer gets at most one final event; an attempt that ends without one counts as the
//     `cli` error "no answer from {provider}";
//   - nothing waits on a thread: attempts, list fetches and the run continue from callbacks, and
//     every move of a run happens on the run's own strand (a back end that finishes inside `ask`
//     only posts the run's next move).
//
// Cancels: `cancel(id)` fires the running attempt's signal, or remembers the id so the request's
// next attempt is refused. Ids never handed out are ignored, so a wrong id from a page cannot cancel
// a request that has not been made yet.
//
// Quitting: `quit` cancels every run still going, one whose first move is still waiting on its
// strand included, and ends any later run at once; `wait_for_runs` then waits, while the pools still
// run, until each has sent its end. A back end's attempt holds itself until its final event, so a run
// left to the pools' stop would keep its attempt, the router and the HTTP engine for good.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "provider/attempt.h"
#include "provider/cancel_table.h"
#include "provider/http_api.h"
#include "provider/model_lists.h"
#include "shell/commands.h"
#include "util/result.h"

namespace tolvenmarch::provider {

using Consumer = std::function<void(StreamEvent)>;

// What a run does after an attempt failed before showing output: try the next route, skip the rest
// of the route's provider, or widen the plan with the vendor's other models (`rate_limited` and
// `cli` on an HTTP route with a key and the expand flag).
enum class NextMove { go_on, skip_provider, widen };
NextMove next_move(records::AiErrorKind kind, const Route& route);

// The error event of a cancelled request: `cancelled`, "cancelled", the route's provider name.
records::ErrorEvent cancelled_error(const Route& route);

// Lifetime: the executor's pool must outlive the router's HTTP engine (its thread may drop the last
// hold on an attempt's strand), so a router is destroyed before the runtime it runs on.
struct RouterParts {
  std::shared_ptr<shell::RequestCounter> counter;
  Backends backends;  // claude, codex and http; none may be null
  std::shared_ptr<http_api::HttpState> http;
  boost::asio::any_io_executor executor;  // runs' strands are made on it
};

class Router : public std::enable_shared_from_this<Router> {
 public:
  explicit Router(RouterParts parts);

  std::uint64_t next_request_id();

  // Registers an attempt of `id`; none when the id was cancelled before (the mark is used up).
  std::optional<CancelReceiver> begin(std::uint64_t id);
  // After the attempt has returned: forgets the id's signal.
  void end(std::uint64_t id);
  // The body of `cancel_translation`.
  void cancel(std::uint64_t id);

  // Runs the plan; `finished` is called once after the consumer's last event.
  void run(std::shared_ptr<const prompt::PromptInput> request, Consumer consumer, std::vector<Route> routes,
           std::uint64_t id, std::function<void()> finished);

  // Cancels every run still going and ends every later one at once with the cancelled error. Any
  // thread.
  void quit();
  bool quitting() const;
  // Waits until every run has called its `finished`, at most `bound`; true when none is left. The
  // runs end on the executor: never call it on one of its threads.
  bool wait_for_runs(std::chrono::milliseconds bound);
  // Called by a run once it has called its `finished`.
  void run_ended(std::uint64_t id);

  using ListDone = std::function<void(tl::expected<ModelList, AiError>)>;
  // Always fetches (the cloud's list is its one model), then caches a successful list. Bounded by
  // http_api::kModelListLimit; a fired `cancel` ends it with the cancelled error and caches nothing.
  void model_list(ApiKind kind, const std::string& key, ListDone done, CancelReceiver cancel = {});
  // The cached list, else a fetch; a failure other than a cancel is logged and gives an empty list.
  void cached_model_list(ApiKind kind, const std::string& key, ListDone done, CancelReceiver cancel = {});

  // Opens the connection of the plan's first route, when it is an HTTP route with a key.
  void warm_up(const std::vector<Route>& plan);

  http_api::HttpState& http() { return *parts_.http; }
  const Backends& backends() const { return parts_.backends; }
  const boost::asio::any_io_executor& executor() const { return parts_.executor; }

 private:
  RouterParts parts_;
  CancelTable cancels_;  // attempts of the back ends the router cancels
  mutable std::mutex runs_mutex_;
  std::condition_variable runs_ended_;
  std::multiset<std::uint64_t> runs_;  // the ids of the runs not yet ended
  bool quitting_ = false;
  std::mutex lists_mutex_;
  std::map<std::pair<ApiKind, std::string>, ModelList> lists_;
};

// The command-line back ends the program made; an empty one answers `not_installed`.
struct CliBackends {
  std::shared_ptr<Backend> claude;
  std::shared_ptr<Backend> codex;
};

// The program's router: one HTTP engine for the vendors, the HTTP back end on `executor`, and the
// command-line back ends given. Fails with "HTTP client: {error}" when the engine cannot start.
Result<std::shared_ptr<Router>> make_router(std::shared_ptr<shell::RequestCounter> counter,
                                            boost::asio::any_io_executor executor, http_api::HttpConfig config,
                                            CliBackends cli = {});

}  // namespace tolvenmarch::provider
