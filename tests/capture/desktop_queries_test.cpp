/*
 * Checks the questions asked of the desktop: which app is in front and what chat it shows, which
 * programs have windows, what a program is called, and whether a path opens. The fixture's open()
 * fills a simulated desktop, where the window opened last is in front. Title cutting and file name
 * splitting, whose effects also show in foreground_app, are tested on plain strings.
 */
#include "capture/desktop_queries.h"

#include <gtest/gtest.h>

#include "platform/sim/desktop.h"
#include "platform/sim/opener.h"
#include "platform/sim/system.h"

namespace tolvenmarch::desktop {
namespace {

using platform::sim::Window;

class DesktopQueries : public ::testing::Test {
 protected:
  // An exe of nullopt stands for a window whose program cannot be read. Without a description,
  // exe_display_name falls back to the exe name.
  void open(platform::WindowId id, std::string title, std::optional<std::filesystem::path> exe,
            std::optional<std::string> description = std::nullopt) {
    Window w;
    w.id = id;
    w.title = std::move(title);
    w.exe = std::move(exe);
    w.description = std::move(description);
    desktop.open(std::move(w));
  }
  platform::sim::Desktop desktop;
};

TEST_F(DesktopQueries, ForegroundAppReadsProgramAndChatPlace) {
  open(7, "Chat | Dev Team | General | Contoso | Microsoft Teams", "C:\\Program Files\\Teams\\ms-teams.exe");
  auto app = foreground_app(desktop);
  EXPECT_EQ(app.window, 7u);
  EXPECT_EQ(app.exe, "ms-teams.exe");
  EXPECT_EQ(app.kind, context::ChatKind::teams);
  EXPECT_EQ(app.name, "General");
  EXPECT_EQ(app.workspace, "Dev Team");
  EXPECT_EQ(app.org, "Contoso");
}

TEST_F(DesktopQueries, ProgramThatCannotBeReadLeavesThePlaceToTheTitle) {
  open(3, "general - Acme - Slack - Google Chrome", std::nullopt);
  auto app = foreground_app(desktop);
  EXPECT_EQ(app.exe, std::nullopt);
  // The expected place comes from the parser itself with an empty program name, so this test pins
  // the hand-over and not the parser's own rules.
  auto place = context::parse_window_context("", "general - Acme - Slack - Google Chrome");
  EXPECT_EQ(app.kind, place.kind);
  EXPECT_EQ(app.name, place.name);
}

// An empty desktop gives default values and no error; the window being kNoWindow is what marks the
// case.
TEST_F(DesktopQueries, NoWindowInFrontGivesAnEmptyApp) {
  auto app = foreground_app(desktop);
  EXPECT_EQ(app.window, platform::kNoWindow);
  EXPECT_EQ(app.exe, std::nullopt);
  EXPECT_EQ(app.name, "");
  EXPECT_EQ(app.kind, context::ChatKind::other);
}

TEST_F(DesktopQueries, LongTitleIsCutTo511Units) {
  open(1, std::string(600, 'a'), "/usr/bin/gedit");
  EXPECT_EQ(foreground_app(desktop).name, std::string(511, 'a'));
}

TEST(CutTitle, CountsUtf16UnitsAndNeverSplitsAPairSilently) {
  std::string japanese;
  for (int i = 0; i < 600; ++i) japanese += "語";  // one unit each
  // Each character is one UTF-16 unit but three UTF-8 bytes, so the 511 units kept come to 1533
  // bytes.
  EXPECT_EQ(cut_title(japanese).size(), 511u * 3);
  std::string emoji = std::string(510, 'a') + "\U0001F600" + "b";  // the pair would take units 511 and 512
  // Unit 511 is the first half of the pair. A lone half has no valid UTF-8 form, so U+FFFD takes
  // its place.
  EXPECT_EQ(cut_title(emoji), std::string(510, 'a') + "\uFFFD");
  // 509 letters and a pair make exactly 511 units, so the pair stays whole and only the b is cut.
  std::string fits = std::string(509, 'a') + "\U0001F600" + "b";
  EXPECT_EQ(cut_title(fits), std::string(509, 'a') + "\U0001F600");
  EXPECT_EQ(cut_title("short"), "short");
}

// Both kinds of slash count, even mixed in one path, and a path ending in one has an empty file
// name.
TEST(FileNameOf, TakesTheTextAfterTheLastSeparator) {
  EXPECT_EQ(file_name_of("C:\\Apps\\slack.exe"), "slack.exe");
  EXPECT_EQ(file_name_of("/usr/lib/slack/slack"), "slack");
  EXPECT_EQ(file_name_of("C:/mixed\\dir/prog.exe"), "prog.exe");
  EXPECT_EQ(file_name_of("plain"), "plain");
  EXPECT_EQ(file_name_of("/trailing/"), "");
}

TEST_F(DesktopQueries, AppWindowsKeepTheFirstWindowOfEachProgram) {
  // Opened last is in front, so the list runs edge, frame host, teams (2), teams (1).
  open(1, "Teams one", "C:\\T\\ms-teams.exe");
  open(2, "Teams two", "C:\\T\\MS-TEAMS.EXE");
  open(3, "Settings", "C:\\Windows\\ApplicationFrameHost.exe");
  open(4, "Elevated", std::nullopt);
  open(5, "Edge", "C:\\E\\msedge.exe");
  auto windows = app_windows(desktop);
  // Programs match in any letter case, so window 1 is dropped as a second Teams, while window 2,
  // nearer the front, keeps its own spelling. Window 4 is left out because its program cannot be
  // read.
  std::vector<AppWindow> expected{{5, "msedge.exe"}, {2, "MS-TEAMS.EXE"}};
  EXPECT_EQ(windows, expected);
}

TEST_F(DesktopQueries, FrameHostIsSkippedInAnyLetterCase) {
  open(1, "x", "/x/applicationframehost.EXE");
  EXPECT_TRUE(collect_window_exes(desktop, {1}).empty());
}

TEST_F(DesktopQueries, DisplayNameFromDescriptionElseExeWithoutExe) {
  struct Case {
    std::optional<std::string> description;
    std::string exe;
    std::string expected;
  };
  // The strings with NULs pass their length, because construction from a plain literal would stop
  // at the first NUL. A description with nothing left after trimming counts as absent.
  const Case cases[] = {
      {"  Slack  ", "slack.exe", "Slack"},
      {std::string("Teams\0\0", 7), "ms-teams.exe", "Teams"},
      {std::nullopt, "Foo.EXE", "Foo"},
      {std::nullopt, "setup.exe.bak", "setup.exe.bak"},
      {"   ", "tool.exe", "tool"},
      {std::string("\0", 1), "gedit", "gedit"},
  };
  // A fresh id for each case keeps a description from being picked up from an earlier window.
  platform::WindowId id = 1;
  for (const auto& c : cases) {
    open(id, "w", "/bin/" + c.exe, c.description);
    EXPECT_EQ(exe_display_name(desktop, id, c.exe), c.expected) << c.exe;
    ++id;
  }
}

TEST(OwnExeName, IsTheFileNameOrEmpty) {
  platform::sim::System system;
  EXPECT_EQ(own_exe_name(system), "tolvenmarch");
  platform::sim::Facts facts;
  facts.own_exe = std::nullopt;
  system.set(facts);
  EXPECT_EQ(own_exe_name(system), "");
}

TEST(OpenPath, FailureTextInTheInterfaceLanguage) {
  platform::sim::Opener opener;
  EXPECT_TRUE(open_path(opener, "https://example.com/help", false));
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://example.com/help"});
  opener.fail_opens("No such file or directory");
  // The last argument picks the language, false for Vietnamese and true for Japanese; the opener's
  // own message goes between the parentheses unchanged.
  auto vi = open_path(opener, "/missing", false);
  ASSERT_FALSE(vi);
  EXPECT_EQ(vi.error(), "Không mở được (No such file or directory)");
  auto ja = open_path(opener, "/missing", true);
  ASSERT_FALSE(ja);
  EXPECT_EQ(ja.error(), "開けません (No such file or directory)");
}

}  // namespace
}  // namespace tolvenmarch::desktop
