/*
 * Turns a program name and a window title into a chat place by cutting the title at the separators
 * that Slack and Teams put in it. The program name, lower-cased and without its ".exe", picks the
 * parser; for a browser the ending of the title picks it instead, once the browser's own ending is
 * off. A title that goes to neither chat parser is returned whole as the name, with kind other.
 */
#include "capture/context.h"

#include <algorithm>
#include <array>
#include <vector>

#include "util/unicode.h"

namespace tolvenmarch::context {
namespace {

// Compared with a lower-cased name whose ".exe" is already gone, so entries must be lower case and
// without it.
constexpr std::array<std::string_view, 8> kBrowsers{
    "brave", "chrome", "msedge", "firefox", "chromium", "firefox-bin", "microsoft-edge", "chromium-browser"};
constexpr std::array<std::string_view, 3> kTeamsPrograms{"ms-teams", "teams", "teams-for-linux"};

// Title endings that browsers add, tried in this order; the first that matches is removed.
constexpr std::array<std::string_view, 7> kBrowserSuffixes{
    " - Google Chrome",
    " - Chromium",
    " - Microsoft\u200b Edge",
    " - Microsoft Edge",
    " - Brave",
    " \u2014 Mozilla Firefox",
    " - Mozilla Firefox",
};

constexpr std::string_view kSlackSuffix = " - Slack";
constexpr std::string_view kTeamsSuffix = "| Microsoft Teams";

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Gives at least one part, even for empty text, which lets parse_teams call back() on the result
// unchecked.
std::vector<std::string> split_trimmed(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) break;
    parts.push_back(unicode::trim(text.substr(start, at - start)));
    start = at + separator.size();
  }
  parts.push_back(unicode::trim(text.substr(start)));
  return parts;
}

ChatPlace other_place(std::string_view title) { return {ChatKind::other, unicode::trim(title), {}, {}}; }

ChatPlace parse_slack(std::string_view title) {
  if (title.ends_with(kSlackSuffix)) title.remove_suffix(kSlackSuffix.size());

  ChatPlace place{ChatKind::slack, {}, {}, {}};
  std::string_view channel = title;
  // Searches from the end: "a - b - Team" gives workspace "Team" and channel "a - b".
  if (std::size_t at = title.rfind(" - "); at != std::string_view::npos) {
    place.workspace = unicode::trim(title.substr(at + 3));
    channel = title.substr(0, at);
  }
  // A parenthesised ending such as "(DM)" is not part of the name.
  if (!channel.empty() && channel.back() == ')') {
    if (std::size_t open = channel.rfind(" ("); open != std::string_view::npos) channel = channel.substr(0, open);
  }
  place.name = unicode::trim(channel);
  return place;
}

ChatPlace parse_teams(std::string_view title) {
  std::vector<std::string> parts = split_trimmed(title, " | ");
  if (parts.back() == "Microsoft Teams") parts.pop_back();
  // The signed-in account's address is not a place.
  std::erase_if(parts, [](const std::string& part) { return part.find('@') != std::string::npos; });

  ChatPlace place{ChatKind::teams, {}, {}, {}};
  // The number of parts left decides the layout: "Chat | Planning | Org" gives name "Planning" and
  // org "Org", while "Teams | Design | General | Org" gives name "General", workspace "Design" and
  // org "Org".
  switch (parts.size()) {
    case 0:
      break;
    case 1:
      place.name = parts[0];
      break;
    case 2:
      place.name = parts[1];
      break;
    case 3:
      place.name = parts[1];
      place.org = parts[2];
      break;
    default:
      place.name = parts[2];
      place.workspace = parts[1];
      place.org = parts.back();
      break;
  }
  return place;
}

ChatPlace parse_browser_title(std::string_view title) {
  std::string_view page = title;
  for (std::string_view suffix : kBrowserSuffixes) {
    if (page.ends_with(suffix)) {
      page.remove_suffix(suffix.size());
      break;
    }
  }
  if (page.ends_with(kSlackSuffix)) return parse_slack(page);
  if (page.ends_with(kTeamsSuffix)) return parse_teams(page);
  // Passes the full title, not page, so the browser's ending stays in the name of an ordinary
  // page.
  return other_place(title);
}

}  // namespace

std::string normalize_exe_name(std::string_view file_name) {
  constexpr std::string_view kExe = ".exe";
  // The size test comes first because the subtraction would wrap around for a name shorter than
  // four characters.
  if (file_name.size() >= kExe.size() &&
      unicode::equals_ignoring_ascii_case(file_name.substr(file_name.size() - kExe.size()), kExe)) {
    file_name.remove_suffix(kExe.size());
  }
  return std::string(file_name);
}

ChatPlace parse_window_context(std::string_view exe, std::string_view title) {
  const std::string program = unicode::to_lower(normalize_exe_name(exe));

  if (is_one_of(program, kBrowsers)) return parse_browser_title(title);
  if (program == "slack") return parse_slack(title);
  if (is_one_of(program, kTeamsPrograms)) return parse_teams(title);
  return other_place(title);
}

}  // namespace tolvenmarch::context
