// Problem reports and the installation's facts for the pages: `report_send` posts a report (the
// failure as the page tells it, the program, system and tool versions, the install id and the
// scrubbed end of the log) to the usage service's "/reports" and answers the id it gives;
// `app_info` answers the same facts as `AppInfo`. Nothing waits on a thread: the tools run as
// children with callbacks, the log is read on the blocking pool and the request on the HTTP engine.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "accounts/accounts.h"
#include "http/engine.h"
#include "platform/secrets.h"
#include "records/wire.h"
#include "util/env.h"
#include "util/result.h"

namespace tolvenmarch::shell {
class CommandTable;
}

namespace tolvenmarch::telemetry {

// What a report may say of the failure: the message is cut to this many characters.
inline constexpr std::size_t kReportMessageLimit = 2000;
// The whole report request, connecting included.
inline constexpr std::chrono::seconds kReportLimit{30};
// The longest answer a report may get (it holds a short id); longer is no answer.
inline constexpr std::size_t kReportAnswerMaxBytes = 64 * 1024;

// The one text a failed report gives the user, by the language read when the report started.
std::string report_failure_text(records::Lang language);

struct AppInfo {
  std::string app;
  std::string channel;
  std::string os;
  std::optional<std::string> claude;
  std::optional<std::string> codex;

  // "app", "channel", "os", "claude", "codex" in this order; a missing version is null.
  nlohmann::ordered_json to_json() const;
};

// The failure as the page describes it and what the report says beside it.
struct Report {
  std::string stage;  // a Stage word
  std::string kind;
  std::string message;
  std::string install_id;  // empty when the usage numbers never started
  AppInfo info;
  std::string log;  // the log tail as read
};

// The request body, keys in byte order: the message scrubbed and clipped, the log scrubbed, the
// kind unchanged.
nlohmann::json report_body(const Report& report);

// What the pieces of the program give the two commands.
struct ReportParts {
  env::Env env = env::process();
  std::weak_ptr<http::Engine> engine;
  std::shared_ptr<platform::Secrets> secrets;
  std::string app_version;
  // The system version text (no product prefix).
  std::function<std::string()> os;
  // The program's log folder, or why it cannot be resolved.
  std::function<Result<std::filesystem::path>()> log_dir;
  // Probes both tools (recording their versions for the usage numbers), then answers them.
  std::function<void(std::function<void(accounts::ToolVersions)>)> tool_versions;
  std::function<void(std::function<void()>)> run_blocking;
};

// The failure a report is about, and the language and install id read when it started.
struct ReportRequest {
  records::Lang language = records::Lang::vi;
  std::string install_id;
  std::string stage;
  std::string kind;
  std::string message;
};

// Sends one report; `done` gets the report id or the text to show.
void send_report(std::shared_ptr<const ReportParts> parts, ReportRequest request,
                 std::function<void(Result<std::string>)> done);

// The service's answer (or none) as the command's outcome, with its log line.
Result<std::string> report_outcome(const tl::expected<http::Response, http::Failure>& answer,
                                   const std::string& failure_text);

// Sets the bodies of `app_info` and `report_send`.
void install_report_commands(shell::CommandTable& table, std::shared_ptr<const ReportParts> parts);

}  // namespace tolvenmarch::telemetry
