/*
 * Builds the HTTP requests for each vendor and runs one streamed translation attempt over them. An
 * attempt checks its input, starts at the thinking option last known to work for its kind and
 * model, and sends one request; the engine's callbacks are passed through posted handlers that
 * feed the event reader and then the answer. Each ending goes through conclude, which reports
 * success, reports failure or sends the next option. HttpState outlives single attempts and
 * carries the engine, the settings and the lock-guarded option memory. The URL, header and body
 * builders do no network work themselves.
 */
#include "provider/http_api.h"

#include <fmt/format.h>

#include "cloud/cloud_address.h"
#include "http/test_origin.h"
#include "provider/attempt_run.h"
#include "provider/http_errors.h"
#include "provider/http_stream.h"
#include "provider/stream_parser.h"
#include "util/log.h"
#include "util/unicode.h"
#include "util/json_reader.h"

namespace tolvenmarch::provider::http_api {
namespace {

using nlohmann::json;
using records::AiErrorKind;

std::shared_ptr<spdlog::logger> logger() { return log::get("tolvenmarch_lib::provider::http_api"); }

// Invalid UTF-8 in a string is written as the replacement character; the library's default handler
// would throw instead, and the user's text goes into this body.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string_view test_variable(ApiKind kind) {
  switch (kind) {
    case ApiKind::cloud: return "";  // applied by cloud_base_url itself
    case ApiKind::anthropic: return "TOLVENMARCH_TEST_API_ANTHROPIC";
    case ApiKind::openai: return "TOLVENMARCH_TEST_API_OPENAI";
    case ApiKind::gemini: return "TOLVENMARCH_TEST_API_GEMINI";
    case ApiKind::openrouter: return "TOLVENMARCH_TEST_API_OPENROUTER";
  }
  return "";
}

// Percent-encodes everything but the unreserved characters, so the text stays one path segment.
std::string path_segment(std::string_view text) {
  // A slash in the name must not split the path: "a/b" becomes "a%2Fb". Bytes are read as unsigned
  // so that those above 0x7F print as two hex digits, for example C3 A9 as "%C3%A9".
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~';
    if (plain) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// The system text as a one-element block array, because cache_control can only be attached to a
// block, not to a plain string. It marks the unchanging prompt for the vendor's prompt cache.
json cached_system_block() {
  return json::array({{{"type", "text"}, {"text", std::string(prompt::system_text())}, {"cache_control", {{"type", "ephemeral"}}}}});
}

// The option's place depends on the vendor: merged into the top level for Anthropic, under
// "reasoning" for OpenAI and OpenRouter, under generationConfig.thinkingConfig for Gemini. The
// fragments in thinking_options must therefore keep the shape their kind expects here. A null
// option adds nothing.
json request_body(ApiKind kind, const std::string& model, const std::string& user, const json& option) {
  std::string system(prompt::system_text());
  switch (kind) {
    case ApiKind::cloud:
    case ApiKind::anthropic: {
      json body = {{"model", model},
                   {"max_tokens", kMaxTokens},
                   {"system", cached_system_block()},
                   {"messages", json::array({{{"role", "user"}, {"content", user}}})},
                   {"stream", true}};
      // The fragment may bring several top-level fields: the first Anthropic option adds both
      // "thinking" and "output_config". A key already in the body would be overwritten. Null is
      // not an object, so it skips the loop.
      if (option.is_object()) {
        for (const auto& [key, value] : option.items()) body[key] = value;
      }
      return body;
    }
    case ApiKind::openai: {
      json body = {{"model", model},
                   {"instructions", system},
                   {"input", json::array({{{"role", "user"}, {"content", user}}})},
                   {"stream", true},
                   {"store", false},
                   {"max_output_tokens", kMaxTokens}};
      if (!option.is_null()) body["reasoning"] = option;
      return body;
    }
    case ApiKind::gemini: {
      // Gemini's body names neither the model nor streaming; ask_request puts both in the URL.
      json config = {{"maxOutputTokens", kMaxTokens}};
      if (!option.is_null()) config["thinkingConfig"] = option;
      return {{"systemInstruction", {{"parts", json::array({{{"text", system}}})}}},
              {"contents", json::array({{{"role", "user"}, {"parts", json::array({{{"text", user}}})}}})},
              {"generationConfig", config}};
    }
    case ApiKind::openrouter: {
      // Only Anthropic models behind OpenRouter get the block with the cache mark; a name such as
      // "openai/x" gets the system text as a plain string.
      json system_content = model.starts_with("anthropic/") ? cached_system_block() : json(system);
      json body = {{"model", model},
                   {"messages", json::array({{{"role", "system"}, {"content", system_content}},
                                             {{"role", "user"}, {"content", user}}})},
                   {"stream", true},
                   {"max_tokens", kMaxTokens},
                   {"usage", {{"include", true}}}};
      if (!option.is_null()) body["reasoning"] = option;
      return body;
    }
  }
  return json::object();
}

// A status of 0, the value before any status has arrived, counts as unsuccessful.
bool successful(long status) { return status >= 200 && status <= 299; }

// Bounds how much of a refused answer is kept for classification.
constexpr std::size_t kRefusalBodyMax = 1024 * 1024;

// The HTTP protocol of one attempt: the thinking options tried one after another, each one streamed
// request whose server-sent events carry the answer.
class Ask final : public AttemptRun {
 public:
  // The parameter hides the attempt() method and has been moved from by the time the body runs, so
  // the route is read through this->attempt(). The route must hold the Http alternative, otherwise
  // std::get throws.
  Ask(std::shared_ptr<HttpState> state, boost::asio::any_io_executor executor, std::shared_ptr<clock::Clock> clock,
      Attempt attempt)
      : AttemptRun(std::move(executor), std::move(clock), std::move(attempt)), state_(std::move(state)) {
    const auto& route = std::get<Route::Http>(this->attempt().route.target);
    kind_ = route.kind;
    model_ = route.model;
    key_ = route.api_key.value_or("");
  }

 private:
  // Rejected means the thinking option was refused and the next may be tried; done and failed end
  // the attempt.
  enum class Outcome { done, rejected, failed };

  void start() override {
    const auto& text = attempt().request->text;
    // The limit counts code points, not bytes: 2000 Cyrillic letters take 4000 bytes and still
    // pass, while 2001 are refused before any request is made.
    if (kind_ == ApiKind::cloud && unicode::code_points(text) > kCloudMaxChars) {
      conclude(Outcome::failed, {AiErrorKind::too_long, fmt::format("{} characters; Tolvenmarch translates up to {} at once",
                                                                    unicode::code_points(text), kCloudMaxChars)});
      return;
    }
    if (!valid_model_name(model_)) {
      conclude(Outcome::failed, {AiErrorKind::cli, "The model name is not valid"});
      return;
    }
    // The saved index came from the same kind's list, so it is a valid position in it. Options
    // before it are not tried again in this attempt.
    index_ = state_->remembered_option(kind_, model_);
    // Sent here and not in send_option, so moving on to another option does not announce a second
    // start.
    send(records::StartedEvent{true});
    send_option();
  }

  // The request ends with the cancelled failure, which ends the attempt.
  void cancelled() override {
    // The flag covers a cancel that arrives when the current request has already ended with a
    // refusal: send_option sees it and does not start another request.
    cancel_asked_ = true;
    handle_.cancel();
  }

  // Runs once per option tried. Text, half-read events, status and refusal body from the previous
  // try are cleared first, or they would mix into the new answer.
  void send_option() {
    if (cancel_asked_) {
      conclude(Outcome::failed, {AiErrorKind::cancelled, std::string(records::kCancelledMessage)});
      return;
    }
    const auto& options = thinking_options(kind_);
    new_generation();
    answer.reset();
    reader_ = {};
    status_ = 0;
    refusal_body_.clear();
    http::Request request = ask_request(state_->config(), kind_, model_, key_, *attempt().request, options[index_]);
    // Copied before the request is moved into the engine, because received needs the address for
    // its error message.
    url_ = request.url;
    // The handlers keep this attempt alive until the engine has ended the request.
    http::Handlers handlers;
    handlers.on_status = posted([this](long status) { status_ = status; });
    // The chunk is only a view of the engine's bytes, so it is copied into an owned string before
    // being handed to the posted handler.
    handlers.on_data = [received = posted([this](const std::string& bytes) { this->received(bytes); })](
                           std::string_view chunk) { received(std::string(chunk)); };
    handlers.on_end = posted([this](std::optional<http::Failure> failure) { ended(std::move(failure)); });
    handle_ = state_->engine().start(std::move(request), std::move(handlers));
  }

  void received(const std::string& bytes) {
    // Without a 2xx status the bytes are an error body, not events, and are kept for ended to
    // examine. The size is tested before appending, so the last chunk kept may carry the total
    // past the limit.
    if (!successful(status_)) {
      if (refusal_body_.size() < kRefusalBodyMax) refusal_body_ += bytes;
      return;
    }
    for (const auto& payload : reader_.feed(bytes)) {
      // Payloads that are not JSON are passed over, such as the "[DONE]" line that closes a chat
      // completions stream.
      auto parsed = tolvenmarch::json::parse_free(payload);
      if (!parsed) continue;
      // Usage is read apart from the event kind, since one payload can carry token counts together
      // with text or with nothing else of interest.
      if (auto usage = parse_usage(kind_, *parsed)) merge_usage(answer.tokens(), *usage);
      auto event = parse_sse_event(kind_, *parsed);
      switch (event.kind) {
        case SseEvent::Kind::delta:
          send(answer.add(event.text, now()));
          break;
        case SseEvent::Kind::thinking:
          if (answer.thinking()) send(records::ThinkingEvent{});
          break;
        case SseEvent::Kind::error:
          // The HTTP status was already 2xx when this error came inside the stream, so 500 is
          // passed in its place for classification. Returning drops the payloads left in this
          // batch.
          handle_.cancel();
          conclude(Outcome::failed, classify_api_error(kind_, 500, event.text));
          return;
        case SseEvent::Kind::other:
          break;
      }
    }
    // Checked after the loop, so events completed by this chunk are still delivered before the
    // unfinished one ends the attempt.
    if (reader_.too_long()) {
      // A stream that never ends its event is broken, as a body too long to read is.
      handle_.cancel();
      conclude(Outcome::failed, transport_error(http::Failure{
                                    http::Failure::Kind::network,
                                    fmt::format("an event of the answer is longer than {} bytes for url ({})",
                                                kMaxPendingEvent, url_)}));
    }
  }

  // The order of the checks matters: a transport failure may leave no status, and the text means
  // something only after a 2xx status.
  void ended(std::optional<http::Failure> failure) {
    if (failure) {
      if (failure->kind == http::Failure::Kind::cancelled) {
        conclude(Outcome::failed, {AiErrorKind::cancelled, std::string(records::kCancelledMessage)});
      } else {
        conclude(Outcome::failed, transport_error(*failure));
      }
      return;
    }
    if (!successful(status_)) {
      const auto& option = thinking_options(kind_)[index_];
      // The body may be cut in the middle of a character or not be valid UTF-8, so it is converted
      // leniently before the search for words.
      std::string lower = unicode::to_lower(unicode::from_lossy(refusal_body_));
      bool names_thinking = lower.find("reasoning") != std::string::npos || lower.find("effort") != std::string::npos ||
                            lower.find("thinking") != std::string::npos;
      // All three conditions are needed to try again. With OpenAI's first option, a 400 that
      // mentions "reasoning.effort" leads to the second, while a 401 with the same words fails at
      // once. With the null option no setting was sent, so a 400 then is an ordinary error.
      if (status_ == 400 && !option.is_null() && names_thinking) {
        conclude(Outcome::rejected, {});
      } else {
        conclude(Outcome::failed, classify_api_error(kind_, static_cast<std::uint16_t>(status_), refusal_body_));
      }
      return;
    }
    // An answer of only white space counts as a failure, which also keeps its option from being
    // remembered.
    if (unicode::trim(answer.text()).empty()) {
      conclude(Outcome::failed, {AiErrorKind::cli, "The model returned no text"});
      return;
    }
    conclude(Outcome::done, {});
  }

  void conclude(Outcome outcome, AiError error) {
    switch (outcome) {
      case Outcome::done:
        // The index is saved only after a usable answer; a failure or a refusal leaves the memory
        // as it was.
        state_->remember_option(kind_, model_, index_);
        succeed(answer.done(now(), true, model_, std::string(api_kind_name(kind_))));
        return;
      case Outcome::rejected:
        // The search only moves forward. OpenAI has four options, so a start at remembered index 2
        // leaves just index 3, the null one, to try.
        if (index_ + 1 < thinking_options(kind_).size()) {
          logger()->info("{} {}: thinking option {} rejected, trying the next", api_kind_name(kind_), model_, index_);
          ++index_;
          send_option();
        } else {
          conclude(Outcome::failed, {AiErrorKind::cli, "The model rejected every thinking setting"});
        }
        return;
      case Outcome::failed:
        // No error text leaves with the key in it, whatever the vendor repeated.
        fail(without_key(std::move(error), key_));
        return;
    }
  }

  std::shared_ptr<HttpState> state_;
  ApiKind kind_ = ApiKind::cloud;
  std::string model_;
  std::string key_;
  // Position in thinking_options(kind_) of the option being tried; the value that succeeds goes
  // into the shared memory.
  std::size_t index_ = 0;
  // Stays set once raised, since a cancel applies to the whole attempt and not to one request.
  bool cancel_asked_ = false;
  http::RequestHandle handle_;
  // The option being tried.
  SseReader reader_;
  std::string url_;
  long status_ = 0;
  std::string refusal_body_;
};

}  // namespace

// Attempts share this state, so the map is read under the lock. The lookup uses find so that
// asking about an unknown model adds no entry.
std::size_t HttpState::remembered_option(ApiKind kind, const std::string& model) const {
  std::lock_guard lock(memory_mutex_);
  auto it = thinking_memory_.find({kind, model});
  return it == thinking_memory_.end() ? 0 : it->second;
}

void HttpState::remember_option(ApiKind kind, const std::string& model, std::size_t index) {
  std::lock_guard lock(memory_mutex_);
  // Overwrites the earlier value; when two attempts on one model succeed together, the later one
  // decides.
  thinking_memory_[{kind, model}] = index;
}

std::string base_url(ApiKind kind, const env::Env& env) {
  std::string url;
  switch (kind) {
    case ApiKind::cloud: url = cloud::cloud_base_url(env) + "/v1"; break;
    case ApiKind::anthropic: url = "https://api.anthropic.com/v1"; break;
    case ApiKind::openai: url = "https://api.openai.com/v1"; break;
    case ApiKind::gemini: url = "https://generativelanguage.googleapis.com/v1beta"; break;
    case ApiKind::openrouter: url = "https://openrouter.ai/api/v1"; break;
  }
  // The cloud address has already been through its own test override in cloud_base_url, so the
  // common one below is skipped.
  if (kind == ApiKind::cloud) return url;
  return http::with_test_origin(std::move(url), test_variable(kind), env);
}

// Built from the bare cloud address because the health path lies beside "/v1", not under it as
// base_url would place it.
std::string cloud_health_url(const env::Env& env) { return cloud::cloud_base_url(env) + "/health"; }

// The lists are function statics, so the returned references stay valid while attempts hold them.
// Each ends with null, which lets a model that refuses every setting still answer with its own
// default. Remembered values are positions in these lists and live only in memory, so the order
// may change between builds.
const std::vector<json>& thinking_options(ApiKind kind) {
  static const std::vector<json> anthropic = {
      {{"thinking", {{"type", "disabled"}}}, {"output_config", {{"effort", "low"}}}},
      {{"thinking", {{"type", "between_tools"}}}, {"output_config", {{"effort", "low"}}}},
      {{"output_config", {{"effort", "low"}}}},
      nullptr};
  static const std::vector<json> openai = {{{"effort", "none"}}, {{"effort", "minimal"}}, {{"effort", "low"}}, nullptr};
  static const std::vector<json> gemini = {
      {{"thinkingLevel", "minimal"}}, {{"thinkingBudget", 0}}, {{"thinkingLevel", "low"}}, nullptr};
  static const std::vector<json> openrouter = {
      {{"enabled", false}}, {{"effort", "minimal"}}, {{"effort", "low"}}, nullptr};
  // A single null entry: index 0 is the only position, and a cloud refusal is never retried with
  // another option.
  static const std::vector<json> cloud = {nullptr};
  switch (kind) {
    case ApiKind::anthropic: return anthropic;
    case ApiKind::openai: return openai;
    case ApiKind::gemini: return gemini;
    case ApiKind::openrouter: return openrouter;
    case ApiKind::cloud: return cloud;
  }
  return cloud;
}

// A slash is allowed, as OpenRouter names contain one; where the name enters a URL path,
// path_segment escapes it.
bool valid_model_name(std::string_view model) { return !model.empty() && !http::has_control_characters(model); }

void add_cloud_headers(http::Request& http_request, const std::string& token, const prompt::PromptInput& request,
                       const HttpConfig& config) {
  http_request.headers.emplace_back("Authorization", "Bearer " + token);
  // Two things can be absent: the callback itself, which would throw if called while empty, and a
  // usable zone name. Either way the header is left out and the request still goes.
  if (config.time_zone) {
    if (auto zone = cloud::time_zone(config.time_zone())) http_request.headers.emplace_back("X-Time-Zone", *zone);
  }
  if (request.listen_session) http_request.headers.emplace_back("X-Tolvenmarch-Listen", *request.listen_session);
}

// The body is built the same way for all kinds through request_body; the switch then sets the
// address and the key's header, which differ by vendor.
http::Request ask_request(const HttpConfig& config, ApiKind kind, const std::string& model, const std::string& key,
                          const prompt::PromptInput& request, const json& option) {
  http::Request out;
  out.method = "POST";
  out.total_limit = config.attempt_limit;
  std::string base = base_url(kind, config.env);
  out.body = dump(request_body(kind, model, prompt::build_prompt(request), option));
  out.headers.emplace_back("Content-Type", "application/json");
  switch (kind) {
    case ApiKind::cloud:
      out.url = base + "/messages";
      add_cloud_headers(out, key, request, config);
      break;
    case ApiKind::anthropic:
      out.url = base + "/messages";
      out.headers.emplace_back("x-api-key", key);
      out.headers.emplace_back("anthropic-version", std::string(kAnthropicVersion));
      break;
    case ApiKind::openai:
      out.url = base + "/responses";
      out.headers.emplace_back("Authorization", "Bearer " + key);
      break;
    case ApiKind::gemini:
      // The colon before the method name is added outside path_segment, which would turn it into
      // "%3A". The alt=sse parameter asks for server-sent events, the format SseReader reads;
      // without it Gemini streams a JSON array.
      out.url = base + "/models/" + path_segment(model) + ":streamGenerateContent?alt=sse";
      out.headers.emplace_back("x-goog-api-key", key);
      break;
    case ApiKind::openrouter:
      out.url = base + "/chat/completions";
      out.headers.emplace_back("Authorization", "Bearer " + key);
      out.headers.emplace_back("HTTP-Referer", config.referer);
      out.headers.emplace_back("X-Title", "Tolvenmarch");
      break;
  }
  return out;
}

// Only one page is asked for, with the page size in the URL where the vendor takes one. The body
// limit guards against an oversized list.
http::Request models_request(const HttpConfig& config, ApiKind kind, const std::string& key) {
  http::Request out;
  out.total_limit = config.list_limit;
  out.max_body_bytes = kModelListMaxBytes;
  std::string base = base_url(kind, config.env);
  switch (kind) {
    case ApiKind::anthropic:
      out.url = base + "/models?limit=100";
      out.headers = {{"x-api-key", key}, {"anthropic-version", std::string(kAnthropicVersion)}};
      break;
    case ApiKind::openai:
    case ApiKind::openrouter:
      out.url = base + "/models";
      out.headers = {{"Authorization", "Bearer " + key}};
      break;
    case ApiKind::gemini:
      out.url = base + "/models?pageSize=200";
      out.headers = {{"x-goog-api-key", key}};
      break;
    case ApiKind::cloud: {
      // The cloud has no list request here; its health check carries the same key and time zone
      // headers as a translation, but no listen header.
      out.url = cloud_health_url(config.env);
      out.headers = {{"Authorization", "Bearer " + key}};
      if (config.time_zone) {
        if (auto zone = cloud::time_zone(config.time_zone())) out.headers.emplace_back("X-Time-Zone", *zone);
      }
      break;
    }
  }
  return out;
}

void warm_up_task(HttpState& state, http::Request request) {
  // The callback is empty and captures nothing, so the result is dropped without touching the
  // caller's data.
  state.engine().fetch(std::move(request), [](const tl::expected<http::Response, http::Failure>&) {});
}

void HttpBackend::ask(Attempt attempt) {
  // Each attempt gets its own Ask, so retry position and partial answer are not shared; state_ is
  // shared, which is how one attempt's working option reaches the next.
  AttemptRun::launch(std::make_shared<Ask>(state_, executor_, clock_, std::move(attempt)));
}

}  // namespace tolvenmarch::provider::http_api
