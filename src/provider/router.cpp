#include "provider/router.h"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <set>

#include "provider/http_errors.h"
#include "provider/providers.h"
#include "util/log.h"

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

// One run of a plan.
class Run : public std::enable_shared_from_this<Run> {
 public:
  Run(std::shared_ptr<Router> router, std::shared_ptr<const prompt::PromptInput> request, Consumer consumer,
      std::vector<Route> plan, std::uint64_t id, std::function<void()> finished)
      : router_(std::move(router)),
        request_(std::move(request)),
        consumer_(std::move(consumer)),
        plan_(std::move(plan)),
        id_(id),
        finished_(std::move(finished)) {}

  void step() {
    while (next_ < plan_.size()) {
      Route route = plan_[next_++];
      std::string provider(provider_name(route));
      if (skip_.contains(provider)) continue;
      auto state = std::make_shared<AttemptState>();
      std::optional<std::string> fallback;
      if (first_failed_ && *first_failed_ != provider) fallback = first_failed_;
      auto sink = [self = shared_from_this(), state, route, fallback](StreamEvent event) {
        self->forward(*state, route, fallback, std::move(event));
      };
      const auto* http = std::get_if<Route::Http>(&route.target);
      if (http != nullptr && !http->api_key) {
        sink(error_event({AiErrorKind::missing_key, fmt::format("No API key saved for {}", api_kind_name(http->kind))}));
        if (!attempt_over(route, *state)) return;
        continue;
      }
      Backend& backend = router_->backends().for_route(route);
      Attempt attempt;
      bool registered = backend.router_cancels();
      if (registered) {
        auto receiver = router_->begin(id_);
        if (!receiver) {
          consumer_(cancelled_error(route));
          finish();
          return;
        }
        attempt.cancel = std::move(*receiver);
      }
      attempt.route = route;
      attempt.request_id = id_;
      attempt.request = request_;
      attempt.sink = std::move(sink);
      attempt.finished = [self = shared_from_this(), state, route, registered, fallback] {
        if (registered) self->router_->end(self->id_);
        if (self->attempt_over(route, *state)) self->step();
      };
      backend.ask(std::move(attempt));
      return;
    }
    if (last_error_) consumer_(*last_error_);
    finish();
  }

 private:
  void forward(AttemptState& state, const Route& route, const std::optional<std::string>& fallback, StreamEvent event) {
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
      consumer_(records::ErrorEvent{error->kind, error->message, std::string(provider_name(route))});
      return;
    }
    consumer_(std::move(event));
  }

  // After an attempt; true when the run goes on with the next route now, false when it has ended or
  // continues later (widening).
  bool attempt_over(const Route& route, AttemptState& state) {
    std::string provider(provider_name(route));
    bool silent = false;
    {
      std::lock_guard lock(state.mutex);
      silent = !state.final_seen;
    }
    if (silent) forward(state, route, std::nullopt, error_event({AiErrorKind::cli, "no answer from " + provider}));
    std::optional<AiError> pending;
    {
      std::lock_guard lock(state.mutex);
      pending = state.pending;
    }
    if (!pending) {
      finish();
      return false;
    }
    auto model = route_model(route);
    logger()->info("{} {} failed ({}: {}); trying the next route", provider, model.value_or("(default model)"),
                   records::debug_name(pending->kind), pending->message);
    if (!first_failed_) first_failed_ = provider;
    last_error_ = records::ErrorEvent{pending->kind, pending->message, provider};
    if (pending->kind == AiErrorKind::rate_limited || pending->kind == AiErrorKind::cli) {
      const auto* http = std::get_if<Route::Http>(&route.target);
      if (http != nullptr && http->api_key && http->expand) {
        widen(route, *http);
        return false;
      }
    } else {
      skip_.insert(provider);
    }
    return true;
  }

  // Adds the vendor's other models after its remaining routes, fast ones first; then goes on.
  void widen(const Route& route, const Route::Http& http) {
    auto receiver = router_->begin(id_);
    if (!receiver) {
      consumer_(cancelled_error(route));
      finish();
      return;
    }
    router_->cached_model_list(
        http.kind, *http.api_key,
        [self = shared_from_this(), route, http](tl::expected<ModelList, AiError> listed) {
          boost::asio::post(self->router_->executor(), [self, route, http, listed = std::move(listed)] {
            self->router_->end(self->id_);
            if (!listed) {  // only a cancel fails here
              self->consumer_(cancelled_error(route));
              self->finish();
              return;
            }
            self->insert_models(route, http, *listed);
            self->step();
          });
        },
        std::move(*receiver));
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
    consumer_ = nullptr;
    if (auto finished = std::move(finished_)) finished();
  }

  std::shared_ptr<Router> router_;
  std::shared_ptr<const prompt::PromptInput> request_;
  Consumer consumer_;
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

records::ErrorEvent cancelled_error(const Route& route) {
  return records::ErrorEvent{AiErrorKind::cancelled, std::string(records::kCancelledMessage),
                             std::string(provider_name(route))};
}

Router::Router(RouterParts parts) : parts_(std::move(parts)) {}

std::uint64_t Router::next_request_id() { return parts_.counter->take(); }

std::optional<CancelReceiver> Router::begin(std::uint64_t id) {
  auto [sender, receiver] = make_cancel_signal();
  CancelSender replaced;
  {
    std::lock_guard running(running_mutex_);
    {
      std::lock_guard lock(cancelled_mutex_);
      if (cancelled_.erase(id) > 0) return std::nullopt;
    }
    auto& slot = running_[id];
    replaced = std::move(slot);
    slot = std::move(sender);
  }
  return std::move(receiver);  // `replaced` is dropped here, outside the lock, closing its receiver
}

void Router::end(std::uint64_t id) {
  CancelSender dropped;
  std::lock_guard lock(running_mutex_);
  auto it = running_.find(id);
  if (it == running_.end()) return;
  dropped = std::move(it->second);
  running_.erase(it);
}

void Router::cancel(std::uint64_t id) {
  if (id == 0 || id >= parts_.counter->next.load()) return;  // never handed out
  for (const auto& backend : {parts_.backends.claude, parts_.backends.codex, parts_.backends.http}) {
    if (!backend->router_cancels()) backend->cancel(id);
  }
  CancelSender fired;
  {
    std::lock_guard running(running_mutex_);
    auto it = running_.find(id);
    if (it != running_.end()) {
      fired = std::move(it->second);
      running_.erase(it);
    } else {
      std::lock_guard lock(cancelled_mutex_);
      cancelled_.insert(id);
    }
  }
  fired.fire();
}

void Router::run(std::shared_ptr<const prompt::PromptInput> request, Consumer consumer, std::vector<Route> routes,
                 std::uint64_t id, std::function<void()> finished) {
  auto run = std::make_shared<Run>(shared_from_this(), std::move(request), std::move(consumer), std::move(routes), id,
                                   std::move(finished));
  run->step();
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
        auto body = nlohmann::json::parse(answer->body, nullptr, false);
        if (body.is_discarded()) {
          done(tl::unexpected(http_api::transport_error(
              {http::Failure::Kind::network, fmt::format("the answer is not JSON for url ({})", url)})));
          return;
        }
        if (answer->status < 200 || answer->status > 299) {
          done(tl::unexpected(http_api::classify_api_error(
              kind, static_cast<std::uint16_t>(answer->status),
              body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))));
          return;
        }
        ModelList list = models_from_answer(kind, body);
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
