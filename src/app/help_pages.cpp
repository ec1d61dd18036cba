#include "app/help_pages.h"

#include <fmt/format.h>

#include "capture/desktop_queries.h"
#include "provider/http_api.h"
#include "settings/settings_store.h"
#include "shell/command_table.h"
#include "shell/app.h"

namespace tolvenmarch::app {
namespace {

using records::ChatApp;
using records::HelpPage;

struct PageRow {
  HelpPage page;
  std::string_view host;
  std::string_view path;
};

constexpr PageRow kPages[] = {
    {HelpPage::claude_code, "https://code.claude.com", "/docs/en/setup"},
    {HelpPage::codex_cli, "https://developers.openai.com", "/codex/cli"},
    {HelpPage::anthropic_keys, "https://console.anthropic.com", "/settings/keys"},
    {HelpPage::openai_keys, "https://platform.openai.com", "/api-keys"},
    {HelpPage::gemini_keys, "https://aistudio.google.com", "/apikey"},
    {HelpPage::openrouter_keys, "https://openrouter.ai", "/keys"},
    {HelpPage::privacy, provider::http_api::kProductSite, "/privacy"},
    {HelpPage::support, provider::http_api::kProductSite, "/support"},
};

std::string base_address(HelpPage page) {
  for (const auto& row : kPages) {
    if (row.page == page) return fmt::format("{}{}", row.host, row.path);
  }
  return {};
}

constexpr std::string_view kNotInstalledVi = "Chưa cài ứng dụng này trên máy";
constexpr std::string_view kNotInstalledJa = "このアプリはインストールされていません";

bool is_installed(platform::Opener& opener, ChatApp app) { return opener.has_url_handler(chat_app_scheme(app)); }

Result<bool> japanese_interface(shell::CommandContext& context, std::string_view command) {
  auto store = shell::managed_state<settings::SettingsStore>(context.app.states(), "store", command);
  if (!store) return tl::unexpected(store.error());
  return (*store)->language() == records::Lang::ja;
}

}  // namespace

std::string help_page_address(HelpPage page, records::Lang language) {
  std::string address = base_address(page);
  if (page == HelpPage::privacy && language == records::Lang::ja) address += "?lang=ja";
  return address;
}

std::string_view chat_app_scheme(ChatApp app) { return app == ChatApp::teams ? "msteams" : "slack"; }

std::string_view chat_app_address(ChatApp app) { return app == ChatApp::teams ? "msteams:" : "slack://open"; }

std::vector<ChatApp> installed_chat_apps(platform::Opener& opener) {
  std::vector<ChatApp> installed;
  for (ChatApp app : {ChatApp::teams, ChatApp::slack}) {
    if (is_installed(opener, app)) installed.push_back(app);
  }
  return installed;
}

std::string help_pages_typescript() {
  std::string out =
      "// Generated from the desktop program's help-page table (src/app/help_pages.cpp); do not edit.\n"
      "// Regenerate: TOLVENMARCH_REGENERATE=1 build/tests/tolvenmarch_tests --gtest_filter='HelpPagesTypescript.*'\n"
      "\n"
      "import type { HelpPage } from \"./wire\";\n"
      "\n"
      "// The address each help page opens (the privacy page adds \"?lang=ja\" for Japanese).\n"
      "export const HELP_PAGE_URLS: Readonly<Record<HelpPage, string>> = {\n";
  for (const auto& row : kPages) {
    out += fmt::format("  {}: \"{}{}\",\n", records::word(row.page), row.host, row.path);
  }
  out += "};\n";
  return out;
}

void install_help_and_chat_commands(shell::CommandTable& table, const platform::Platform& platform) {
  table.set_body("chat_apps_installed", [&platform](shell::CommandContext&, const shell::Args&) -> Result<shell::WireJson> {
    std::vector<std::string> words;
    if (platform.opener) {
      for (ChatApp app : installed_chat_apps(*platform.opener)) words.emplace_back(records::word(app));
    }
    return shell::WireJson(words);
  });
  table.set_body("open_chat_app", [&platform](shell::CommandContext& context, const shell::Args& args) -> Result<shell::WireJson> {
    auto japanese = japanese_interface(context, "open_chat_app");
    if (!japanese) return tl::unexpected(japanese.error());
    auto app = records::from_word<ChatApp>(args.word(0));
    if (!app) return fail("unknown chat application");
    if (!platform.opener || !is_installed(*platform.opener, *app)) {
      return fail(std::string(*japanese ? kNotInstalledJa : kNotInstalledVi));
    }
    auto opened = desktop::open_path(*platform.opener, chat_app_address(*app), *japanese);
    if (!opened) return tl::unexpected(opened.error());
    return shell::WireJson();
  });
  table.set_body("open_help_page", [&platform](shell::CommandContext& context, const shell::Args& args) -> Result<shell::WireJson> {
    auto japanese = japanese_interface(context, "open_help_page");
    if (!japanese) return tl::unexpected(japanese.error());
    auto page = records::from_word<HelpPage>(args.word(0));
    if (!page) return fail("unknown help page");
    if (!platform.opener) return fail("open_help_page is not available on this desktop");
    auto address = help_page_address(*page, *japanese ? records::Lang::ja : records::Lang::vi);
    auto opened = desktop::open_path(*platform.opener, address, *japanese);
    if (!opened) return tl::unexpected(opened.error());
    return shell::WireJson();
  });
}

}  // namespace tolvenmarch::app
