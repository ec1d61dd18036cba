// The command table of a simulated shell with the history's, the glossary's, the meeting records'
// and the reading's commands, over a history, a settings store and a team glossary cache in one
// temp folder; the reading's usage counts are collected in `counted`.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "glossary/glossary_commands.h"
#include "glossary/team_glossary.h"
#include "history/history.h"
#include "history/history_commands.h"
#include "meeting/record_commands.h"
#include "reading/reading_commands.h"
#include "settings/settings_store.h"
#include "shell/sim_shell.h"
#include "support/temp_dir.h"

namespace tolvenmarch::test {

class HistoryCommandsTest : public ::testing::Test {
 protected:
  HistoryCommandsTest() {
    history::install_history_commands(sim.table());
    glossary::install_glossary_commands(sim.table());
    meeting::install_record_commands(sim.table());
    reading::install_reading_commands(sim.table(), [this](std::string_view counter) { counted.emplace_back(counter); });
    auto opened = history::History::open(dir.path() / "history.db");
    EXPECT_TRUE(opened);
    sim.app().states().manage(std::shared_ptr<history::History>(std::move(*opened)));
    sim.app().states().manage(std::shared_ptr<settings::SettingsStore>(
        settings::SettingsStore::load(dir.path() / "settings.json", {})));
    sim.app().states().manage(std::make_shared<team_glossary::TeamGlossaryCache>());
  }
  test::TempDir dir;
  shell::testing::SimShell sim;
  std::vector<std::string> counted;
};

}  // namespace tolvenmarch::test
