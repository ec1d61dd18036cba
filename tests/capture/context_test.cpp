/*
 * Checks how a program name and a window title are turned into a chat place: kind, name, workspace
 * and organisation. A table of titles runs through one parameterised test, with slack(), teams()
 * and other() building the expected places. A second table covers the helper that strips the exe
 * ending from a program name. No state passes between rows.
 */
#include "capture/context.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tolvenmarch::context {
namespace {

// The expected place is compared as a whole, so a workspace or org that should be absent fails the
// row just as a wrong name does.
struct TitleCase {
  const char* exe;
  std::string title;
  ChatPlace expected;
};

// A Slack place has no org. Leaving out the workspace means the title names none, as in "general -
// Slack".
ChatPlace slack(std::string name, std::optional<std::string> workspace = std::nullopt) {
  return {ChatKind::slack, std::move(name), std::move(workspace), std::nullopt};
}
// The parameters follow the order of ChatPlace, not that of the title: "Chat | Dev Team | General
// | Contoso" becomes teams("General", "Dev Team", "Contoso").
ChatPlace teams(std::string name, std::optional<std::string> workspace = std::nullopt,
                std::optional<std::string> org = std::nullopt) {
  return {ChatKind::teams, std::move(name), std::move(workspace), std::move(org)};
}
ChatPlace other(std::string name) { return {ChatKind::other, std::move(name), std::nullopt, std::nullopt}; }

void PrintTo(const ChatPlace& place, std::ostream* os) {
  // Indexed by the enum's numeric value, so the order has to match ChatKind, and a new kind needs
  // an entry here or the read runs past the array.
  const char* kinds[] = {"slack", "teams", "other"};
  *os << kinds[static_cast<int>(place.kind)] << " name=\"" << place.name << "\" workspace="
      << place.workspace.value_or("<none>") << " org=" << place.org.value_or("<none>");
}

class ParseWindowContext : public ::testing::TestWithParam<TitleCase> {};

TEST_P(ParseWindowContext, ReadsThePlace) {
  const TitleCase& c = GetParam();
  // The streamed program and title identify the failing row, because the suite only numbers its
  // cases.
  EXPECT_EQ(parse_window_context(c.exe, c.title), c.expected) << c.exe << " | " << c.title;
}

// In Slack titles with several pieces the last one before the app suffix is the workspace and the
// rest is the name: "A - B - Acme - Slack" gives "A - B" in Acme. Teams titles lose their first
// piece; of A to E, B is the workspace, C the name and E the organisation, while an account
// address in the last place gives none. Browser titles lose the browser's suffix first and are
// then read by the app suffix left at the end. Other programs keep the trimmed title, even one
// ending in "Microsoft Teams".
INSTANTIATE_TEST_SUITE_P(
    Titles, ParseWindowContext,
    ::testing::Values(
        // Slack desktop
        TitleCase{"slack.exe", "general (DM) - Acme - Slack", slack("general", "Acme")},
        TitleCase{"SLACK.EXE", "general - Slack", slack("general")},
        TitleCase{"Slack", "general - Slack", slack("general")},
        TitleCase{"slack", "general - Slack", slack("general")},
        TitleCase{"slack.exe", "A - B - Acme - Slack", slack("A - B", "Acme")},
        TitleCase{"slack.exe", "release) - Acme - Slack", slack("release)", "Acme")},
        TitleCase{"slack.exe", "dev (ops) ", slack("dev (ops)")},
        TitleCase{"slack.exe", "", slack("")},
        TitleCase{"slack.exe", "dev ( - Acme", slack("dev (", "Acme")},
        // Teams desktop
        TitleCase{"ms-teams.exe", "Chat | Tanaka | Contoso | Microsoft Teams", teams("Tanaka", std::nullopt, "Contoso")},
        TitleCase{"ms-teams.exe", "Chat | Dev Team | General | Contoso | Microsoft Teams",
                  teams("General", "Dev Team", "Contoso")},
        TitleCase{"Teams.exe", "Tanaka", teams("Tanaka")},
        TitleCase{"teams-for-linux", "Chat | Tanaka | me@contoso.com | Microsoft Teams", teams("Tanaka")},
        TitleCase{"ms-teams.exe", "Microsoft Teams", teams("")},
        TitleCase{"ms-teams.exe", "Chat |  | Contoso", teams("", std::nullopt, "Contoso")},
        TitleCase{"ms-teams.exe", "A | B | C | D | E | Microsoft Teams", teams("C", "B", "E")},
        // Browsers
        TitleCase{"chrome.exe", "Chat | Tanaka | Microsoft Teams - Google Chrome", teams("Tanaka")},
        TitleCase{"msedge.exe", "general - Acme - Slack - Microsoft Edge", slack("general", "Acme")},
        TitleCase{"msedge.exe", "general - Acme - Slack - Microsoft\u200b Edge", slack("general", "Acme")},
        TitleCase{"firefox", "general - Acme - Slack \u2014 Mozilla Firefox", slack("general", "Acme")},
        TitleCase{"firefox-bin", "general - Slack - Mozilla Firefox", slack("general")},
        TitleCase{"chromium", "Chat | Tanaka | Microsoft Teams - Chromium", teams("Tanaka")},
        TitleCase{"chromium-browser", "x - Slack - Chromium", slack("x")},
        TitleCase{"microsoft-edge", "Chat | Tanaka | Microsoft Teams - Microsoft Edge", teams("Tanaka")},
        TitleCase{"brave.exe", "general - Slack - Brave", slack("general")},
        TitleCase{"chrome.exe", " News - Google Chrome ", other("News - Google Chrome")},
        TitleCase{"chrome.exe", "Inbox - Google Chrome", other("Inbox - Google Chrome")},
        // Only one browser suffix is removed, the first that matches.
        TitleCase{"chrome.exe", "x - Slack - Brave - Google Chrome", other("x - Slack - Brave - Google Chrome")},
        // A title shorter than a suffix never matches it.
        TitleCase{"chrome.exe", "Slack", other("Slack")},
        // Anything else
        TitleCase{"notepad.exe", "  Notes.txt - Notepad  ", other("Notes.txt - Notepad")},
        TitleCase{"code", "x | Microsoft Teams", other("x | Microsoft Teams")},
        TitleCase{"", "", other("")}));

TEST(NormalizeExeName, DropsOnlyAFinalExeInAnyCase) {
  struct Row {
    const char* in;
    const char* out;
  };
  // Only one ending goes, so "x.exe.exe" leaves "x.exe", and what remains keeps its letter case. A
  // name that is nothing but the ending becomes empty, while "exe" without the dot stays whole.
  for (const Row& row : {Row{"slack.exe", "slack"}, Row{"Teams.EXE", "Teams"}, Row{"MS-Teams.Exe", "MS-Teams"},
                         Row{".exe", ""}, Row{"exe", "exe"}, Row{"teams-for-linux", "teams-for-linux"},
                         Row{"a.exe.txt", "a.exe.txt"}, Row{"", ""}, Row{"x.exe.exe", "x.exe"}}) {
    EXPECT_EQ(normalize_exe_name(row.in), row.out) << row.in;
  }
}

}  // namespace
}  // namespace tolvenmarch::context
