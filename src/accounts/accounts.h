// What the program asks the two command-line AI tools about themselves: a bounded runner for short
// tool commands, the version and sign-in state of each tool, and the three status answers the
// pages and commands read (`AccountStatus`, `ClaudeStatus`, `CodexStatus`). Everything here is
// asynchronous: the answer comes to a callback on the given executor; no thread waits on a tool.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "provider/claude_cli.h"
#include "util/env.h"
#include "util/job.h"
#include "util/json_writer.h"
#include "util/process.h"

namespace tolvenmarch::accounts {

inline constexpr std::chrono::milliseconds kToolLimit{20'000};

// A finished run (whatever its exit code) or the error text ("timed out", the system's text).
using ToolRun = Result<process::Output, std::string>;

// Where to run tools and how long one run may take.
struct ToolRunner {
  job::Job spawner;
  boost::asio::any_io_executor executor;
  std::chrono::milliseconds limit = kToolLimit;

  // Standard input from the null device, both outputs collected; killed when the limit passes.
  // Without a job (none could be made at start) every run fails with an error text.
  void run(const std::filesystem::path& program, std::vector<std::string> args, std::function<void(ToolRun)> done) const;
};

// Bytes decoded leniently and trimmed of white space at both ends.
std::string tool_text(std::string_view bytes);

// The version: the text of stdout of a run that exited with 0.
std::optional<std::string> version_of(const ToolRun& run);
// Claude Code's "auth status" answer: the boolean "loggedIn" of stdout's JSON object, whatever the
// exit code; none when the run failed or the answer has no such boolean.
std::optional<bool> claude_logged_in(const ToolRun& run);

struct AccountStatus {
  bool installed = false;
  std::optional<std::string> version;
  std::optional<bool> logged_in;
  bool operator==(const AccountStatus&) const = default;
};

struct ClaudeStatus {
  std::string path;
  std::optional<std::string> version;
  std::optional<std::string> error;
  std::optional<bool> logged_in;
  bool operator==(const ClaudeStatus&) const = default;
};

struct CodexStatus {
  std::optional<std::string> path;
  std::optional<std::string> version;
  std::optional<bool> logged_in;
  bool operator==(const CodexStatus&) const = default;
};

// Written with every key, an absent value as null, in the order the pages read them.
void write_json(json::Writer& w, const AccountStatus& status);
void write_json(json::Writer& w, const ClaudeStatus& status);
void write_json(json::Writer& w, const CodexStatus& status);

// Claude Code for `account_status`: looks for the tool afresh and switches the back end to a newly
// found program; then the version, and the sign-in state only when there is a version.
void claude_account_status(const ToolRunner& runner, provider::claude_cli::ClaudeCli& cli,
                           std::function<void(AccountStatus)> done);

// `claude_status`: the program the back end uses now; why no version could be read.
void claude_status(const ToolRunner& runner, const std::filesystem::path& program, std::function<void(ClaudeStatus)> done);

// Codex's status: where it is, "--version", and "login status" mentioning ChatGPT.
void codex_status(const ToolRunner& runner, const env::Env& env, std::function<void(CodexStatus)> done);

// `account_status` for Codex: its status without the path.
AccountStatus account_status_of(const CodexStatus& status);

// The versions of both tools, Claude Code's first; none for a tool that is missing or whose
// version could not be read.
struct ToolVersions {
  std::optional<std::string> claude;
  std::optional<std::string> codex;
  bool operator==(const ToolVersions&) const = default;
};

// Reads Claude Code's version from `claude` (the back end's current program), then Codex's by its
// status rule, one after the other.
void tool_versions(const ToolRunner& runner, const std::filesystem::path& claude, const env::Env& env,
                   std::function<void(ToolVersions)> done);

}  // namespace tolvenmarch::accounts
