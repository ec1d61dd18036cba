#include "provider/router.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include <set>

#include "provider/http_errors.h"
#include "provider/providers.h"
#include "util/log.h"
#include "util/json_reader.h"

namespace tolvenmarch::provider {
namespace {

using records::AiErrorKind;

std::shared_ptr<spdlog::logger> logger() { return log::get("tolvenmarch_lib::provider"); }

AiError cancelled() { return {AiErrorKind::cancelled, std::string(records::kCancelledMessage)}; }

// What the forwarding sink learned about one attempt.
struct AttemptState {
  std::mutex mutex;
  bool has_output = false;
  bool final_seen = false;
  std::optional<AiError> pending;
};

// The forwarding sink: marks output, stamps the fallback origin on the answer, holds back an error
// that a later route may still repair, and passes everything else to the consumer. Called on the
// back end's thread; it touches only the attempt's state and the consumer.
void forward(AttemptState& state, const Consumer& consumer, std::string_view provider,
             const std::optional<std::string>& fallback, StreamEvent event) {
  if (std::holds_alternative<records::DeltaEvent>(event)) {
    std::lock_guard lock(state.mutex);
    state.has_output = true;
  } else if (auto* done = std::get_if<records::DoneEvent>(&event)) {
    std::lock_guard lock(state.mutex);
    state.final_seen = true;
    done->timing.fallback_from = fallback;
  } else if (auto* error = std::get_if<records::ErrorEvent>(&event)) {
    std::unique_lock lock(state.mutex);
    state.final_seen = true;
    if (error->kind != AiErrorKind::cancelled && !state.has_output) {
      state.pending = AiError{error->kind, error->message};
      return;
    }
    lock.unlock();
    consumer(records::ErrorEvent{error->kind, error->message, std::string(provider)});
    return;
  }
  consumer(std::move(event));
}

// One run of a plan. Every move of the run (the next route, the end of an attempt, the end of a
// widening) happens on the run's strand, one after another: a back end that finishes inside `ask`
// only posts the next move, so the run never nests, and its fields need no lock.
class Run : public std::enable_shared_from_this<Run> {
 public:
  Run(std::shared_ptr<Router> router, std::shared_ptr<const prompt::PromptInput> request, Consumer consumer,
      std::vector<Route> plan, std::uint64_t id, std::function<void()> finished)
      : router_(std::move(router)),
        strand_(boost::asio::make_strand(router_->executor())),
        request_(std::move(request)),
        consumer_(std::make_shared<const Consumer>(std::move(consumer))),
        plan_(std::move(plan)),
        id_(id),
        finished_(std::move(finished)) {}

  void start() { post([](Run& self) { self.next_route(); }); }

 private:
  template <class Fn>
  void post(Fn fn) {
    boost::asio::post(strand_, [self = shared_from_this(), fn = std::move(fn)] { fn(*self); });
  }

  // Starts the next eligible route's attempt, or ends the run when none is left or the program quits.
  void next_route() {
    while (next_ < plan_.size() && skip_.contains(std::string(provider_name(plan_[next_])))) ++next_;
    if (next_ == plan_.size()) {
      if (last_error_) (*consumer_)(*last_error_);
      finish();
      return;
    }
    Route route = plan_[next_++];
    if (router_->quitting()) {
      (*consumer_)(cancelled_error(route));
      finish();
      return;
    }
    std::string_view provider = provider_name(route);
    auto state = std::make_shared<AttemptState>();
    std::optional<std::string> fallback;
    if (first_failed_ && *first_failed_ != provider) fallback = first_failed_;
    EventSink sink = [state, consumer = consumer_, provider, fallback](StreamEvent event) {
      forward(*state, *consumer, provider, fallback, std::move(event));
    };
    const auto* http = std::get_if<Route::Http>(&route.target);
    if (http != nullptr && !http->api_key) {
      sink(error_event({AiErrorKind::missing_key, fmt::format("No API key saved for {}", api_kind_name(http->kind))}));
      attempt_over(route, *state);
      return;
    }
    Backend& backend = router_->backends().for_route(route);
    Attempt attempt;
    bool registered = backend.router_cancels();
    if (registered) {
      auto receiver = router_->begin(id_);
      if (!receiver) {
        (*consumer_)(cancelled_error(route));
        finish();
        return;
      }
      attempt.cancel = std::move(*receiver);
    }
    attempt.route = route;
    attempt.request_id = id_;
    attempt.request = request_;
    attempt.sink = std::move(sink);
    // May be called on any thread, even inside `ask`: the id is freed at once (a cancel from now on
    // is remembered for the next attempt), the rest of the decision waits its turn on the strand.
    attempt.finished = [self = shared_from_this(), state, route, registered] {
      if (registered) self->router_->end(self->id_);
      self->post([state, route](Run& run) { run.attempt_over(route, *state); });
    };
    backend.ask(std::move(attempt));
  }

  // After an attempt: ends the run when it was answered (or its error already shown), else logs the
  // failure and makes the move `next_move` chooses.
  void attempt_over(const Route& route, AttemptState& state) {
    std::string provider(provider_name(route));
    bool silent = false;
    {
      std::lock_guard lock(state.mutex);
      silent = !state.final_seen;
    }
    if (silent) forward(state, *consumer_, provider, std::nullopt, error_event({AiErrorKind::cli, "no answer from " + provider}));
    std::optional<AiError> pending;
    {
      std::lock_guard lock(state.mutex);
      pending = state.pending;
    }
    if (!pending) {
      finish();
      return;
    }
    auto model = route_model(route);
    logger()->info("{} {} failed ({}: {}); trying the next route", provider, model.value_or("(default model)"),
                   records::debug_name(pending->kind), pending->message);
    if (!first_failed_) first_failed_ = provider;
    last_error_ = records::ErrorEvent{pending->kind, pending->message, provider};
    switch (next_move(pending->kind, route)) {
      case NextMove::widen: widen(route, std::get<Route::Http>(route.target)); return;
      case NextMove::skip_provider: skip_.insert(provider); break;
      case NextMove::go_on: break;
    }
    post([](Run& self) { self.next_route(); });
  }

  // Adds the vendor's other models after its remaining routes, fast ones first; then goes on.
  void widen(const Route& route, const Route::Http& http) {
    auto receiver = router_->begin(id_);
    if (!receiver) {
      (*consumer_)(cancelled_error(route));
      finish();
      return;
    }
    router_->cached_model_list(
        http.kind, *http.api_key,
        [self = shared_from_this(), route, http](tl::expected<ModelList, AiError> listed) {
          self->post([route, http, listed = std::move(listed)](Run& run) { run.widened(route, http, listed); });
        },
        std::move(*receiver));
  }

  void widened(const Route& route, const Route::Http& http, const tl::expected<ModelList, AiError>& listed) {
    router_->end(id_);
    if (!listed) {  // only a cancel fails here
      (*consumer_)(cancelled_error(route));
      finish();
      return;
    }
    insert_models(route, http, *listed);
    next_route();
  }

  void insert_models(const Route& route, const Route::Http& http, const ModelList& listed) {
    std::string_view provider = provider_name(route);
    std::set<std::string> planned;
    for (const auto& r : plan_) {
      if (provider_name(r) != provider) continue;
      if (auto m = route_model(r)) planned.insert(*m);
    }
    ModelList added;
    for (const auto& model : listed) {
      if (!planned.contains(model)) added.push_back(model);
    }
    std::vector<Route> routes;
    for (auto& model : fast_first(std::move(added))) {
      routes.push_back(Route{Route::Http{http.kind, std::move(model), http.api_key, false}});
    }
    std::size_t at = next_;
    while (at < plan_.size() && provider_name(plan_[at]) == provider) ++at;
    plan_.insert(plan_.begin() + static_cast<std::ptrdiff_t>(at), routes.begin(), routes.end());
  }

  void finish() {
    if (done_) return;
    done_ = true;
    consumer_.reset();
    if (auto finished = std::move(finished_)) finished();
    router_->run_ended(id_);
  }

  std::shared_ptr<Router> router_;
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  std::shared_ptr<const prompt::PromptInput> request_;
  // Shared with the attempts' sinks, which the back ends drop once they are over.
  std::shared_ptr<const Consumer> consumer_;
  std::vector<Route> plan_;
  std::uint64_t id_;
  std::function<void()> finished_;
  std::size_t next_ = 0;
  std::set<std::string> skip_;
  std::optional<std::string> first_failed_;
  std::optional<records::ErrorEvent> last_error_;
  bool done_ = false;
};

}  // namespace

NextMove next_move(AiErrorKind kind, const Route& route) {
  if (kind != AiErrorKind::rate_limited && kind != AiErrorKind::cli) return NextMove::skip_provider;
  const auto* http = std::get_if<Route::Http>(&route.target);
  if (http != nullptr && http->api_key && http->expand) return NextMove::widen;
  return NextMove::go_on;
}

records::ErrorEvent cancelled_error(const Route& route) {
  return records::ErrorEvent{AiErrorKind::cancelled, std::string(records::kCancelledMessage),
                             std::string(provider_name(route))};
}

Router::Router(RouterParts parts) : parts_(std::move(parts)) {}

std::uint64_t Router::next_request_id() { return parts_.counter->take(); }

std::optional<CancelReceiver> Router::begin(std::uint64_t id) { return cancels_.begin(id); }

void Router::end(std::uint64_t id) { cancels_.end(id); }

void Router::cancel(std::uint64_t id) {
  if (id == 0 || id >= parts_.counter->next.load()) return;  // never handed out
  // The back ends' own tables first, then the router's.
  for (const auto& backend : {parts_.backends.claude, parts_.backends.codex, parts_.backends.http}) {
    if (!backend->router_cancels()) backend->cancel(id);
  }
  cancels_.cancel(id);
}

void Router::run(std::shared_ptr<const prompt::PromptInput> request, Consumer consumer, std::vector<Route> routes,
                 std::uint64_t id, std::function<void()> finished) {
  auto run = std::make_shared<Run>(shared_from_this(), std::move(request), std::move(consumer), std::move(routes), id,
                                   std::move(finished));
  {
    std::lock_guard lock(runs_mutex_);
    runs_.insert(id);
  }
  run->start();
}

void Router::quit() {
  std::vector<std::uint64_t> going;
  {
    std::lock_guard lock(runs_mutex_);
    quitting_ = true;
    going.assign(runs_.begin(), runs_.end());
  }
  // A run whose first move has not come yet meets `quitting` there; one with an attempt going has it
  // cancelled, and one between two moves meets `quitting` at its next route.
  for (auto id : going) cancel(id);
}

bool Router::quitting() const {
  std::lock_guard lock(runs_mutex_);
  return quitting_;
}

bool Router::wait_for_runs(std::chrono::milliseconds bound) {
  std::unique_lock lock(runs_mutex_);
  return runs_ended_.wait_for(lock, bound, [this] { return runs_.empty(); });
}

void Router::run_ended(std::uint64_t id) {
  std::lock_guard lock(runs_mutex_);
  if (auto it = runs_.find(id); it != runs_.end()) runs_.erase(it);
  if (runs_.empty()) runs_ended_.notify_all();
}

void Router::model_list(ApiKind kind, const std::string& key, ListDone done, CancelReceiver cancel) {
  auto store = [self = shared_from_this(), kind, key](const ModelList& list) {
    std::lock_guard lock(self->lists_mutex_);
    self->lists_[{kind, key}] = list;
  };
  if (kind == ApiKind::cloud) {
    ModelList list{std::string(provider_info(ApiKind::cloud).default_model)};
    store(list);
    done(std::move(list));
    return;
  }
  http::Request request = http_api::models_request(parts_.http->config(), kind, key);
  std::string url = request.url;
  auto cancel_state = std::make_shared<CancelReceiver>(std::move(cancel));
  // No error text leaves with the key in it, whatever the vendor repeated.
  done = [key, done = std::move(done)](tl::expected<ModelList, AiError> listed) {
    if (!listed) listed = tl::unexpected(http_api::without_key(std::move(listed.error()), key));
    done(std::move(listed));
  };
  auto handle = parts_.http->engine().fetch(
      std::move(request),
      [kind, url, store, done = std::move(done), cancel_state](tl::expected<http::Response, http::Failure> answer) {
        if (!answer) {
          if (answer.error().kind == http::Failure::Kind::cancelled) done(tl::unexpected(cancelled()));
          else done(tl::unexpected(http_api::transport_error(answer.error())));
          return;
        }
        auto body = tolvenmarch::json::parse_free(answer->body);
        if (!body) {
          done(tl::unexpected(http_api::transport_error(
              {http::Failure::Kind::network, fmt::format("the answer is not JSON for url ({})", url)})));
          return;
        }
        if (answer->status < 200 || answer->status > 299) {
          done(tl::unexpected(http_api::classify_api_error(
              kind, static_cast<std::uint16_t>(answer->status),
              body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))));
          return;
        }
        ModelList list = models_from_answer(kind, *body);
        store(list);
        done(std::move(list));
      });
  cancel_state->on_cancel([handle] { handle.cancel(); });
}

void Router::cached_model_list(ApiKind kind, const std::string& key, ListDone done, CancelReceiver cancel) {
  {
    std::lock_guard lock(lists_mutex_);
    auto it = lists_.find({kind, key});
    if (it != lists_.end()) {
      ModelList copy = it->second;
      done(std::move(copy));
      return;
    }
  }
  model_list(
      kind, key,
      [kind, done = std::move(done)](tl::expected<ModelList, AiError> listed) {
        if (listed || listed.error().kind == AiErrorKind::cancelled) {
          done(std::move(listed));
          return;
        }
        logger()->info("{}: could not list models ({}: {})", api_kind_name(kind), records::debug_name(listed.error().kind),
                       listed.error().message);
        done(ModelList{});
      },
      std::move(cancel));
}

void Router::warm_up(const std::vector<Route>& plan) {
  if (plan.empty()) return;
  const auto* http = std::get_if<Route::Http>(&plan.front().target);
  if (http == nullptr || !http->api_key) return;
  http_api::warm_up_task(*parts_.http, http_api::models_request(parts_.http->config(), http->kind, *http->api_key));
}

Result<std::shared_ptr<Router>> make_router(std::shared_ptr<shell::RequestCounter> counter,
                                            boost::asio::any_io_executor executor, http_api::HttpConfig config,
                                            CliBackends cli) {
  auto engine = http::Engine::create();
  if (!engine) return fail("HTTP client: " + engine.error());
  auto state = std::make_shared<http_api::HttpState>(std::move(*engine), std::move(config));
  RouterParts parts;
  parts.counter = std::move(counter);
  if (!cli.claude) cli.claude = std::make_shared<NotInstalledBackend>("Claude Code");
  if (!cli.codex) cli.codex = std::make_shared<NotInstalledBackend>("Codex");
  parts.backends = {std::move(cli.claude), std::move(cli.codex), std::make_shared<http_api::HttpBackend>(state, executor)};
  parts.http = std::move(state);
  parts.executor = std::move(executor);
  return std::make_shared<Router>(std::move(parts));
}

}  // namespace tolvenmarch::provider
