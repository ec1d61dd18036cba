/*
 * Checks the table returned by command_specs() against a list written out by hand. Each spec is
 * rendered as a text line in the list's own format, and the two sequences are compared whole, so a
 * changed argument, supplied parameter, run mode or position shows up as a text mismatch. A second
 * test takes the same table and checks name lengths, distinct names and how many commands run off
 * the UI mode. Adding or removing a command therefore means editing the list and the counts in
 * both tests.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "shell/commands.h"

namespace tolvenmarch::shell {
namespace {

// The pages' commands as the program must serve them: name | page arguments in reading order |
// program-supplied parameters | run mode.
constexpr const char* kExpected = R"(
settings_get |  | store | UI
settings_set | value: JSON, save: text or null | app, window | task
platform_info |  |  | UI
app_packaged |  |  | UI
data_backup |  | app | task
data_restore |  | app | task
running_apps |  | app | task
chat_apps_installed |  |  | UI
open_chat_app | app: ChatApp | store | UI
open_help_page | page: HelpPage | store | UI
paste_allowed |  |  | UI
paste_allow |  |  | task
paste_forget |  |  | UI
desktop_hotkeys |  |  | UI
popup_apply | text: text, keep: bool or null | app | UI
popup_copy | text: text | app | UI
popup_fit | height: number | app | UI
popup_geometry |  | app | UI
popup_hide |  | app | UI
popup_reset_geometry |  | app | UI
popup_retry |  | app | UI
popup_user_change |  | app | UI
quickbar_action | action: text | app | UI
quickbar_fit | width: number, height: number | app | UI
quickbar_hide |  | app | UI
clipboard_write | text: text |  | UI
show_main_window |  | app | UI
translate | requestId: whole number, request: TranslateRequest, onEvent: channel | app, router | task
cancel_translation | requestId: whole number | router | UI
next_request_id |  | router | UI
ai_choices |  | app | UI
ai_key_set | provider: text, key: text | app | UI
ai_keys_status |  |  | UI
ai_models | provider: text | router, store | task
ai_test | provider: text, model: text or null | app, router | task
writing_advice_make | lang: Lang | app, router | task
account_status | account: Account | cli | task
account_install | account: Account, onProgress: channel | cli | task
account_login | account: Account, onEvent: channel | app, cli, login | task
account_login_code | code: text | login | task
account_login_open |  | app, login | UI
account_login_cancel |  | login | UI
claude_status |  | cli | task
codex_status |  |  | task
open_claude_login |  | cli | UI
glossary_list |  | history | UI
glossary_add | ja: text, vi: text, note: text, kind: TermKind | history, store | UI
glossary_update | id: integer, ja: text, vi: text, note: text | history, store | UI
glossary_delete | id: integer | history | UI
glossary_team |  | store, cache | UI
japanese_reading | text: text |  | UI
writing_stats | days: integer or null | history | UI
writing_advice_get | lang: Lang | history | UI
data_wipe |  | app | UI
conversation_keigo_set | conversationId: integer, keigo: Keigo | history | UI
conversation_target_set | conversationId: integer, source: TextLang, target: TextLang | history | UI
meeting_start | target: text or null | app | task
meeting_stop |  | meetings | task
meeting_pause |  | meetings | task
meeting_resume |  | meetings | task
meeting_state |  | meetings | UI
meeting_available |  | app | UI
meeting_key_set | key: text |  | task
meeting_key_status |  |  | UI
meeting_export | name: text, markdown: text | app | task
meetings_list |  | history | UI
meeting_sentences | id: integer, after: integer or null | history | UI
meeting_delete | id: integer | history | UI
meeting_open_record |  | app | UI
meeting_open_settings |  | app | UI
subtitles_interactive | on: bool | app | UI
subtitles_size | width: number, height: number | app | UI
subtitles_fit | width: number, height: number | app | UI
subtitles_hide |  | app | UI
cloud_login | via: text or null | app, store, login | task
cloud_login_cancel |  | login | UI
cloud_logout |  | app | task
cloud_me |  | app | task
cloud_plan |  |  | task
app_info |  | app | task
report_send | stage: Stage, kind: text, message: text | app | task
telemetry_install_id |  |  | UI
telemetry_onboarding | step: text, choice: text or null |  | UI
update_status |  | app | UI
update_check |  | app | task
update_install | onEvent: channel | app | task
rating_due |  | store, history | UI
rating_open |  | store | UI
)";

// Writes the separators even around empty fields, so a command without arguments has two spaces
// between its bars, as in "settings_get |  | store | UI". The list must keep exactly that spacing,
// because the comparison is plain text. A mode other than RunMode::ui comes out as "task".
std::string describe(const CommandSpec& entry) {
  std::string args, supplied;
  for (const auto& arg : entry.args) {
    // The comma goes in front of an item once something has been gathered: popup_apply first gives
    // "text: text", then ", keep: bool or null".
    args += (args.empty() ? "" : ", ") + std::string(arg.key) + ": " + std::string(arg_type_name(arg.type));
  }
  for (auto name : entry.supplied) supplied += (supplied.empty() ? "" : ", ") + std::string(name);
  return entry.name + " | " + args + " | " + supplied + " | " + (entry.mode == RunMode::ui ? "UI" : "task");
}

TEST(CommandConformance, EveryCommandHasItsArgumentsSuppliedStatesAndRunMode) {
  std::vector<std::string> expected;
  std::istringstream lines(kExpected);
  for (std::string line; std::getline(lines, line);) {
    // The raw string starts with a line break right after its opening parenthesis, so the first
    // line read is empty and must not count as a command.
    if (!line.empty()) expected.push_back(line);
  }
  std::vector<std::string> actual;
  for (const auto& entry : command_specs()) actual.push_back(describe(entry));
  // Checks the hand-written list before the comparison, so a line lost from it stops the test here
  // instead of being blamed on the table.
  ASSERT_EQ(expected.size(), 88u);
  // Vector equality also compares positions: two commands swapped in the table fail even though
  // both are present.
  EXPECT_EQ(actual, expected);
}

TEST(CommandConformance, CountsAndNameLengths) {
  auto entries = command_specs();
  // The set drops repeats, so a name used twice among 88 entries would leave 87 at the size check
  // below.
  std::set<std::string> names;
  int tasks = 0;
  for (const auto& entry : entries) {
    names.insert(entry.name);
    // The bounds are tight. "ai_test" has 7 characters and "conversation_target_set" has 23, so a
    // shorter or longer name needs a new bound.
    EXPECT_GE(entry.name.size(), 7u) << entry.name;
    EXPECT_LE(entry.name.size(), 23u) << entry.name;
    // A bare table leaves most bodies to the features; that the program's table has every one is
    // CommandWiring.EveryCommandHasABody's check.
    if (entry.mode != RunMode::ui) ++tasks;
  }
  EXPECT_EQ(names.size(), 88u);
  // With 88 commands this leaves 59 in UI mode. Moving a command between modes changes this number
  // as well as its line in the list.
  EXPECT_EQ(tasks, 29);
}

}  // namespace
}  // namespace tolvenmarch::shell
