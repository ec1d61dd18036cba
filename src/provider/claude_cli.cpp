#include "provider/claude_cli.h"

#include <system_error>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "prompt/prompt.h"
#include "provider/stream_parser.h"
#include "util/log.h"
#include "util/unicode.h"

namespace tolvenmarch::provider::claude_cli {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;
using records::AiErrorKind;
using cli_tools::contains_any;
using cli_tools::member;
using cli_tools::ms_between;
using cli_tools::non_negative;

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("tolvenmarch_lib::provider::claude_cli"); }

}  // namespace

fs::path find_claude(const env::Env& env) {
  std::vector<fs::path> fallback;
  if (auto bin = cli_tools::user_bin_folder(env)) fallback.push_back(*bin);
  if (auto tools = cli_tools::own_tools_folder(env)) fallback.push_back(*tools);
  if (auto found = cli_tools::find_tool("claude", env, fallback)) return *found;
  if (!fallback.empty()) return fallback.front() / "claude";
  return "/nonexistent/claude";
}

std::vector<std::string> spawn_args(const std::string& model) {
  return {"-p",
          "--safe-mode",
          "--tools",
          "",
          "--no-session-persistence",
          "--effort",
          "low",
          "--model",
          model,
          "--system-prompt",
          std::string(prompt::system_text()),
          "--input-format",
          "stream-json",
          "--output-format",
          "stream-json",
          "--verbose",
          "--include-partial-messages"};
}

std::string request_line(const std::string& user_message) {
  json line = {{"message", {{"content", user_message}, {"role", "user"}}}, {"type", "user"}};
  return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

bool is_third_party_refusal(std::string_view lowered) {
  return contains_any(lowered, {"third-party", "third party", "not permitted", "only authorized for use",
                                "not allowed to use", "unauthorized client"});
}

AiError classify_error(std::string_view text) {
  std::string lowered = unicode::to_lower(text);
  AiErrorKind kind = AiErrorKind::cli;
  if (is_third_party_refusal(lowered)) {
    kind = AiErrorKind::blocked;
  } else if (contains_any(lowered, {"login", "log in", "authenticat", "oauth"})) {
    kind = AiErrorKind::not_logged_in;
  } else if (contains_any(lowered, {"rate limit", "usage limit", "limit reached"})) {
    kind = AiErrorKind::rate_limited;
  }
  std::string message = unicode::trim(text);
  if (message.empty()) message = "the claude process exited unexpectedly";
  return {kind, std::move(message)};
}

std::optional<AiError> api_retry_error(const json& line) {
  const json& subtype = member(line, "subtype");
  if (!subtype.is_string() || subtype.get<std::string>() != "api_retry") return std::nullopt;
  auto attempt = non_negative(member(line, "attempt"));
  if (!attempt || *attempt <= 3) return std::nullopt;
  const json& error = member(line, "error");
  std::string detail = error.is_string() ? error.get<std::string>() : "unknown";
  auto status = non_negative(member(line, "error_status"));
  if (!status) return AiError{AiErrorKind::network, fmt::format("Could not reach Claude ({})", detail)};
  if (*status == 407) {
    return AiError{AiErrorKind::network, fmt::format("Could not reach Claude: proxy answered 407 ({})", detail)};
  }
  if (*status == 429) return AiError{AiErrorKind::rate_limited, fmt::format("Claude answered 429 ({})", detail)};
  return AiError{AiErrorKind::cli, fmt::format("Claude answered {} ({})", *status, detail)};
}

records::RateLimit parse_rate_limit(const json& info) {
  records::RateLimit out;
  const json& status = member(info, "status");
  out.status = status.is_string() ? status.get<std::string>() : "unknown";
  const json& utilization = member(info, "utilization");
  if (utilization.is_number()) out.utilization = utilization.get<double>();
  const json& resets = member(info, "resetsAt");
  if (resets.is_number_integer() &&
      (!resets.is_number_unsigned() ||
       resets.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
    out.resets_at = resets.get<std::int64_t>();
  }
  const json& type = member(info, "rateLimitType");
  if (type.is_string()) out.limit_type = type.get<std::string>();
  return out;
}

records::Tokens parse_usage(const json& usage) {
  records::Tokens out;
  if (!usage.is_object()) return out;
  auto count = [&](const char* key) { return non_negative(member(usage, key)).value_or(0); };
  std::uint64_t cache_read = count("cache_read_input_tokens");
  out.input = count("input_tokens") + cache_read + count("cache_creation_input_tokens");
  out.cached = cache_read;
  out.output = non_negative(member(usage, "output_tokens"));
  return out;
}

bool is_not_success(const json& subtype) { return !subtype.is_string() || subtype.get<std::string>() != "success"; }

// ---------------------------------------------------------------------------------------------
// The record

std::shared_ptr<ClaudeCli> ClaudeCli::create(job::Job spawner, asio::any_io_executor executor,
                                             std::shared_ptr<clock::Clock> clock, ClaudeConfig config) {
  return std::shared_ptr<ClaudeCli>(new ClaudeCli(std::move(spawner), std::move(executor), std::move(clock),
                                                  std::move(config)));
}

ClaudeCli::ClaudeCli(job::Job spawner, asio::any_io_executor executor, std::shared_ptr<clock::Clock> clock,
                     ClaudeConfig config)
    : spawner_(std::move(spawner)), executor_(std::move(executor)), clock_(std::move(clock)), config_(std::move(config)) {
  std::error_code ec;
  fs::create_directories(config_.work_dir, ec);  // a failure shows when a process starts
  claude_path_ = find_claude(config_.env);
  model_ = config_.model;
}

ClaudeCli::~ClaudeCli() {
  std::lock_guard lock(recycler_mutex_);
  stopped_ = true;
  recycler_.cancel();
}

fs::path ClaudeCli::exe_path() const {
  std::shared_lock lock(path_mutex_);
  return claude_path_;
}

std::string ClaudeCli::current_model() const {
  std::lock_guard lock(model_mutex_);
  return model_;
}

void ClaudeCli::refresh_exe() {
  auto found = find_claude(config_.env);
  {
    std::unique_lock lock(path_mutex_);
    claude_path_ = std::move(found);
  }
  boot_spare();
}

void ClaudeCli::set_model(std::string model) {
  {
    std::lock_guard lock(model_mutex_);
    model_ = std::move(model);
  }
  std::optional<ClaudeProcess> old = take_spare();
  if (old) (void)old->child.kill();
  old.reset();
  boot_spare();
}

Result<ClaudeProcess, process::Failure> ClaudeCli::spawn(const std::string& model) {
  process::Command command;
  command.program = exe_path();
  command.args = spawn_args(model);
  command.working_folder = config_.work_dir;
  command.env.remove_prefixed = {"CLAUDE"};
  auto child = spawner_->spawn(command, executor_);
  if (!child) return tl::unexpected(child.error());
  auto text = std::make_shared<cli_tools::StderrText>(kStderrCap);
  cli_tools::StderrText::collect(text, *child->take_stderr());
  auto input = child->take_stdin();
  auto output = child->take_stdout();
  return ClaudeProcess{std::move(*child), std::move(*input), std::move(*output), std::move(text), model,
                       clock_->monotonic()};
}

void ClaudeCli::boot_spare() {
  asio::post(executor_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->boot_now();
  });
}

void ClaudeCli::boot_now() {
  std::string model = current_model();
  // A model that could read as an option never reaches the tool's arguments (a request with it
  // fails on its own check).
  if (!cli_tools::valid_model_argument(model)) {
    logger()->warn("could not boot a spare claude process: the model name is not valid");
    return;
  }
  {
    std::lock_guard lock(spare_mutex_);
    if (spare_ || booting_) return;
    booting_ = true;
  }
  auto made = spawn(model);
  std::optional<ClaudeProcess> unused;
  bool again = false;
  {
    std::lock_guard lock(spare_mutex_);
    booting_ = false;
    if (!made) {
      // logged below, outside the lock
    } else if (spare_ || made->model != current_model()) {
      unused = std::move(*made);
      again = !spare_;  // the model changed while this one started
    } else {
      spare_ = std::move(*made);
    }
  }
  if (!made) logger()->warn("could not boot a spare claude process: {}", made.error().text);
  unused.reset();
  if (again) boot_spare();
}

void ClaudeCli::start_recycler() {
  std::lock_guard lock(recycler_mutex_);
  if (stopped_) return;
  recycler_ = clock_->after(config_.recycle_every, [weak = weak_from_this()] {
    // The reference moves on to the executor: the last one must never be dropped on the timer's thread.
    if (auto self = weak.lock()) {
      auto& executor = self->executor_;
      asio::post(executor, [self = std::move(self)] { self->recycle_pass(); });
    }
  });
}

void ClaudeCli::recycle_pass() {
  std::optional<ClaudeProcess> old;
  {
    std::lock_guard lock(spare_mutex_);
    if (spare_ && clock_->monotonic() - spare_->started_at > config_.spare_max_age) old = std::exchange(spare_, std::nullopt);
  }
  if (old) {
    (void)old->child.kill();
    old.reset();
    boot_spare();
  }
  start_recycler();
}

std::optional<pid_t> ClaudeCli::spare_pid() const {
  std::lock_guard lock(spare_mutex_);
  if (!spare_) return std::nullopt;
  return spare_->child.pid();
}

std::optional<ClaudeProcess> ClaudeCli::take_spare() {
  std::lock_guard lock(spare_mutex_);
  return std::exchange(spare_, std::nullopt);
}

bool ClaudeCli::offer_spare(ClaudeProcess& process) {
  std::lock_guard lock(spare_mutex_);
  if (spare_) return false;
  spare_ = std::move(process);
  return true;
}

void ClaudeCli::cancel(std::uint64_t request_id) {
  CancelSender sender;
  {
    std::lock_guard running(running_mutex_);
    auto it = running_.find(request_id);
    if (it != running_.end()) {
      sender = std::move(it->second);
      running_.erase(it);
    } else {
      std::lock_guard cancelled(cancelled_mutex_);
      cancelled_.insert(request_id);
    }
  }
  sender.fire();
}

std::optional<CancelReceiver> ClaudeCli::register_request(std::uint64_t id) {
  std::lock_guard running(running_mutex_);
  {
    std::lock_guard cancelled(cancelled_mutex_);
    if (cancelled_.erase(id) > 0) return std::nullopt;
  }
  auto [sender, receiver] = make_cancel_signal();
  running_[id] = std::move(sender);
  return std::move(receiver);
}

void ClaudeCli::unregister_request(std::uint64_t id) {
  CancelSender sender;
  {
    std::lock_guard running(running_mutex_);
    auto it = running_.find(id);
    if (it == running_.end()) return;
    sender = std::move(it->second);
    running_.erase(it);
  }
}

// ---------------------------------------------------------------------------------------------
// One attempt

namespace {

using Strand = asio::strand<asio::any_io_executor>;

class Ask : public std::enable_shared_from_this<Ask> {
 public:
  Ask(std::shared_ptr<ClaudeCli> cli, Attempt attempt)
      : cli_(std::move(cli)), strand_(asio::make_strand(cli_->executor())), attempt_(std::move(attempt)) {}
  // An attempt freed without its final event (its executor went away) still stops its timers first.
  ~Ask() { cancel_timers(); }

  void begin() {
    asio::post(strand_, [self = shared_from_this()] { self->start(); });
  }

 private:
  template <class Fn>
  auto on_strand(Fn fn) {
    return asio::bind_executor(strand_, [self = shared_from_this(), fn](auto&&... args) mutable {
      if (!self->over_) fn(*self, std::forward<decltype(args)>(args)...);
    });
  }
  // Runs `method` on the strand unless the attempt is over. Takes its reference by value and moves
  // it on, so a timer's thread never holds the last one.
  static void post_to(std::shared_ptr<Ask> self, void (Ask::*method)()) {
    auto& strand = self->strand_;
    asio::post(strand, [self = std::move(self), method] {
      if (!self->over_) ((*self).*method)();
    });
  }

  void start() {
    keep_alive_ = shared_from_this();  // timers and collectors hold weak references only
    start_ = cli_->clock().monotonic();
    auto receiver = cli_->register_request(attempt_.request_id);
    if (!receiver) {
      fail({AiErrorKind::cancelled, std::string(records::kCancelledMessage)});
      return;
    }
    registered_ = true;
    cancel_ = std::move(*receiver);
    cancel_.on_cancel([weak = weak_from_this()] {
      if (auto self = weak.lock()) post_to(std::move(self), &Ask::cancelled);
    });
    const auto* route = std::get_if<Route::ClaudeCli>(&attempt_.route.target);
    model_ = route && route->model ? *route->model : cli_->current_model();
    if (!model_ok()) return;

    if (auto spare = cli_->take_spare()) {
      if (spare->model == model_) {
        process_ = std::move(spare);
        warm_ = true;
      } else {
        (void)spare->child.kill();
      }
    }
    std::optional<process::Failure> failure;
    if (!process_) {
      auto made = cli_->spawn(model_);
      if (made) process_ = std::move(*made);
      else failure = made.error();
    }
    cli_->boot_spare();
    if (failure) {
      auto kind = failure->kind == process::FailureKind::not_found ? AiErrorKind::not_installed : AiErrorKind::cli;
      fail({kind, failure->text});
      return;
    }
    if (cancel_.cancelled()) {
      if (!cli_->offer_spare(*process_)) (void)process_->child.kill();
      process_.reset();
      fail({AiErrorKind::cancelled, std::string(records::kCancelledMessage)});
      return;
    }
    attempt_.sink(records::StartedEvent{warm_});
    // The limit runs from before the write: a tool that never reads a question larger than its pipe
    // would hold the write, and the attempt, for ever.
    deadline_ = cli_->clock().after(cli_->config().answer_limit, [weak = weak_from_this()] {
      if (auto self = weak.lock()) post_to(std::move(self), &Ask::timed_out);
    });
    process_->input.async_write(request_line(prompt::build_prompt(*attempt_.request)),
                                on_strand([](Ask& self, Result<void> written) { self.written(std::move(written)); }));
  }

  bool model_ok() {
    if (cli_tools::valid_model_argument(model_)) return true;
    fail({AiErrorKind::cli, "The model name is not valid"});
    return false;
  }

  void written(Result<void> result) {
    if (!result) {
      fail({AiErrorKind::cli, fmt::format("could not send the request: {}", result.error())});
      return;
    }
    read_next();
  }

  void read_next() {
    process_->output.async_read_line(on_strand([](Ask& self, process::ReadResult line) { self.got(std::move(line)); }));
  }

  void got(process::ReadResult line) {
    if (!line || !*line || !unicode::is_valid_utf8(**line)) {
      output_ended();
      return;
    }
    handle(**line);
    if (!over_) read_next();
  }

  void handle(const std::string& text) {
    json line = json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object()) return;
    const json& type = member(line, "type");
    if (!type.is_string()) return;
    const auto& name = type.get_ref<const std::string&>();
    if (name == "system") {
      if (auto error = api_retry_error(line)) fail(*error);
    } else if (name == "stream_event") {
      stream_event(member(line, "event"));
    } else if (name == "rate_limit_event") {
      rate_limit_ = parse_rate_limit(member(line, "rate_limit_info"));
    } else if (name == "result") {
      result(line);
    }
  }

  void stream_event(const json& event) {
    const json& type = member(event, "type");
    if (!type.is_string()) return;
    if (type == "content_block_start" && member(member(event, "content_block"), "type") == "thinking") {
      if (!thought_) {
        thought_ = true;
        attempt_.sink(records::ThinkingEvent{});
      }
    } else if (type == "content_block_delta") {
      const json& delta = member(event, "delta");
      const json& text = member(delta, "text");
      if (member(delta, "type") != "text_delta" || !text.is_string()) return;
      if (!first_token_) first_token_ = ms_between(start_, cli_->clock().monotonic());
      attempt_.sink(records::DeltaEvent{stream_parser::append_and_parse(answer_, text.get<std::string>())});
    }
  }

  void result(const json& line) {
    const json& text = member(line, "result");
    if (member(line, "is_error") == true || is_not_success(member(line, "subtype"))) {
      fail(classify_error(text.is_string() ? text.get<std::string>() : "Claude returned an error"));
      return;
    }
    std::string final_text = text.is_string() ? text.get<std::string>() : answer_;
    records::DoneEvent done;
    done.sections = stream_parser::parse_tagged_output(final_text);
    done.rate_limit = rate_limit_;
    done.timing.first_token_ms = first_token_;
    done.timing.total_ms = ms_between(start_, cli_->clock().monotonic());
    done.timing.thought = thought_;
    done.timing.warm = warm_;
    done.timing.model = model_;
    done.timing.prompt_version = prompt::kPromptVersion;
    done.timing.provider = "claude";
    done.timing.tokens = parse_usage(member(line, "usage"));
    finish(std::move(done));
  }

  // The output has ended without a result: the standard error text decides, once its collector has
  // read to the end or the grace time is over.
  void output_ended() {
    process_->stderr_text->on_end([weak = weak_from_this()] {
      if (auto self = weak.lock()) post_to(std::move(self), &Ask::classify_stderr);
    });
    grace_ = cli_->clock().after(cli_->config().stderr_grace,
                                 [weak = weak_from_this()] {
      if (auto self = weak.lock()) post_to(std::move(self), &Ask::classify_stderr);
    });
  }

  void classify_stderr() { fail(classify_error(process_->stderr_text->text())); }
  void cancelled() { fail({AiErrorKind::cancelled, std::string(records::kCancelledMessage)}); }
  void timed_out() { fail({AiErrorKind::timeout, "Claude did not answer in time"}); }

  void fail(AiError error) { finish(error_event(error)); }

  void finish(records::StreamEvent final_event) {
    over_ = true;
    cancel_timers();
    if (registered_) cli_->unregister_request(attempt_.request_id);
    if (process_) (void)process_->child.kill();
    attempt_.sink(std::move(final_event));
    auto finished = std::move(attempt_.finished);
    attempt_.sink = nullptr;
    cancel_ = CancelReceiver();
    if (finished) finished();
    keep_alive_.reset();
  }

  // Once this returns no timer callback of this attempt is running or will run.
  void cancel_timers() {
    deadline_.cancel();
    grace_.cancel();
  }

  std::shared_ptr<ClaudeCli> cli_;
  std::shared_ptr<Ask> keep_alive_;  // from the start to the final event
  Strand strand_;
  Attempt attempt_;
  CancelReceiver cancel_;
  bool registered_ = false;
  bool over_ = false;
  clock::Instant start_{};
  std::string model_;
  bool warm_ = false;
  std::optional<ClaudeProcess> process_;
  std::string answer_;
  std::optional<std::uint64_t> first_token_;
  bool thought_ = false;
  std::optional<records::RateLimit> rate_limit_;
  clock::Timer deadline_;
  clock::Timer grace_;
};

}  // namespace

void ClaudeCli::ask(Attempt attempt) { std::make_shared<Ask>(shared_from_this(), std::move(attempt))->begin(); }

}  // namespace tolvenmarch::provider::claude_cli
