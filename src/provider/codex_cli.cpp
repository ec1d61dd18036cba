#include "provider/codex_cli.h"

#include <fmt/format.h>

#include "prompt/prompt.h"
#include "provider/claude_cli.h"
#include "provider/attempt_run.h"
#include "provider/cli_tools.h"
#include "provider/stream_parser.h"
#include "util/json_fields.h"
#include "util/log.h"
#include "util/tool_path.h"
#include "util/unicode.h"
#include "util/json_reader.h"

namespace tolvenmarch::provider::codex_cli {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using cli_tools::contains_any;
using json_fields::member;
using nlohmann::json;
using records::AiErrorKind;

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("tolvenmarch_lib::provider::codex_cli"); }

std::optional<std::uint64_t> unsigned_count(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  return json_fields::non_negative(value);
}

}  // namespace

std::size_t CodexState::remembered_effort(const std::string& model) const {
  std::lock_guard lock(mutex_);
  auto it = efforts_.find(model);
  return it == efforts_.end() ? 0 : it->second;
}

void CodexState::remember_effort(const std::string& model, std::size_t index) {
  std::lock_guard lock(mutex_);
  efforts_[model] = index;
}

std::optional<fs::path> own_codex_path(const env::Env& env) {
  auto tools = tool_path::own_tools_folder(env);
  if (!tools) return std::nullopt;
  return *tools / "codex";
}

std::optional<fs::path> find_codex(const env::Env& env) {
  std::vector<fs::path> fallback;
  if (auto tools = tool_path::own_tools_folder(env)) fallback.push_back(*tools);
  if (auto bin = tool_path::user_bin_folder(env)) fallback.push_back(*bin);
  return tool_path::find_tool("codex", env, fallback);
}

std::vector<std::string> exec_args(const std::string& model, std::string_view effort, const fs::path& work_dir) {
  return {"exec",  "--json",  "--ephemeral", "--skip-git-repo-check", "--ignore-user-config", "--ignore-rules",
          "--sandbox", "read-only", "--color", "never", "--model", model, "-c",
          fmt::format("model_reasoning_effort=\"{}\"", effort), "--cd", work_dir.string(), "-"};
}

CodexEvent parse_event(const json& line) {
  CodexEvent out;
  const json& type = member(line, "type");
  if (!type.is_string()) return out;
  const auto& name = type.get_ref<const std::string&>();
  if (name == "error") {
    const json& message = member(line, "message");
    out.kind = CodexEvent::Kind::error;
    out.text = message.is_string() ? message.get<std::string>() : "Codex error";
  } else if (name == "turn.failed") {
    const json& message = member(member(line, "error"), "message");
    out.kind = CodexEvent::Kind::error;
    out.text = message.is_string() ? message.get<std::string>() : "The request failed";
  } else if (name == "item.started" || name == "item.updated" || name == "item.completed") {
    const json& item = member(line, "item");
    const json& item_type = member(item, "type");
    if (item_type == "reasoning") {
      out.kind = CodexEvent::Kind::reasoning;
    } else if (item_type == "agent_message") {
      const json& text = member(item, "text");
      if (text.is_string() && !text.get_ref<const std::string&>().empty()) {
        out.kind = CodexEvent::Kind::text;
        out.text = text.get<std::string>();
      }
    } else if (item_type == "error") {
      const json& message = member(item, "message");
      out.kind = CodexEvent::Kind::item_error;
      if (message.is_string()) out.text = message.get<std::string>();
    }
  } else if (name == "turn.completed") {
    const json& usage = member(line, "usage");
    out.kind = CodexEvent::Kind::usage;
    out.usage.input = unsigned_count(member(usage, "input_tokens"));
    out.usage.cached = unsigned_count(member(usage, "cached_input_tokens"));
    out.usage.output = unsigned_count(member(usage, "output_tokens"));
  }
  return out;
}

bool is_retry_notice(std::string_view text) {
  constexpr std::string_view kPrefix = "Reconnecting... ";
  if (!text.starts_with(kPrefix)) return false;
  text.remove_prefix(kPrefix.size());
  auto digits = [&text] {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    text.remove_prefix(n);
    return n > 0;
  };
  if (!digits() || !text.starts_with('/')) return false;
  text.remove_prefix(1);
  return digits();
}

bool is_effort_rejected(std::string_view text) {
  std::string lowered = unicode::to_lower(text);
  return lowered.find("reasoning") != std::string::npos && contains_any(lowered, {"effort", "unsupported"});
}

AiError classify_error(std::string_view text) {
  std::string lowered = unicode::to_lower(text);
  AiErrorKind kind = AiErrorKind::cli;
  if (claude_cli::is_third_party_refusal(lowered)) {
    kind = AiErrorKind::blocked;
  } else if (contains_any(lowered, {"log in", "login", "sign in", "access token", "not logged", "401"})) {
    kind = AiErrorKind::not_logged_in;
  } else if (contains_any(lowered, {"usage limit", "rate limit", "quota", "429"})) {
    kind = AiErrorKind::rate_limited;
  } else if (contains_any(lowered, {"stream disconnected", "error sending request", "connect"})) {
    kind = AiErrorKind::network;
  }
  return {kind, unicode::cut(text, 300)};
}

namespace {

struct CodexProcess {
  process::Child child;
  process::OutputPipe output;
  std::shared_ptr<cli_tools::StderrText> stderr_text;
};

// The Codex protocol of one attempt: one process per reasoning effort tried, the whole prompt on its
// standard input, its JSON-lines events read until the output ends, then its exit and standard error
// deciding a failure.
class Run final : public AttemptRun {
 public:
  Run(std::shared_ptr<CodexState> state, job::Job spawner, asio::any_io_executor executor,
      std::shared_ptr<clock::Clock> clock, Attempt attempt)
      : AttemptRun(executor, std::move(clock), std::move(attempt)),
        state_(std::move(state)),
        spawner_(std::move(spawner)),
        executor_(std::move(executor)) {}

 private:
  const CodexConfig& config() const { return state_->config(); }

  void start() override {
    auto program = find_codex(config().env);
    const auto* route = std::get_if<Route::CodexCli>(&attempt().route.target);
    model_ = route ? route->model : "";
    if (!program) {
      fail({AiErrorKind::not_installed, "Codex is not installed"});
      return;
    }
    if (!cli_tools::valid_model_argument(model_)) {
      fail({AiErrorKind::cli, "The model name is not valid"});
      return;
    }
    program_ = *program;
    effort_ = state_->remembered_effort(model_);
    if (effort_ >= kEfforts.size()) effort_ = 0;
    send(records::StartedEvent{false});
    start_process();
  }

  void stop() override { end_process(); }

  void start_process() {
    new_generation();
    answer.reset();
    taken_.clear();
    shows_taken_ = true;
    answer_tagged_ = false;
    decided_exit_ = false;
    stderr_decided_ = false;
    process::Command command;
    command.program = program_;
    command.args = exec_args(model_, kEfforts[effort_], config().work_dir);
    command.working_folder = config().work_dir;
    auto child = spawner_->spawn(command, executor_);
    if (!child) {
      auto kind = child.error().kind == process::FailureKind::not_found ? AiErrorKind::not_installed : AiErrorKind::cli;
      fail({kind, fmt::format("Could not start Codex: {}", child.error().text)});
      return;
    }
    auto text = std::make_shared<cli_tools::StderrText>(kStderrCap);
    cli_tools::StderrText::collect(text, *child->take_stderr());
    auto input = std::make_shared<process::InputPipe>(std::move(*child->take_stdin()));
    auto output = std::move(*child->take_stdout());
    process_.emplace(CodexProcess{std::move(*child), std::move(output), std::move(text)});
    std::string prompt = std::string(prompt::system_text()) + "\n\n" + prompt::build_prompt(*attempt().request);
    // A failed write is not an error: the output tells what the tool made of it.
    input->async_write(std::move(prompt), [input](Result<void>) { input->close(); });
    deadline_ = after(config().answer_limit, [this] { fail({AiErrorKind::timeout, "Codex did not answer in time"}); });
    read_next();
  }

  void read_next() {
    process_->output.async_read_line(on_strand([this](process::ReadResult line) { got(std::move(line)); }));
  }

  void got(process::ReadResult line) {
    if (!line || !*line) {
      output_ended();
      return;
    }
    auto parsed = tolvenmarch::json::parse_free(**line);
    if (parsed && handle(parse_event(*parsed))) return;
    read_next();
  }

  // True when the event ended this process.
  bool handle(const CodexEvent& event) {
    switch (event.kind) {
      case CodexEvent::Kind::text: take_message(event.text); return false;
      case CodexEvent::Kind::reasoning:
        if (answer.thinking()) send(records::ThinkingEvent{});
        return false;
      case CodexEvent::Kind::usage: answer.set_tokens(event.usage); return false;
      case CodexEvent::Kind::item_error: say(spdlog::level::warn, event.text); return false;
      case CodexEvent::Kind::error:
        // The tool reconnects on its own; only its final failure, or its exit, ends the run.
        if (is_retry_notice(event.text)) {
          say(spdlog::level::info, event.text);
          return false;
        }
        if (answer.text().empty() && is_effort_rejected(event.text)) {
          rejected();
        } else {
          fail(classify_error(event.text));
        }
        return true;
      case CodexEvent::Kind::other: return false;
    }
    return false;
  }

  // Logs a line the tool said during this run. Kept out of `handle`'s switch: clang 14's
  // AddressSanitizer reports the logger's temporary, ended inside a switch arm, as used after its scope.
  void say(spdlog::level::level_enum level, const std::string& text) const {
    logger()->log(level, "codex {}: {}", model_, text);
  }

  // An agent message's whole text so far. One that carries the message taken last further on adds
  // its new part; the same text again adds nothing; any other text is a new message of the run. The
  // answer is the message that holds the answer's tagged elements: a new message takes its place (a
  // preamble before a command gives way to the answer) unless the answer holds them and the new
  // message does not (a closing note after the answer, even one that names a tag in a sentence, is
  // set aside until it holds an element). Without elements the last message is the answer. The
  // answer is always one message, never the start of one glued to the rest of another.
  void take_message(const std::string& text) {
    if (text == taken_) return;
    const bool tagged = stream_parser::carries_answer_tags(text, attempt().request->direction);
    if (shows_taken_ && text.starts_with(taken_)) {
      send(answer.add(std::string_view(text).substr(taken_.size()), now()));
    } else if (tagged || !answer_tagged_) {
      send(answer.restart(text, now()));
      shows_taken_ = true;
    } else {
      shows_taken_ = false;
    }
    if (shows_taken_) answer_tagged_ = tagged;
    taken_ = text;
  }

  // The output ended: wait (bounded) for the exit, then decide.
  void output_ended() {
    deadline_.cancel();
    process_->child.async_wait(on_strand(
        [this](Result<process::ExitStatus> status) { exited(status ? std::optional(*status) : std::nullopt); }));
    exit_timer_ = after(config().exit_wait, [this] {
      (void)process_->child.kill();
      exited(std::nullopt);
    });
  }

  void exited(std::optional<process::ExitStatus> status) {
    if (decided_exit_) return;
    decided_exit_ = true;
    exit_timer_.cancel();
    exit_status_ = status;
    if (!unicode::trim(answer.text()).empty()) {
      answered();
      return;
    }
    process_->stderr_text->on_end(later([this] { stderr_read(); }));
    grace_ = after(config().stderr_grace, [this] { stderr_read(); });
  }

  void stderr_read() {
    if (stderr_decided_) return;
    stderr_decided_ = true;
    grace_.cancel();
    std::string text = unicode::trim(process_->stderr_text->text());
    if (answer.text().empty() && is_effort_rejected(text)) {
      rejected();
      return;
    }
    AiError error = classify_error(text.empty() ? "Codex returned no text" : text);
    std::string code = exit_status_ && exit_status_->code ? fmt::format("Some({})", *exit_status_->code) : "None";
    logger()->warn("codex exited with {}: {}", code, error.message);
    fail(error);
  }

  void rejected() {
    end_process();
    if (effort_ + 1 >= kEfforts.size()) {
      fail({AiErrorKind::cli, "The model rejected every reasoning effort"});
      return;
    }
    logger()->info("codex {}: effort {} rejected, trying the next", model_, kEfforts[effort_]);
    ++effort_;
    start_process();
  }

  void answered() {
    records::DoneEvent done = answer.done(now(), false, model_, "codex");
    state_->remember_effort(model_, effort_);
    succeed(std::move(done));
  }

  void end_process() {
    stop_timers();
    if (process_) (void)process_->child.kill();
  }

  std::shared_ptr<CodexState> state_;
  job::Job spawner_;
  asio::any_io_executor executor_;
  fs::path program_;
  std::string model_;
  std::size_t effort_ = 0;
  std::optional<CodexProcess> process_;
  std::string taken_;           // the agent message taken last, whole
  bool shows_taken_ = true;     // the answer is that message
  bool answer_tagged_ = false;  // the answer holds the answer's tagged elements
  clock::Timer deadline_;
  clock::Timer exit_timer_;
  clock::Timer grace_;
  bool decided_exit_ = false;
  bool stderr_decided_ = false;
  std::optional<process::ExitStatus> exit_status_;
};

}  // namespace

void CodexBackend::ask(Attempt attempt) {
  AttemptRun::launch(std::make_shared<Run>(state_, spawner_, executor_, clock_, std::move(attempt)));
}

}  // namespace tolvenmarch::provider::codex_cli
