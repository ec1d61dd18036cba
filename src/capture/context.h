// Where captured text comes from: the chat place (Slack or Teams channel or chat, with its
// workspace and organisation) read from the foreground window's program name and title, for the
// desktop programs and for Slack and Teams opened in a browser. Pure functions; they never fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvenmarch::context {

enum class ChatKind { slack, teams, other };

struct ChatPlace {
  ChatKind kind = ChatKind::other;
  std::string name;                      // channel or chat; for `other` the whole title, trimmed
  std::optional<std::string> workspace;  // Slack: the workspace; Teams: the channel's team
  std::optional<std::string> org;        // Teams only: the organisation
  bool operator==(const ChatPlace&) const = default;
};

// `exe` is the last component of the window's program path ("slack.exe", "teams-for-linux"),
// empty when unknown.
ChatPlace parse_window_context(std::string_view exe, std::string_view title);

// The file name without a final ".exe" in any letter case; the rest keeps its case.
std::string normalize_exe_name(std::string_view file_name);

}  // namespace tolvenmarch::context
