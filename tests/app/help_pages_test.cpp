/*
 * Runs the help-page and chat-app commands through a simulated shell and checks both the JSON
 * answer and the addresses handed to the desktop's opener. A test builds a Rig, may register URL
 * handlers or make opens fail, then calls a command by name and reads "value" on success or
 * "error" on rejection. The settings store decides the language, with the desktop's own language
 * as the fallback. The TypeScript tests hold the generated page table against the committed file
 * and against the addresses the program computes.
 */
#include "app/help_pages.h"

#include <gtest/gtest.h>


#include <fmt/format.h>

#include "platform/sim/platform.h"
#include "settings/settings_store.h"
#include "shell/sim_shell.h"
#include "support/generated_file.h"
#include "support/temp_dir.h"

namespace tolvenmarch::app {
namespace {

using shell::Json;

// The shell with the commands, the simulated desktop and a settings store whose language is set by
// the test (none: the desktop's own language decides, Vietnamese here unless `japanese_desktop`).
struct Rig {
  explicit Rig(std::optional<std::string> language = std::nullopt, bool japanese_desktop = false) {
    settings::SettingsStore::Options options;
    // The flag is captured by value, since the callback may be called after the constructor's
    // parameter is gone.
    options.ui_language_is_japanese = [japanese_desktop] { return japanese_desktop; };
    std::shared_ptr<settings::SettingsStore> store = settings::SettingsStore::load(dir.path() / "settings.json", options);
    // With no language given the key stays unset, which is what makes the callback above decide.
    if (language) EXPECT_TRUE(store->set_key("language", *language));
    sim.app().states().manage(store);
    install_help_and_chat_commands(sim.table(), platform);
  }
  test::TempDir dir;
  shell::testing::SimShell sim;
  platform::sim::SimPlatform desktop = platform::sim::make();
  // Built from `desktop`, so it has to stay declared after it: members are initialized in
  // declaration order, whatever the constructor does.
  platform::Platform platform = desktop.platform();
};

// The Vietnamese privacy row runs on a Japanese desktop to show that a stored language wins over
// the desktop's. Only the privacy page changes with the language, gaining "?lang=ja"; support has
// one address even when Japanese is set.
TEST(OpenHelpPage, OpensThePageForTheSettingsLanguage) {
  struct Case {
    const char* name;
    std::optional<std::string> language;
    bool japanese_desktop;
    const char* page;
    const char* opened;
  } cases[] = {
      {"privacy in Japanese", "ja", false, "privacy", "https://tolvenmarch.app/privacy?lang=ja"},
      {"privacy in Vietnamese", "vi", true, "privacy", "https://tolvenmarch.app/privacy"},
      {"privacy, no language, Vietnamese desktop", std::nullopt, false, "privacy", "https://tolvenmarch.app/privacy"},
      {"support in Japanese", "ja", false, "support", "https://tolvenmarch.app/support"},
      {"Claude Code", "vi", false, "claude_code", "https://code.claude.com/docs/en/setup"},
      {"Codex", "vi", false, "codex_cli", "https://developers.openai.com/codex/cli"},
      {"Anthropic keys", "vi", false, "anthropic_keys", "https://console.anthropic.com/settings/keys"},
      {"OpenAI keys", "ja", false, "openai_keys", "https://platform.openai.com/api-keys"},
      {"Gemini keys", "vi", false, "gemini_keys", "https://aistudio.google.com/apikey"},
      {"OpenRouter keys", "vi", false, "openrouter_keys", "https://openrouter.ai/keys"},
  };
  for (const auto& c : cases) {
    Rig rig(c.language, c.japanese_desktop);
    Json answer = rig.sim.call("open_help_page", {{"page", c.page}});
    // A successful open answers with null, so the opener's record is what shows the address.
    // Comparing the whole list also proves that a single address went out.
    EXPECT_EQ(answer["value"], Json()) << c.name << ": " << answer.dump();
    EXPECT_EQ(rig.desktop.opener->opened(), std::vector<std::string>{c.opened}) << c.name;
  }
}

TEST(OpenHelpPage, AnOpenerFailureRejectsInTheSettingsLanguage) {
  for (auto [language, error] : {std::pair{"vi", "Không mở được (no browser)"}, std::pair{"ja", "開けません (no browser)"}}) {
    Rig rig(language);
    rig.desktop.opener->fail_opens("no browser");
    EXPECT_EQ(rig.sim.call("open_help_page", {{"page", "support"}})["error"], error) << language;
  }
  Rig rig("vi");
  // A word outside the page table is rejected before the opener is reached, hence the empty list
  // that follows.
  EXPECT_TRUE(rig.sim.call("open_help_page", {{"page", "homepage"}})["error"].is_string());
  EXPECT_TRUE(rig.desktop.opener->opened().empty());
}

// The answer keeps a fixed order, teams before slack, although slack's handler is registered first
// here. The app word and the scheme can differ: "teams" is found through the handler for
// "msteams".
TEST(ChatApps, InstalledWhenTheDesktopHasAHandlerForTheirScheme) {
  Rig rig("vi");
  EXPECT_EQ(rig.sim.call("chat_apps_installed")["value"], Json::array());
  rig.desktop.opener->add_url_handler("slack");
  EXPECT_EQ(rig.sim.call("chat_apps_installed")["value"], Json::array({"slack"}));
  rig.desktop.opener->add_url_handler("msteams");
  EXPECT_EQ(rig.sim.call("chat_apps_installed")["value"], Json::array({"teams", "slack"}));
}

TEST(ChatApps, OpeningOneWithoutItsHandlerRejectsInTheSettingsLanguage) {
  struct Case {
    std::optional<std::string> language;
    bool japanese_desktop;
    const char* error;
  } cases[] = {
      {"vi", true, "Chưa cài ứng dụng này trên máy"},
      {"ja", false, "このアプリはインストールされていません"},
      {std::nullopt, false, "Chưa cài ứng dụng này trên máy"},
  };
  for (const auto& c : cases) {
    Rig rig(c.language, c.japanese_desktop);
    // Slack's handler is present while Teams is asked for, so a handler for another app must not
    // make the check pass.
    rig.desktop.opener->add_url_handler("slack");
    EXPECT_EQ(rig.sim.call("open_chat_app", {{"app", "teams"}})["error"], c.error) << c.language.value_or("unset");
    EXPECT_TRUE(rig.desktop.opener->opened().empty());
  }
}

TEST(ChatApps, OpeningAnInstalledOneOpensItsAddress) {
  Rig rig("ja");
  rig.desktop.opener->add_url_handler("slack");
  rig.desktop.opener->add_url_handler("msteams");
  EXPECT_EQ(rig.sim.call("open_chat_app", {{"app", "slack"}})["value"], Json());
  EXPECT_EQ(rig.sim.call("open_chat_app", {{"app", "teams"}})["value"], Json());
  // The opener's list grows in call order across both calls, so one comparison covers the two
  // addresses and their sequence.
  EXPECT_EQ(rig.desktop.opener->opened(), (std::vector<std::string>{"slack://open", "msteams:"}));
  rig.desktop.opener->fail_opens("refused");
  // The handler is still registered, so a failed open must report the opener's reason and not the
  // "not installed" message.
  EXPECT_EQ(rig.sim.call("open_chat_app", {{"app", "slack"}})["error"], "開けません (refused)");
}

std::filesystem::path committed_file() {
  return std::filesystem::path(TEST_SOURCE_DIR) / "ui" / "src" / "generated" / "helpPages.ts";
}

// The pages read the same table. Set TOLVENMARCH_REGENERATE=1 to rewrite the committed file.
TEST(HelpPagesTypescript, CommittedFileMatchesTheTable) { test::expect_committed_file(committed_file(), help_pages_typescript()); }

// Looks for each table line exactly as generated, with its two-space indent, quotes and trailing
// comma. Addresses are taken for Vietnamese, so the privacy entry is expected without the
// "?lang=ja" part.
TEST(HelpPagesTypescript, CarriesEveryPageAsTheProgramOpensIt) {
  const std::string ts = help_pages_typescript();
  for (auto word : records::WireWords<records::HelpPage>::words) {
    auto page = *records::from_word<records::HelpPage>(word);
    EXPECT_NE(ts.find(fmt::format("  {}: \"{}\",\n", word, help_page_address(page, records::Lang::vi))), std::string::npos)
        << word;
  }
}

}  // namespace
}  // namespace tolvenmarch::app
