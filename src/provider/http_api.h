// The HTTP back end: one route answered by a vendor's streaming API (Anthropic Messages, OpenAI
// Responses, Gemini streamGenerateContent, OpenRouter chat completions, or the cloud service,
// which takes the Anthropic shape). Each request carries one "thinking option", a body fragment that
// keeps the model's reasoning off or small; when the vendor refuses it, the next is tried, and the
// one that answered is remembered per (kind, model) while the program runs. Also the model-list
// (or cloud health) request, which the warm-up sends to open a pooled connection early.
//
// Test seam: TOLVENMARCH_TEST_API_ANTHROPIC, _OPENAI, _GEMINI, _OPENROUTER and _CLOUD, set to
// "http://127.0.0.1:PORT", replace the scheme, host and port of that vendor's base URL (paths stay);
// a value whose host is not loopback is ignored.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "http/engine.h"
#include "provider/attempt.h"
#include "util/clock.h"
#include "util/env.h"

namespace tolvenmarch::provider::http_api {

inline constexpr std::chrono::milliseconds kAttemptLimit{90'000};
inline constexpr std::chrono::milliseconds kModelListLimit{20'000};
inline constexpr std::size_t kModelListMaxBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxTokens = 4000;
inline constexpr std::size_t kCloudMaxChars = 2000;
inline constexpr std::string_view kAnthropicVersion = "2023-06-01";
inline constexpr std::string_view kProductSite = "https://tolvenmarch.app";

struct HttpConfig {
  env::Env env = env::process();
  std::function<std::optional<std::string>()> time_zone;  // the local zone name; may be empty
  std::string referer{kProductSite};                       // OpenRouter's HTTP-Referer
  std::chrono::milliseconds attempt_limit = kAttemptLimit;
  std::chrono::milliseconds list_limit = kModelListLimit;  // model lists and the cloud health check
};

// The HTTP part of the router: the shared engine, the settings above and the thinking memory.
class HttpState {
 public:
  HttpState(std::shared_ptr<http::Engine> engine, HttpConfig config)
      : engine_(std::move(engine)), config_(std::move(config)) {}
  http::Engine& engine() { return *engine_; }
  const std::shared_ptr<http::Engine>& shared_engine() const { return engine_; }
  const HttpConfig& config() const { return config_; }

  // The option index to start from for (kind, model): 0 until one has answered.
  std::size_t remembered_option(ApiKind kind, const std::string& model) const;
  void remember_option(ApiKind kind, const std::string& model, std::size_t index);

 private:
  std::shared_ptr<http::Engine> engine_;
  HttpConfig config_;
  mutable std::mutex memory_mutex_;
  std::map<std::pair<ApiKind, std::string>, std::size_t> thinking_memory_;
};

// The vendor's API base, e.g. "https://api.openai.com/v1" (with the test seam applied).
std::string base_url(ApiKind kind, const env::Env& env);

// The cloud's health address: the cloud base URL followed by "/health".
std::string cloud_health_url(const env::Env& env);

// The thinking options of a kind, in the order they are tried (null: no setting sent).
const std::vector<nlohmann::json>& thinking_options(ApiKind kind);

// A model name may travel in a URL: not empty, no control characters.
bool valid_model_name(std::string_view model);

// The streaming request of one option: URL, headers and JSON body.
http::Request ask_request(const HttpConfig& config, ApiKind kind, const std::string& model, const std::string& key,
                          const prompt::PromptInput& request, const nlohmann::json& option);

// The cloud's headers: Authorization, X-Time-Zone when known, X-Tolvenmarch-Listen when set.
void add_cloud_headers(http::Request& http_request, const std::string& token, const prompt::PromptInput& request,
                       const HttpConfig& config);

// The model-list GET of a kind (for the cloud, its health check), bounded by the list limit.
http::Request models_request(const HttpConfig& config, ApiKind kind, const std::string& key);

// Sends the request once and forgets the answer and any failure.
void warm_up_task(HttpState& state, http::Request request);

// The back end object the router starts HTTP attempts on. Events reach the attempt's sink on a
// strand of `executor`, in order; the engine thread only hands bytes over.
class HttpBackend final : public Backend {
 public:
  HttpBackend(std::shared_ptr<HttpState> state, boost::asio::any_io_executor executor,
              std::shared_ptr<clock::Clock> clock = std::make_shared<clock::SystemClock>())
      : state_(std::move(state)), executor_(std::move(executor)), clock_(std::move(clock)) {}
  void ask(Attempt attempt) override;

 private:
  std::shared_ptr<HttpState> state_;
  boost::asio::any_io_executor executor_;
  std::shared_ptr<clock::Clock> clock_;  // the attempt's times; the engine bounds the request itself
};

}  // namespace tolvenmarch::provider::http_api
