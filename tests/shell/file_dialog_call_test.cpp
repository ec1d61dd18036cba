// The pages' open-file dialog: the shell shows it owned by the calling window and answers the path
// the user chose, or null.
#include <gtest/gtest.h>

#include "platform/sim/file_dialogs.h"
#include "shell/sim_shell.h"

namespace tolvenmarch::shell {
namespace {

using testing::SimShell;

const Json kYaml = {{"title", "Chọn glossary chung"},
                    {"filters", Json::array({{{"name", "YAML"}, {"extensions", {"yaml", "yml"}}}})}};

TEST(OpenFileDialogCall, AnswersTheChoiceOrNullAndTheDialogBelongsToTheCaller) {
  SimShell shell;
  auto dialogs = std::make_shared<platform::sim::FileDialogs>();
  shell.app().bridge().set_file_dialogs(dialogs);

  // One choice is scripted for two calls: the first dialog takes it, and the second finds none and
  // counts as cancelled.
  dialogs->script_choice(std::filesystem::path("/home/u/team glossary.yaml"));
  Json chosen = shell.call("shell:open_file_dialog", kYaml);
  ASSERT_TRUE(chosen["ok"].get<bool>()) << chosen.dump();
  EXPECT_EQ(chosen["value"], "/home/u/team glossary.yaml");

  // Cancelling is a successful call with a null value, so a page can tell it from a refusal.
  Json cancelled = shell.call("shell:open_file_dialog", kYaml, "popup");
  ASSERT_TRUE(cancelled["ok"].get<bool>());
  EXPECT_TRUE(cancelled["value"].is_null());

  auto opens = dialogs->opens();
  ASSERT_EQ(opens.size(), 2u);
  // The owner is the label of the calling window; the first call named none, and the helper's
  // default is main.
  EXPECT_EQ(opens[0], (platform::OpenDialog{"Chọn glossary chung", {"YAML", {"yaml", "yml"}}, "main"}));
  EXPECT_EQ(opens[1].owner, "popup");
}

TEST(OpenFileDialogCall, AnythingButOneWellFormedFilterIsRefused) {
  SimShell shell;
  auto dialogs = std::make_shared<platform::sim::FileDialogs>();
  shell.app().bridge().set_file_dialogs(dialogs);
  const Json yaml = {{"name", "YAML"}, {"extensions", {"yaml"}}};
  // In turn: two filters, none, null in place of the list, an extension that is a number, and a
  // filter without a name. All get the same error text.
  for (const Json& filters : {Json::array({yaml, yaml}), Json::array(), Json(nullptr),
                              Json::array({{{"name", "YAML"}, {"extensions", {1}}}}),
                              Json::array({{{"extensions", {"yaml"}}}})}) {
    Json refused = shell.call("shell:open_file_dialog", {{"title", "t"}, {"filters", filters}});
    EXPECT_FALSE(refused["ok"].get<bool>()) << filters.dump();
    EXPECT_EQ(refused["error"], "the file dialog takes exactly one filter") << filters.dump();
  }
  // The filters are checked before a dialog is shown, so none of the refused calls may have opened
  // one.
  EXPECT_TRUE(dialogs->opens().empty());
}

TEST(OpenFileDialogCall, WithoutFileDialogsTheCallIsRefused) {
  SimShell shell;
  // The request itself is well formed, so the only reason left to refuse it is that
  // set_file_dialogs was never called.
  Json refused = shell.call("shell:open_file_dialog", kYaml);
  EXPECT_FALSE(refused["ok"].get<bool>());
  EXPECT_EQ(refused["error"], "file dialogs are not available");
}

}  // namespace
}  // namespace tolvenmarch::shell
