/*
 * Carries a problem report from the page's command to the usage service and back, as a chain of
 * callbacks. `report_send` collects what it needs from the command's context, `send_report` waits
 * for the tool versions and then moves to the blocking pool for the log, `post_report` sends the
 * request, and `report_outcome` turns the answer into an id or an error text. `app_info` shares
 * the first step, the version probe, and answers straight after it. The shared `ReportParts` is
 * held by the callbacks, so it outlives the command that started them.
 */
#include "telemetry/report.h"

#include <exception>

#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "telemetry/identity.h"
#include "telemetry/log_tail.h"
#include "telemetry/recorder.h"
#include "telemetry/start.h"
#include "util/log_targets.h"
#include "util/scrub.h"
#include "util/json_reader.h"

namespace tolvenmarch::telemetry {
namespace {

nlohmann::json optional_text(const std::optional<std::string>& text) {
  // A default-built JSON value is null, so a missing version keeps its key.
  return text ? nlohmann::json(*text) : nlohmann::json();
}

// The log tail, or "" when reading it failed in any way.
std::string log_tail_or_empty(const std::filesystem::path& folder) {
  try {
    return read_log_tail(folder, kLogBudget);
  } catch (const std::exception&) {
    // A failed read costs the report its log, not the report itself.
    return {};
  }
}

// The installation's facts with the probed tool versions.
AppInfo app_info_of(const ReportParts& parts, accounts::ToolVersions versions) {
  return AppInfo{parts.app_version, channel(), parts.os(), std::move(versions.claude), std::move(versions.codex)};
}

// Called on the blocking pool by `send_report`. `done` is called here when the engine is gone, and
// otherwise from the engine's callback.
void post_report(const std::shared_ptr<const ReportParts>& parts, const Report& report, const std::string& url,
                 const std::string& failure_text, std::function<void(Result<std::string>)> done) {
  auto engine = parts->engine.lock();
  // The parts hold the engine weakly, so a report still in progress does not keep it alive; once
  // it is gone the caller gets this text in place of `failure_text`.
  if (!engine) return done(fail("the HTTP client is closed"));
  http::Request request;
  request.method = "POST";
  request.url = url;
  // One limit for the whole exchange: the connection has none of its own.
  request.total_limit = kReportLimit;
  request.connect_limit = kReportLimit;
  request.max_body_bytes = kReportAnswerMaxBytes;
  request.headers.emplace_back("Content-Type", "application/json");
  auth_header(request, *parts->secrets);
  // By default `dump` throws on broken UTF-8; with `replace` such bytes become U+FFFD and the
  // report still goes out.
  request.body = report_body(report).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The callback runs after this function may have returned, so it owns its copy of the text and
  // `done`.
  engine->fetch(std::move(request), [failure_text, done = std::move(done)](tl::expected<http::Response, http::Failure> answer) {
    done(report_outcome(answer, failure_text));
  });
}

}  // namespace

std::string report_failure_text(records::Lang language) {
  return language == records::Lang::ja ? "レポートを送信できませんでした。ネットワークを確認してから、もう一度お試しください。"
                                       : "Không gửi được báo cáo. Kiểm tra mạng rồi thử lại.";
}

nlohmann::ordered_json AppInfo::to_json() const {
  return {{"app", app}, {"channel", channel}, {"os", os}, {"claude", optional_text(claude)}, {"codex", optional_text(codex)}};
}

// The message and the log pass through the scrubber, the other values go as they are given. A new
// free-text field needs its own scrubbing here.
nlohmann::json report_body(const Report& report) {
  return {{"app", report.info.app},
          {"channel", report.info.channel},
          {"installId", report.install_id},
          {"kind", report.kind},
          {"log", scrub::scrub(report.log)},
          {"message", scrub::clip(scrub::scrub_start(report.message, kReportMessageLimit), kReportMessageLimit)},
          {"os", report.info.os},
          {"stage", report.stage},
          {"toolVersions", {{"claude", optional_text(report.info.claude)}, {"codex", optional_text(report.info.codex)}}}};
}

// The details of a failed exchange or a refusing status go to the log, while the caller gets the
// same `failure_text` in either case.
Result<std::string> report_outcome(const tl::expected<http::Response, http::Failure>& answer,
                                   const std::string& failure_text) {
  if (!answer) {
    log_targets::telemetry()->warn("could not send the report: {}", answer.error().text);
    return fail(failure_text);
  }
  // A 302 or 500 ends here; a 204 passes but fails below, as an empty body holds no id.
  if (answer->status < 200 || answer->status > 299) {
    log_targets::telemetry()->warn("the report was refused: HTTP {}", answer->status);
    return fail(failure_text);
  }
  auto body = tolvenmarch::json::parse_free(answer->body);
  // The order matters: the key is looked up once the body is known to be an object, and `get`
  // would throw on an id that is not a string. `{"id": 7}` therefore gives the failure text.
  if (!body || !body->is_object() || !body->contains("id") || !(*body)["id"].is_string()) return fail(failure_text);
  auto id = (*body)["id"].get<std::string>();
  log_targets::telemetry()->info("report {} sent", id);
  return id;
}

void send_report(std::shared_ptr<const ReportParts> parts, ReportRequest request,
                 std::function<void(Result<std::string>)> done) {
  // Fixed before the probe starts, so a language changed while the report is under way does not
  // change its error text.
  std::string failure_text = report_failure_text(request.language);
  std::string url = upload_address(parts->env) + "/reports";
  parts->tool_versions([parts, request = std::move(request), failure_text, url,
                        done = std::move(done)](accounts::ToolVersions versions) mutable {
    // The log stays empty until the blocking pool fills it in. The captures are moved from here,
    // so this callback is good for one call.
    Report report{std::move(request.stage), std::move(request.kind), std::move(request.message),
                  std::move(request.install_id), app_info_of(*parts, std::move(versions)), {}};
    auto folder = parts->log_dir();
    // A folder that cannot be resolved ends the report with its own error; one that resolves but
    // cannot be read merely leaves the log empty.
    if (!folder) return done(fail(folder.error()));
    parts->run_blocking([parts, report = std::move(report), folder = *folder, failure_text, url,
                         done = std::move(done)]() mutable {
      report.log = log_tail_or_empty(folder);
      post_report(parts, report, url, failure_text, std::move(done));
    });
  });
}

void install_report_commands(shell::CommandTable& table, std::shared_ptr<const ReportParts> parts) {
  table.set_deferred_body("app_info", [parts](shell::CommandContext&, const shell::Args&, shell::Deferred reply) {
    // `reply` is captured by value because the command's body returns before the versions are
    // known.
    parts->tool_versions([parts, reply](accounts::ToolVersions versions) {
      reply.resolve(shell::WireJson::record(app_info_of(*parts, std::move(versions)).to_json()));
    });
  });
  table.set_deferred_body("report_send", [parts](shell::CommandContext& c, const shell::Args& args, shell::Deferred reply) {
    // What the report needs from `c` and `args` is copied into `request` now: both are references,
    // and the callbacks that run later must not rely on them.
    ReportRequest request;
    auto store = c.app.states().get<settings::SettingsStore>();
    // Without a managed settings store the texts are Vietnamese.
    request.language = store ? store->language() : records::Lang::vi;
    auto service = recorder(c.app.states());
    request.install_id = service ? service->install_id().value_or("") : "";
    request.stage = args.word(0);
    request.kind = args.text(1);
    request.message = args.text(2);
    send_report(parts, std::move(request), [reply](Result<std::string> sent) {
      if (sent) reply.resolve(shell::WireJson(*sent));
      else reply.reject(sent.error());
    });
  });
}

}  // namespace tolvenmarch::telemetry
