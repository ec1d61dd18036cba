/*
 * Checks how the listener's arguments become a Settings value or an error text. Each test hands
 * parse_command_line a list of string views without a program name and looks at the returned
 * Result: the settings on success, the exact message on failure. An option given again replaces
 * its earlier value, even when the second one has no value.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvenmarch::listener {
namespace {

Result<Settings> parse(std::vector<std::string_view> args) { return parse_command_line(args); }

TEST(CommandLine, DefaultsAndValues) {
  auto none = parse({});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->model, "stt-rt-v6");
  EXPECT_FALSE(none->translate_to || none->app || none->wav_path || none->fast);

  auto all = parse({"--app", "teams.exe", "--wav", "a.wav", "--fast", "--model", "m2", "--translate-to", "vi",
                    "--translate-to", "ja", "--wav", "b.wav"});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->app, "teams.exe");
  EXPECT_EQ(all->wav_path, "b.wav");  // given twice: the later value
  EXPECT_TRUE(all->fast);
  EXPECT_EQ(all->model, "m2");
  EXPECT_EQ(all->translate_to, "ja");
}

TEST(CommandLine, AValueArgumentAtTheEndFallsBackToNone) {
  // The second --model has nothing after it, so it undoes the m2 before it and the default comes
  // back; the second --wav clears a.wav the same way.
  auto model = parse({"--model", "m2", "--model"});
  ASSERT_TRUE(model);
  EXPECT_EQ(model->model, "stt-rt-v6");
  auto wav = parse({"--wav", "a.wav", "--wav"});
  ASSERT_TRUE(wav);
  EXPECT_FALSE(wav->wav_path);
  // A value is taken as written, even when it looks like a switch.
  auto app = parse({"--app", "--fast"});
  ASSERT_TRUE(app);
  EXPECT_EQ(app->app, "--fast");
  EXPECT_FALSE(app->fast);
}

TEST(CommandLine, Errors) {
  struct Case {
    std::vector<std::string_view> args;
    const char* error;
  };
  // Matching is exact: JA and --FAST fail on case alone, and --app=teams counts as one unknown
  // argument.
  const Case cases[] = {
      {{"--translate-to"}, "--translate-to is ja or vi"},
      {{"--translate-to", "en"}, "--translate-to is ja or vi"},
      {{"--translate-to", "JA"}, "--translate-to is ja or vi"},
      {{"--verbose"}, "unknown argument --verbose"},
      {{"--wav", "a.wav", "--FAST"}, "unknown argument --FAST"},
      {{"--app=teams"}, "unknown argument --app=teams"},
      {{"stray", "--translate-to", "xx"}, "unknown argument stray"},  // first fault wins
  };
  for (const auto& c : cases) {
    auto result = parse(c.args);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
}

}  // namespace
}  // namespace tolvenmarch::listener
