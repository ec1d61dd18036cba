// A History, a settings store and a team glossary cache in one temp folder, wired as the
// translation and glossary features see them.
#pragma once

#include <fstream>

#include "glossary/glossary.h"
#include "glossary/team_glossary.h"
#include "history/history_fixture.h"
#include "settings/settings_store.h"

namespace tolvenmarch::test {

class HistoryServicesTest : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    settings = settings::SettingsStore::load(dir.path() / "settings.json", {});
    set_language("vi");
  }

  void set_language(const std::string& lang) {
    auto value = settings->get();
    if (!value.is_object()) value = nlohmann::json::object();
    value["language"] = lang;
    ASSERT_TRUE(settings->set(value));
  }

  void use_team_file(const std::string& yaml) {
    auto path = dir.path() / "team.yaml";
    std::ofstream(path) << yaml;
    auto value = settings->get();
    value["glossaryPath"] = path.string();
    ASSERT_TRUE(settings->set(value));
  }

  glossary::HistoryServices services() { return {*history, *settings, cache}; }

  std::unique_ptr<settings::SettingsStore> settings;
  team_glossary::TeamGlossaryCache cache;
};

}  // namespace tolvenmarch::test
