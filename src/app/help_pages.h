// Small commands that reach outside the program: which chat applications the desktop can open
// (`chat_apps_installed`), opening one (`open_chat_app`), and opening a help or key page in the
// browser (`open_help_page`). The page addresses are fixed by the build; the pages get the same
// table as ui/src/generated/helpPages.ts (`help_pages_typescript`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "records/wire.h"

namespace tolvenmarch::shell {
class CommandTable;
}

namespace tolvenmarch::app {

// The page's address; the privacy page asks for its Japanese text with "?lang=ja".
std::string help_page_address(records::HelpPage page, records::Lang language);

// The URL scheme whose handler means the application is installed, and the address that opens it.
std::string_view chat_app_scheme(records::ChatApp app);
std::string_view chat_app_address(records::ChatApp app);

// The installed chat applications, in the order teams, slack.
std::vector<records::ChatApp> installed_chat_apps(platform::Opener& opener);

// The TypeScript module the pages import (ui/src/generated/helpPages.ts).
std::string help_pages_typescript();

// `platform` outlives the table.
void install_help_and_chat_commands(shell::CommandTable& table, const platform::Platform& platform);

}  // namespace tolvenmarch::app
