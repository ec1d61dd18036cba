/*
 * Turns one request into one run of the claude tool. ask launches an Ask, which registers for
 * cancels, takes the spare process or spawns one, writes the question and reads JSON lines until a
 * result, an error or the end of output settles it, unless the time limit or a cancel comes first.
 * ClaudeCli owns the slot for the spare: boot_now fills it on the executor, take_spare empties it
 * and recycle_pass replaces a spare that is too old. The free functions translate between the
 * program's records and the tool's arguments, JSON and error text.
 */
#include "provider/claude_cli.h"

#include <system_error>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "prompt/prompt.h"
#include "provider/attempt_run.h"
#include "util/json_fields.h"
#include "util/log.h"
#include "util/tool_path.h"
#include "util/unicode.h"
#include "util/json_reader.h"

namespace tolvenmarch::provider::claude_cli {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;
using records::AiErrorKind;
using cli_tools::contains_any;
using json_fields::member;
using json_fields::non_negative;

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("tolvenmarch_lib::provider::claude_cli"); }

}  // namespace

fs::path find_claude(const env::Env& env) {
  std::vector<fs::path> fallback;
  if (auto bin = tool_path::user_bin_folder(env)) fallback.push_back(*bin);
  if (auto tools = tool_path::own_tools_folder(env)) fallback.push_back(*tools);
  if (auto found = tool_path::find_tool("claude", env, fallback)) return *found;
  // A path is returned even when the search found nothing, so a missing tool shows up as a
  // not_found failure of spawn, which Ask::start reports as not_installed.
  if (!fallback.empty()) return fallback.front() / "claude";
  return "/nonexistent/claude";
}

// Model and system prompt are fixed when the process starts, while the question follows on
// standard input. So a spare can start before any request exists, but it can serve only requests
// for its own model.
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
  // dump escapes line breaks inside the message, which keeps the question on one line, and
  // replaces invalid UTF-8 instead of throwing.
  return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

bool is_third_party_refusal(std::string_view lowered) {
  return contains_any(lowered, {"third-party", "third party", "not permitted", "only authorized for use",
                                "not allowed to use", "unauthorized client"});
}

AiError classify_error(std::string_view text) {
  std::string lowered = unicode::to_lower(text);
  AiErrorKind kind = AiErrorKind::cli;
  // The first match wins, so the order matters: a text with both "OAuth" and "not permitted" is
  // blocked, not not_logged_in. Matching uses the lowered copy; the message keeps the original
  // spelling.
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

// Decides when the tool's own retries have gone on too long. Attempts 1 to 3 give no error and the
// tool carries on; attempt 4 ends the request. Without an HTTP status no answer came back, which
// counts as a network error, as does a proxy's 407; a status of 500 gives kind cli.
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
  // The parser stores non-negative integers as unsigned, so a value above the int64 maximum, such
  // as 9223372036854775808, would turn negative in the conversion. It is left out instead.
  if (resets.is_number_integer() &&
      (!resets.is_number_unsigned() ||
       resets.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
    out.resets_at = resets.get<std::int64_t>();
  }
  const json& type = member(info, "rateLimitType");
  if (type.is_string()) out.limit_type = type.get<std::string>();
  return out;
}

// Cached tokens are part of the input total: input_tokens 10, cache read 200 and cache creation 30
// give input 240 and cached 200. A missing input count adds 0, while a missing output count leaves
// output unset.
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

// A missing or non-string subtype counts as a failure too.
bool is_not_success(const json& subtype) { return !subtype.is_string() || subtype.get<std::string>() != "success"; }

// ---------------------------------------------------------------------------------------------
// The record

std::shared_ptr<ClaudeCli> ClaudeCli::create(job::Job spawner, asio::any_io_executor executor,
                                             std::shared_ptr<clock::Clock> clock, ClaudeConfig config) {
  // The constructor is private, so make_shared cannot reach it. A shared_ptr must own the object,
  // because the background work goes through weak_from_this.
  return std::shared_ptr<ClaudeCli>(new ClaudeCli(std::move(spawner), std::move(executor), std::move(clock),
                                                  std::move(config)));
}

ClaudeCli::ClaudeCli(job::Job spawner, asio::any_io_executor executor, std::shared_ptr<clock::Clock> clock,
                     ClaudeConfig config)
    : spawner_(std::move(spawner)), executor_(std::move(executor)), clock_(std::move(clock)), config_(std::move(config)) {
  // No spare is started in the constructor: weak_from_this is still empty here, so the posted task
  // would find no object.
  std::error_code ec;
  fs::create_directories(config_.work_dir, ec);  // a failure shows when a process starts
  claude_path_ = find_claude(config_.env);
  model_ = config_.model;
}

ClaudeCli::~ClaudeCli() {
  std::lock_guard lock(recycler_mutex_);
  // Set under the same lock that start_recycler takes, so the timer is not armed again after this
  // cancel.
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
  // The search runs before the lock is taken, so readers of the path do not wait for it. A spare
  // that is already there stays, since boot_now leaves a filled slot alone.
  auto found = find_claude(config_.env);
  {
    std::unique_lock lock(path_mutex_);
    claude_path_ = std::move(found);
  }
  boot_spare();
}

void ClaudeCli::set_model(std::string model) {
  {
    // The new model is stored before the spare is taken. If a boot for "sonnet" is under way when
    // "opus" is set, the slot is still empty here; boot_now then sees the mismatch, drops its
    // process and boots again with "opus".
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
  // Collecting starts at once, so a spare's error output is drained while it waits and is there to
  // classify if its request fails.
  cli_tools::StderrText::collect(text, *child->take_stderr());
  auto input = child->take_stdin();
  auto output = child->take_stdout();
  return ClaudeProcess{std::move(*child), std::move(*input), std::move(*output), std::move(text), model,
                       clock_->monotonic()};
}

void ClaudeCli::boot_spare() {
  // Posted so that the caller does not wait for a process start. The weak pointer keeps a queued
  // boot from extending the object's life.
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
    // booting_ claims the slot while the mutex is free during spawn, so of several queued boots
    // one starts a process and the others return.
    if (spare_ || booting_) return;
    booting_ = true;
  }
  auto made = spawn(model);
  std::optional<ClaudeProcess> unused;
  bool again = false;
  {
    // The slot may have been filled by offer_spare during the spawn, so it is checked again.
    // current_model locks model_mutex_ inside this lock; code that holds model_mutex_ must
    // therefore not take spare_mutex_.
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
  // A failed start is not retried from here; the next call of boot_spare tries again.
  if (!made) logger()->warn("could not boot a spare claude process: {}", made.error().text);
  unused.reset();
  if (again) boot_spare();
}

void ClaudeCli::start_recycler() {
  std::lock_guard lock(recycler_mutex_);
  if (stopped_) return;
  // The timer runs once, and recycle_pass arms it again when it has finished, so passes do not
  // overlap.
  recycler_ = clock_->after(config_.recycle_every, [weak = weak_from_this()] {
    // The reference moves on to the executor: the last one must never be dropped on the timer's thread.
    if (auto self = weak.lock()) {
      // Fetched before the post, because the capture moves self away and the order in which call
      // arguments are evaluated is not fixed.
      auto& executor = self->executor_;
      asio::post(executor, [self = std::move(self)] { self->recycle_pass(); });
    }
  });
}

void ClaudeCli::recycle_pass() {
  std::optional<ClaudeProcess> old;
  {
    std::lock_guard lock(spare_mutex_);
    // The spare leaves the slot under the lock, so no request can take a process that is about to
    // be killed. With the defaults, one aged exactly 20 minutes stays until the next pass, about a
    // minute later.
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
  // exchange also empties the slot; moving from the optional alone would leave it engaged with a
  // moved-out process.
  return std::exchange(spare_, std::nullopt);
}

// On false the process is untouched and still the caller's to kill. The model is not compared
// here; Ask::start does that when it takes a spare.
bool ClaudeCli::offer_spare(ClaudeProcess& process) {
  std::lock_guard lock(spare_mutex_);
  if (spare_) return false;
  spare_ = std::move(process);
  return true;
}

void ClaudeCli::cancel(std::uint64_t request_id) { requests_.cancel(request_id); }

// ---------------------------------------------------------------------------------------------
// One attempt

namespace {

// The Claude Code protocol of one attempt: a spare or new process, the question as one line, the
// stream-json answer read line by line, standard error deciding a failure without a result.
class Ask final : public AttemptRun {
 public:
  // The base is initialised first, so cli is still set when its executor and clock are read; the
  // move into cli_ comes after.
  Ask(std::shared_ptr<ClaudeCli> cli, Attempt attempt)
      : AttemptRun(cli->executor(), cli->shared_clock(), std::move(attempt)), cli_(std::move(cli)) {}

 private:
  void start() override {
    auto receiver = cli_->requests().begin(attempt().request_id);
    if (!receiver) {
      cancelled();
      return;
    }
    // Tells stop that the table holds an entry for this id, so the early failures below can remove
    // it as well.
    registered_ = true;
    watch_cancel(std::move(*receiver));
    const auto* route = std::get_if<Route::ClaudeCli>(&attempt().route.target);
    model_ = route && route->model ? *route->model : cli_->current_model();
    // Checked before the spare is touched, so a bad name costs no process.
    if (!cli_tools::valid_model_argument(model_)) {
      fail({AiErrorKind::cli, "The model name is not valid"});
      return;
    }

    // A spare with another model is killed, not put back. A route asking for "opus" while the
    // spare runs "sonnet" starts cold, and boot_spare below brings up a new spare with the current
    // model.
    if (auto spare = cli_->take_spare()) {
      if (spare->model == model_) {
        process_ = std::move(spare);
        warm_ = true;
      } else {
        (void)spare->child.kill();
      }
    }
    // The failure is held until boot_spare has been called, so a failed start still leads to a new
    // try at a spare.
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
    // The process has not been sent a question yet, so it can still serve another request; after
    // the write below it is not offered again. process_ is reset because stop would otherwise kill
    // through a moved-out or already killed child.
    if (cancel_fired()) {
      if (!cli_->offer_spare(*process_)) (void)process_->child.kill();
      process_.reset();
      cancelled();
      return;
    }
    send(records::StartedEvent{warm_});
    // The limit runs from before the write: a tool that never reads a question larger than its pipe
    // would hold the write, and the attempt, for ever.
    after(cli_->config().answer_limit, [this] { fail({AiErrorKind::timeout, "Claude did not answer in time"}); });
    process_->input.async_write(request_line(prompt::build_prompt(*attempt().request)),
                                on_strand([this](Result<void> written) { this->written(std::move(written)); }));
  }

  // Killing here is what limits a process to one request, even after a good answer.
  void stop() override {
    if (registered_) cli_->requests().end(attempt().request_id);
    if (process_) (void)process_->child.kill();
  }

  void written(Result<void> result) {
    if (!result) {
      fail({AiErrorKind::cli, fmt::format("could not send the request: {}", result.error())});
      return;
    }
    // Reading starts once the whole question is written, and got asks for the next line after
    // handling the last, so one read is pending at a time.
    read_next();
  }

  void read_next() {
    process_->output.async_read_line(on_strand([this](process::ReadResult line) { got(std::move(line)); }));
  }

  void got(process::ReadResult line) {
    // A read error, the end of the stream and a line that is not valid UTF-8 are treated alike: no
    // result will come, and standard error decides.
    if (!line || !*line || !unicode::is_valid_utf8(**line)) {
      output_ended();
      return;
    }
    handle(**line);
    if (!over()) read_next();
  }

  // Lines that are not JSON objects, or have an unknown type, are skipped, so extra output does
  // not end the attempt. A rate_limit_event is only stored; result attaches the last one to the
  // done event.
  void handle(const std::string& text) {
    auto parsed = tolvenmarch::json::parse_free(text);
    if (!parsed || !parsed->is_object()) return;
    const json& line = *parsed;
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
      if (answer.thinking(true)) send(records::ThinkingEvent{});
    } else if (type == "content_block_delta") {
      const json& delta = member(event, "delta");
      const json& text = member(delta, "text");
      // Other kinds of delta, such as thinking text, must not end up in the answer.
      if (member(delta, "type") != "text_delta" || !text.is_string()) return;
      send(answer.add(text.get<std::string>(), now()));
    }
  }

  void result(const json& line) {
    const json& text = member(line, "result");
    // Either sign is enough: is_error false with subtype "error_max_turns" still fails. Without a
    // result string the fixed text is classified, which gives kind cli.
    if (member(line, "is_error") == true || is_not_success(member(line, "subtype"))) {
      fail(classify_error(text.is_string() ? text.get<std::string>() : "Claude returned an error"));
      return;
    }
    answer.set_tokens(parse_usage(member(line, "usage")));
    std::optional<std::string> final_text;
    if (text.is_string()) final_text = text.get<std::string>();
    records::DoneEvent done = answer.done(now(), warm_, model_, "claude", final_text);
    done.rate_limit = rate_limit_;
    succeed(std::move(done));
  }

  // The output has ended without a result: the standard error text decides, once its collector has
  // read to the end or the grace time is over.
  void output_ended() {
    process_->stderr_text->on_end(later([this] { classify_stderr(); }));
    after(cli_->config().stderr_grace, [this] { classify_stderr(); });
  }

  // Works on what has been collected so far when the grace timer gets here first. "Please run
  // /login" gives not_logged_in; empty text gives kind cli with the fixed exit message.
  void classify_stderr() { fail(classify_error(process_->stderr_text->text())); }

  // Keeps the back end, and with it the request table and the spare slot, alive as long as the
  // attempt.
  std::shared_ptr<ClaudeCli> cli_;
  bool registered_ = false;
  std::string model_;
  bool warm_ = false;
  std::optional<ClaudeProcess> process_;
  std::optional<records::RateLimit> rate_limit_;
};

}  // namespace

void ClaudeCli::ask(Attempt attempt) { AttemptRun::launch(std::make_shared<Ask>(shared_from_this(), std::move(attempt))); }

}  // namespace tolvenmarch::provider::claude_cli
