/*
 * Asks the Claude Code and Codex command-line tools for their version and sign-in state and turns
 * the output into status records and JSON. A status question is a chain of runs: the callback of
 * the version run starts the sign-in run, whose callback hands the record to `done`. When no
 * version can be read, the chain stops there and still calls `done`. State travels by value inside
 * the callbacks, because the function that began the chain may have returned by then.
 */
#include "accounts/accounts.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "provider/codex_cli.h"
#include "util/unicode.h"
#include "util/json_reader.h"

namespace tolvenmarch::accounts {

namespace fs = std::filesystem;

void ToolRunner::run(const fs::path& program, std::vector<std::string> args, std::function<void(ToolRun)> done) const {
  if (!spawner) {
    // Called before `run` returns, on the caller's own thread, so callers must have everything
    // ready before they start a run.
    done(tl::unexpected(std::string("child processes cannot be started")));
    return;
  }
  process::Command command;
  command.program = program;
  command.args = std::move(args);
  // A tool that asks a question reads end of file at once instead of waiting for input until the
  // limit.
  command.stdin_mode = process::Stdio::null;
  process::run_with_limit(*spawner, executor, std::move(command), limit,
                          [done = std::move(done)](Result<process::Output, process::Failure> result) {
                            if (result) {
                              done(std::move(*result));
                            } else {
                              done(tl::unexpected(result.error().text));
                            }
                          });
}

std::string tool_text(std::string_view bytes) { return unicode::trim(unicode::from_lossy(bytes)); }

std::optional<std::string> version_of(const ToolRun& run) {
  if (!run || !run->status.success()) return std::nullopt;
  return tool_text(run->out);
}

std::optional<bool> claude_logged_in(const ToolRun& run) {
  if (!run) return std::nullopt;
  auto answer = tolvenmarch::json::parse_free(run->out);
  if (!answer || !answer->is_object()) return std::nullopt;
  // The value must be a real boolean: {"loggedIn": false} gives false, while {"loggedIn": "yes"}
  // gives none, meaning unknown.
  auto it = answer->find("loggedIn");
  if (it == answer->end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

namespace {

bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  // Looks at the entry itself without following a link. The error-code overloads turn a missing or
  // unreadable path into false instead of an exception.
  auto status = fs::symlink_status(path, ec);
  if (ec) return false;
  if (fs::is_symlink(status)) return fs::is_regular_file(path, ec);  // a link to a program counts here
  return fs::is_regular_file(status);
}

}  // namespace

void claude_account_status(const ToolRunner& runner, provider::claude_cli::ClaudeCli& cli,
                           std::function<void(AccountStatus)> done) {
  auto found = provider::claude_cli::find_claude(cli.config().env);
  // Switches only to a different path that is really a file; otherwise the current program stays
  // in use. The callbacks below work with the copied `program`, never with `cli`.
  if (found != cli.exe_path() && is_plain_file(found)) cli.refresh_exe();
  fs::path program = cli.exe_path();
  runner.run(program, {"--version"}, [runner, program, done = std::move(done)](ToolRun run) mutable {
    auto version = version_of(run);
    if (!version) {
      done(AccountStatus{false, std::nullopt, std::nullopt});
      return;
    }
    runner.run(program, {"auth", "status"}, [version, done = std::move(done)](ToolRun answer) {
      done(AccountStatus{true, version, claude_logged_in(answer)});
    });
  });
}

void claude_status(const ToolRunner& runner, const fs::path& program, std::function<void(ClaudeStatus)> done) {
  // The 20 s is plain text that agrees with `kToolLimit`; a runner with another `limit` would need
  // another wording.
  auto timed_out = [program](const std::vector<std::string>& args) {
    return fmt::format("{} {} did not finish in 20 s", program.string(), fmt::join(args, " "));
  };
  std::vector<std::string> version_args = {"--version"};
  runner.run(program, version_args, [runner, program, timed_out, version_args, done = std::move(done)](ToolRun run) mutable {
    ClaudeStatus status;
    status.path = unicode::from_lossy(program.string());
    if (!run) {
      // Only this exact text is reworded, so it must stay equal to what the process runner reports
      // for a passed limit; other errors go out as they are.
      status.error = run.error() == "timed out" ? timed_out(version_args) : run.error();
      done(std::move(status));
      return;
    }
    if (!run->status.success()) {
      status.error = tool_text(run->err);
      done(std::move(status));
      return;
    }
    status.version = tool_text(run->out);
    runner.run(program, {"auth", "status"}, [status, done = std::move(done)](ToolRun answer) mutable {
      status.logged_in = claude_logged_in(answer);
      done(std::move(status));
    });
  });
}

namespace {

// Codex's own reading of a run: failed, or its stdout and stderr joined.
struct CodexOutput {
  bool failed = true;
  std::string text;
};

CodexOutput codex_output(const ToolRun& run) {
  if (!run) return {true, run.error()};
  return {!run->status.success(), unicode::from_lossy(run->out) + unicode::from_lossy(run->err)};
}

// The version of a run that exited with 0: the first line of standard output (the tool may add a
// warning on standard error), or standard error's text when standard output says nothing.
std::optional<std::string> codex_version(const ToolRun& run) {
  if (!run || !run->status.success()) return std::nullopt;
  std::string out = unicode::trim(unicode::from_lossy(run->out));
  if (out.empty()) return tool_text(run->err);
  // For "codex 1.0\nnote" the newline is at 9, leaving "codex 1.0"; without one, `npos` keeps the
  // whole text. The second trim drops a carriage return before the newline.
  return unicode::trim(out.substr(0, out.find('\n')));
}

// "login status": signed in when the answer of a run that exited with 0 names ChatGPT; signed out
// when the tool says "Not logged in" (it then exits with 1); otherwise unknown.
std::optional<bool> codex_logged_in(const ToolRun& run) {
  if (!run) return std::nullopt;
  auto login = codex_output(run);
  std::string lowered = unicode::to_lower(login.text);
  // Tested before the exit code, since this answer comes with a failing one and would otherwise
  // end as unknown.
  if (lowered.find("not logged in") != std::string::npos) return false;
  if (login.failed) return std::nullopt;
  // Exit code 0 without the word counts as signed out: "Logged in using an API key" gives false
  // here.
  return lowered.find("chatgpt") != std::string::npos;
}

}  // namespace

void codex_status(const ToolRunner& runner, const env::Env& env, std::function<void(CodexStatus)> done) {
  auto program = provider::codex_cli::find_codex(env);
  if (!program) {
    done(CodexStatus{});
    return;
  }
  CodexStatus status;
  status.path = program->string();
  runner.run(*program, {"--version"}, [runner, program = *program, status, done = std::move(done)](ToolRun run) mutable {
    status.version = codex_version(run);
    if (!status.version) {
      done(std::move(status));
      return;
    }
    runner.run(program, {"login", "status"}, [status, done = std::move(done)](ToolRun answer) mutable {
      status.logged_in = codex_logged_in(answer);
      done(std::move(status));
    });
  });
}

void write_json(json::Writer& w, const AccountStatus& status) {
  w.begin_object();
  w.field("installed", status.installed);
  w.nullable_field("version", status.version);
  w.nullable_field("loggedIn", status.logged_in);
  w.end_object();
}

void write_json(json::Writer& w, const ClaudeStatus& status) {
  w.begin_object();
  w.field("path", status.path);
  w.nullable_field("version", status.version);
  w.nullable_field("error", status.error);
  w.nullable_field("loggedIn", status.logged_in);
  w.end_object();
}

void write_json(json::Writer& w, const CodexStatus& status) {
  w.begin_object();
  w.nullable_field("path", status.path);
  w.nullable_field("version", status.version);
  w.nullable_field("loggedIn", status.logged_in);
  w.end_object();
}

AccountStatus account_status_of(const CodexStatus& status) {
  // Installed means that a version was read, so a Codex that was found but gave no version comes
  // out as false.
  return AccountStatus{status.version.has_value(), status.version, status.logged_in};
}

void tool_versions(const ToolRunner& runner, const fs::path& claude, const env::Env& env,
                   std::function<void(ToolVersions)> done) {
  // The runs follow one another: Claude Code's version, then Codex's version and sign-in state,
  // the last of which is dropped. Three runs at the default limit can take about 60 s.
  runner.run(claude, {"--version"}, [runner, env, done = std::move(done)](ToolRun run) mutable {
    auto claude_version = version_of(run);
    codex_status(runner, env, [claude_version, done = std::move(done)](CodexStatus codex) {
      done(ToolVersions{claude_version, codex.version});
    });
  });
}

}  // namespace tolvenmarch::accounts
