// The Codex back end: every attempt starts one throw-away `codex exec --json` run, writes the whole
// prompt to its standard input, reads its JSON-lines events and ends the process with the answer.
// Some models accept only some reasoning efforts: "none", "minimal" and "low" are tried in turn when
// the tool says the effort was refused, and the one that answered is remembered per model.
//
// Standard error is read while standard output is read (a tool that fills its error pipe cannot
// stall), and after the output ends the wait for the tool's exit is bounded (`exit_wait`, after
// which the process is killed), as is the wait for the rest of its error text (`stderr_grace`).
//
// The tool is found afresh for every attempt: `codex` in the absolute PATH folders, then the
// program's own tools folder (<data folder>/tools), then ~/.local/bin.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "provider/attempt.h"
#include "util/clock.h"
#include "util/env.h"
#include "util/job.h"

namespace tolvenmarch::provider::codex_cli {

inline constexpr std::array<std::string_view, 3> kEfforts = {"none", "minimal", "low"};
inline constexpr std::size_t kStderrCap = 64 * 1024;

struct CodexConfig {
  std::filesystem::path work_dir;
  env::Env env = env::process();
  std::chrono::milliseconds answer_limit{90'000};  // per process, from the prompt's writing
  std::chrono::milliseconds exit_wait{5'000};
  std::chrono::milliseconds stderr_grace{1'000};
};

// The Codex part of the router: the working folder and the effort index remembered per model.
class CodexState {
 public:
  explicit CodexState(CodexConfig config) : config_(std::move(config)) {}
  const CodexConfig& config() const { return config_; }
  std::size_t remembered_effort(const std::string& model) const;
  void remember_effort(const std::string& model, std::size_t index);

 private:
  CodexConfig config_;
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> efforts_;
};

std::optional<std::filesystem::path> own_codex_path(const env::Env& env);
std::optional<std::filesystem::path> find_codex(const env::Env& env);

// The 17 arguments of one run.
std::vector<std::string> exec_args(const std::string& model, std::string_view effort,
                                   const std::filesystem::path& work_dir);

struct CodexEvent {
  enum class Kind { text, reasoning, usage, item_error, error, other };
  Kind kind = Kind::other;
  std::string text;  // text, item_error, error
  records::Tokens usage;
};

CodexEvent parse_event(const nlohmann::json& line);
// The tool's own retry notice, sent as an "error" line while it carries on: "Reconnecting... N/M"
// (digits on both sides of the slash), followed by anything.
bool is_retry_notice(std::string_view text);
bool is_effort_rejected(std::string_view text);
AiError classify_error(std::string_view text);

class CodexBackend final : public Backend {
 public:
  CodexBackend(std::shared_ptr<CodexState> state, job::Job spawner, boost::asio::any_io_executor executor,
               std::shared_ptr<clock::Clock> clock)
      : state_(std::move(state)), spawner_(std::move(spawner)), executor_(std::move(executor)), clock_(std::move(clock)) {}
  void ask(Attempt attempt) override;

 private:
  std::shared_ptr<CodexState> state_;
  job::Job spawner_;
  boost::asio::any_io_executor executor_;
  std::shared_ptr<clock::Clock> clock_;
};

}  // namespace tolvenmarch::provider::codex_cli
