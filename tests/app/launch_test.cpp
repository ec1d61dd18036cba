/*
 * Feeds tables of command lines to the launch parsers and checks the hotkey request, the
 * background and subtitles-bar flags, and the action a second launch leads to. The parsers get the
 * entire argument vector, program path included.
 */
#include "app/launch.h"

#include <gtest/gtest.h>

namespace tolvenmarch::app {
namespace {

using Args = std::vector<std::string>;

// The first `--hotkey=` decides: "bogus" followed by "review" gives no request at all. Action
// words are case-sensitive. The token may stand before or after the hotkey, the first of two
// tokens wins, an empty one counts as absent, and a token alone makes no request.
TEST(LaunchArgs, HotkeyRequests) {
  struct Case {
    Args args;
    std::optional<HotkeyRequest> expected;
  } cases[] = {
      {{"tolvenmarch", "--hotkey=review"}, HotkeyRequest{HotkeyAction::review, std::nullopt}},
      {{"tolvenmarch", "--hotkey=Auto"}, std::nullopt},
      {{"tolvenmarch", "--hotkey="}, std::nullopt},
      {{"tolvenmarch", "--hotkey=bogus", "--hotkey=review"}, std::nullopt},
      {{"tolvenmarch", "--activation-token=abc", "--hotkey=main"}, HotkeyRequest{HotkeyAction::main, "abc"}},
      {{"tolvenmarch", "--hotkey=subtitles", "--activation-token=one", "--activation-token=two"},
       HotkeyRequest{HotkeyAction::subtitles, "one"}},
      {{"tolvenmarch", "--hotkey=reading", "--activation-token="}, HotkeyRequest{HotkeyAction::reading, std::nullopt}},
      {{"--hotkey=auto"}, HotkeyRequest{HotkeyAction::auto_, std::nullopt}},  // the program path takes part
      {{"tolvenmarch", "--activation-token=abc"}, std::nullopt},
      {{"tolvenmarch", "--hotkey=auto|x"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hotkey_request_from_args(c.args), c.expected) << testing::PrintToString(c.args);
}

TEST(LaunchArgs, BackgroundAndSubtitlesBarMatchWholeArguments) {
  EXPECT_TRUE(is_background_launch({"x", "--background"}));
  EXPECT_FALSE(is_background_launch({"x", "--backgrounds"}));
  EXPECT_FALSE(is_background_launch({"x", "--background=1"}));
  EXPECT_TRUE(is_subtitles_bar_launch({"x", "--background", "--subtitles-bar"}));
  EXPECT_FALSE(is_subtitles_bar_launch({"x", "--subtitles-bar2"}));
}

// A valid hotkey wins over `--background`. Without one, `--background` means do nothing, but only
// once onboarded; otherwise the main window is shown. "--hotkey=AUTO" is no valid request, so that
// row falls through to the background rule.
TEST(LaunchArgs, SecondLaunchDecision) {
  using K = SecondLaunch::Kind;
  struct Case {
    Args args;
    bool onboarded;
    SecondLaunch expected;
  } cases[] = {
      {{"x", "--background", "--hotkey=main"}, true, {K::run_hotkey, HotkeyRequest{HotkeyAction::main, std::nullopt}}},
      {{"x"}, true, {K::show_main_window, std::nullopt}},
      {{"x", "--background"}, true, {K::nothing, std::nullopt}},
      {{"x", "--background"}, false, {K::show_main_window, std::nullopt}},
      {{"x", "--hotkey=AUTO", "--background"}, true, {K::nothing, std::nullopt}},
      {{"x", "--background2"}, true, {K::show_main_window, std::nullopt}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(second_launch_action(c.args, c.onboarded), c.expected) << testing::PrintToString(c.args);
}

}  // namespace
}  // namespace tolvenmarch::app
