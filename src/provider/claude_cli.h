// The Claude Code back end: the `claude` tool run as a child process speaking stream-json. One
// process serves exactly one request and is killed when it ends; one spare process is started
// ahead of time with the current model so that a request does not wait for the tool to start. A
// recycler replaces a spare older than 20 minutes (checked every minute on the injected clock).
//
// Cancels: this back end keeps its own table of running requests (the router calls `cancel` for
// every cancel), and remembers ids cancelled before their attempt registered.
//
// After the tool's standard output ends, the collected standard error decides the failure's kind;
// the attempt waits briefly (at most `stderr_grace`) for the collector to reach the end of that
// stream, so a message written just before the exit is not lost.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "provider/attempt.h"
#include "provider/cancel_table.h"
#include "provider/cli_tools.h"
#include "util/clock.h"
#include "util/env.h"
#include "util/job.h"

namespace tolvenmarch::provider::claude_cli {

struct ClaudeConfig {
  std::filesystem::path work_dir;     // working folder of every process; created when missing
  std::string model{"sonnet"};        // the current model at start
  env::Env env = env::process();      // where the tool is looked for
  std::chrono::milliseconds answer_limit{90'000};
  std::chrono::milliseconds recycle_every{60'000};
  std::chrono::milliseconds spare_max_age{1'200'000};
  std::chrono::milliseconds stderr_grace{1'000};
};

inline constexpr std::size_t kStderrCap = 8192;

// `claude` in the absolute PATH folders, then ~/.local/bin, then the program's tools folder; when
// none is there, the ~/.local/bin path all the same (starting it then fails with "not found").
std::filesystem::path find_claude(const env::Env& env);

// The 17 arguments of a conversation process.
std::vector<std::string> spawn_args(const std::string& model);

// The question as one compact stream-json line, line feed included.
std::string request_line(const std::string& user_message);

AiError classify_error(std::string_view text);
bool is_third_party_refusal(std::string_view lowered);
std::optional<AiError> api_retry_error(const nlohmann::json& line);
records::RateLimit parse_rate_limit(const nlohmann::json& info);
records::Tokens parse_usage(const nlohmann::json& usage);
bool is_not_success(const nlohmann::json& subtype);

// One started conversation process.
struct ClaudeProcess {
  process::Child child;
  process::InputPipe input;
  process::OutputPipe output;
  std::shared_ptr<cli_tools::StderrText> stderr_text;
  std::string model;
  clock::Instant started_at;
};

class ClaudeCli final : public Backend, public std::enable_shared_from_this<ClaudeCli> {
 public:
  static std::shared_ptr<ClaudeCli> create(job::Job spawner, boost::asio::any_io_executor executor,
                                           std::shared_ptr<clock::Clock> clock, ClaudeConfig config);
  ~ClaudeCli() override;

  void ask(Attempt attempt) override;
  bool router_cancels() const override { return false; }
  void cancel(std::uint64_t request_id) override;

  // Starts a spare in the background when none is there or being started.
  void boot_spare();
  // Checks the spare's age every `recycle_every` from now on, until this object is gone.
  void start_recycler();
  std::filesystem::path exe_path() const;
  std::string current_model() const;
  // Looks for the tool again, keeps the result, then boots a spare.
  void refresh_exe();
  // Makes `model` current and replaces the spare, even when it runs that model already.
  void set_model(std::string model);

  // Starts one process with `model` (a short blocking call).
  Result<ClaudeProcess, process::Failure> spawn(const std::string& model);

  // The spare's process id, when one is ready (for tests and benchmarks).
  std::optional<pid_t> spare_pid() const;

  // Used by the attempt.
  std::optional<ClaudeProcess> take_spare();
  bool offer_spare(ClaudeProcess& process);  // true when it was put in the empty slot
  CancelTable& requests() { return requests_; }
  const ClaudeConfig& config() const { return config_; }
  const std::shared_ptr<clock::Clock>& shared_clock() const { return clock_; }
  const boost::asio::any_io_executor& executor() const { return executor_; }

 private:
  ClaudeCli(job::Job spawner, boost::asio::any_io_executor executor, std::shared_ptr<clock::Clock> clock,
            ClaudeConfig config);
  void boot_now();
  void recycle_pass();

  job::Job spawner_;
  boost::asio::any_io_executor executor_;
  std::shared_ptr<clock::Clock> clock_;
  ClaudeConfig config_;
  mutable std::shared_mutex path_mutex_;
  std::filesystem::path claude_path_;
  mutable std::mutex model_mutex_;
  std::string model_;
  mutable std::mutex spare_mutex_;  // never held while a process starts
  std::optional<ClaudeProcess> spare_;
  bool booting_ = false;
  CancelTable requests_;
  std::mutex recycler_mutex_;
  clock::Timer recycler_;
  bool stopped_ = false;
};

}  // namespace tolvenmarch::provider::claude_cli
