/*
 * Calls the glossary commands by name through the simulated shell and checks the JSON that comes
 * back: "ok" with a "value", or an "error" text. The fixture installs the commands, then gives the
 * shell a history database, a settings store and a team glossary cache for them to work on. Each
 * test gets its own temporary folder, so entries do not carry over.
 */
#include "app/history_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "history/history.h"
#include "settings/settings_store.h"
#include "shell/sim_shell.h"
#include "support/temp_dir.h"
#include "team_glossary/team_glossary.h"

namespace tolvenmarch::app {
namespace {

using shell::Json;

class HistoryCommandsTest : public ::testing::Test {
 protected:
  HistoryCommandsTest() {
    install_history_commands(sim.table());
    auto opened = history::History::open(dir.path() / "history.db");
    EXPECT_TRUE(opened);
    // Ownership moves out of the open result into the shared pointer, so `opened` must not be read
    // after this.
    sim.app().states().manage(std::shared_ptr<history::History>(std::move(*opened)));
    sim.app().states().manage(std::shared_ptr<settings::SettingsStore>(
        settings::SettingsStore::load(dir.path() / "settings.json", {})));
    sim.app().states().manage(std::make_shared<team_glossary::TeamGlossaryCache>());
  }
  // Declared before `sim` and therefore destroyed after it: the shell goes first, then the folder
  // holding history.db.
  test::TempDir dir;
  shell::testing::SimShell sim;
};

TEST_F(HistoryCommandsTest, PersonalGlossaryRoundTripThroughTheTable) {
  Json added = sim.call("glossary_add", {{"ja", " 見積 "}, {"vi", "báo giá"}, {"note", ""}, {"kind", "term"}});
  ASSERT_TRUE(added["ok"].get<bool>()) << added.dump();
  Json id = added["value"];
  Json list = sim.call("glossary_list");
  ASSERT_TRUE(list["ok"].get<bool>()) << list.dump();
  // A fatal check, because the lines below index element 0.
  ASSERT_EQ(list["value"].size(), 1u);
  EXPECT_EQ(list["value"][0]["ja"], "見積") << "stored trimmed";
  EXPECT_EQ(list["value"][0]["id"], id);
  Json updated = sim.call("glossary_update", {{"id", id}, {"ja", "見積書"}, {"vi", "báo giá"}, {"note", "n"}});
  EXPECT_TRUE(updated["ok"].get<bool>()) << updated.dump();
  Json deleted = sim.call("glossary_delete", {{"id", id}});
  EXPECT_TRUE(deleted["ok"].get<bool>()) << deleted.dump();
  EXPECT_TRUE(sim.call("glossary_list")["value"].empty());
}

TEST_F(HistoryCommandsTest, RejectionsReachThePage) {
  Json bad = sim.call("glossary_add", {{"ja", "  "}, {"vi", "x"}, {"note", ""}, {"kind", "term"}});
  EXPECT_FALSE(bad["ok"].get<bool>());
  EXPECT_TRUE(bad["error"].is_string()) << bad.dump();
  Json kind = sim.call("glossary_add", {{"ja", "a"}, {"vi", "b"}, {"note", ""}, {"kind", "place"}});
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // the rest of the message may change.
  EXPECT_EQ(kind["error"].get<std::string>().rfind("invalid args `kind` for command `glossary_add`: unknown variant `place`", 0), 0u)
      << kind.dump();
}

TEST_F(HistoryCommandsTest, TeamGlossaryAnswersWithoutAFile) {
  Json team = sim.call("glossary_team");
  ASSERT_TRUE(team["ok"].get<bool>()) << team.dump();
  EXPECT_TRUE(team["value"].is_object()) << team.dump();
}

}  // namespace
}  // namespace tolvenmarch::app
