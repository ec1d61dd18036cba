/*
 * Checks how autostart is handled in a plain installation and in a packaged one, and where cache
 * folders go. Tests set up a simulated package and autostart entry, call the code, then read back
 * the recorded changes, requests, settings and log lines. In a plain installation the setting
 * drives the autostart entry. In a packaged one the startup task has its own state, which can be
 * written back into the setting and emitted.
 */
#include "app/package.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "platform/sim/autostart.h"
#include "platform/sim/package.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace tolvenmarch::package {
namespace {

using platform::TaskState;
using Json = nlohmann::json;

class AutostartTest : public ::testing::Test {
 protected:
  // No program path by default, so the project-build rule matters only to the test that passes
  // one.
  AutostartContext context(std::optional<std::filesystem::path> program = std::nullopt) {
    return {sim_package, sim_autostart, std::move(program)};
  }
  // Calls within one test share the same settings.json, so `set` has to replace whatever an
  // earlier case stored there.
  std::unique_ptr<settings::SettingsStore> store_with(const std::string& text) {
    auto store = settings::SettingsStore::load(dir.path() / "settings.json", {});
    EXPECT_TRUE(store->set(Json::parse(text)));
    return store;
  }
  void packaged(TaskState state, TaskState answer = TaskState::on) {
    sim_package.set({.packaged = true, .state = state, .answer_to_enable = answer});
  }
  test::TempDir dir;
  platform::sim::Package sim_package;
  platform::sim::Autostart sim_autostart;
  std::vector<Json> emitted;
  std::function<void(const Json&)> emit = [this](const Json& s) { emitted.push_back(s); };
};

// Enabling is repeated even when the entry already exists, while disabling happens only when there
// is an entry to remove. A missing setting counts as on.
TEST_F(AutostartTest, PlainInstallationAppliesTheSetting) {
  struct Case {
    std::string settings;
    bool entry_before;
    std::optional<bool> answer;
    std::vector<std::string> changes;
  } cases[] = {
      {R"({"autostart":"false"})", false, true, {"enable"}},  // a text counts as on
      {R"({})", true, true, {"enable"}},
      {R"({"autostart":false})", false, false, {}},
      {R"({"autostart":false})", true, false, {"disable"}},
  };
  for (const auto& c : cases) {
    platform::sim::Autostart fresh;
    // Sets the starting state without being recorded: the last row starts enabled and still
    // expects "disable" as its only change.
    fresh.set_enabled(c.entry_before);
    AutostartContext ctx{sim_package, fresh, std::nullopt};
    EXPECT_EQ(apply_autostart(ctx, Json::parse(c.settings)), c.answer) << c.settings;
    EXPECT_EQ(fresh.changes(), c.changes) << c.settings;
  }
}

// An empty result stands for "could not be applied", which differs from false, the answer for
// autostart being off.
TEST_F(AutostartTest, FailuresAreLoggedAndGiveNone) {
  sim_autostart.fail_with("no autostart folder");
  log::Capture capture;
  EXPECT_EQ(apply_autostart(context(), Json::object()), std::nullopt);
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"warning tolvenmarch_lib: could not change autostart: no autostart folder"});
}

// A project build needs both a build folder in the path, matched without regard to case ("Build"),
// and a CMakeLists.txt beside that folder. The path under `opt` has the folder but no such file,
// so it does not count.
TEST_F(AutostartTest, ProjectBuildIsLeftAlone) {
  std::filesystem::create_directories(dir.path() / "src" / "Build" / "src");
  std::ofstream(dir.path() / "src" / "CMakeLists.txt") << "project(x)";
  auto program = dir.path() / "src" / "Build" / "src" / "tolvenmarch";
  EXPECT_TRUE(is_dev_build(program));
  EXPECT_FALSE(is_dev_build(dir.path() / "opt" / "build" / "tolvenmarch"));
  EXPECT_FALSE(is_dev_build("/usr/bin/tolvenmarch"));
  log::Capture capture;
  EXPECT_EQ(apply_autostart(context(program), Json::object()), std::nullopt);
  EXPECT_TRUE(sim_autostart.changes().empty());
  EXPECT_TRUE(capture.lines().empty()) << "the debug record is dropped";
}

TEST_F(AutostartTest, EveryPresetsBuildFolderCountsAsAProjectBuild) {
  std::ofstream(dir.path() / "CMakeLists.txt") << "project(x)";
  // Every binary folder the presets name, read from the project's own presets file.
  auto presets = nlohmann::json::parse(std::ifstream(std::filesystem::path(TEST_SOURCE_DIR) / "CMakePresets.json"));
  std::set<std::string> folders;
  for (const auto& preset : presets.at("configurePresets")) {
    std::string folder = preset.at("binaryDir").get<std::string>();
    // Keeps the part after the last slash, so a path ending in "/build" gives "build". With no
    // slash, rfind returns npos, adding 1 wraps to 0 and the entire string is kept.
    folders.insert(folder.substr(folder.rfind('/') + 1));
  }
  // Stops the test from passing on an empty or nearly empty set, where the loop below would check
  // little or nothing.
  ASSERT_GE(folders.size(), 3u);
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder);
    EXPECT_TRUE(is_dev_build(dir.path() / folder / "src" / "tolvenmarch"));
  }
  // CMakeLists.txt exists beside these folders, so their names alone must rule them out.
  for (const char* folder : {"builder", "build-", "rebuild", "buildasan"})
    EXPECT_FALSE(is_dev_build(dir.path() / folder / "tolvenmarch")) << folder;
}

// The task's state wins over the setting: off by the user writes false, on writes true, and
// neither sends a request. A task that is merely off is asked to turn on when the setting is on,
// and a refusal writes false. In the policy row the setting is already false, so nothing is
// written or emitted.
TEST_F(AutostartTest, StoreBuildSyncsTheSettingFromTheTask) {
  struct Case {
    TaskState state;
    TaskState answer;
    std::string settings;
    std::optional<bool> written;  // the `autostart` written back, if any
    std::vector<bool> requests;
  } cases[] = {
      {TaskState::off_by_user, TaskState::on, R"({"autostart":true})", false, {}},
      {TaskState::on, TaskState::on, R"({"autostart":false})", true, {}},
      {TaskState::off, TaskState::on, R"({})", std::nullopt, {true}},
      {TaskState::off, TaskState::off_by_user, R"({})", false, {true}},
      {TaskState::off_by_policy, TaskState::on, R"({"autostart":false})", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    platform::sim::Package pkg;
    pkg.set({.packaged = true, .state = c.state, .answer_to_enable = c.answer});
    AutostartContext ctx{pkg, sim_autostart, std::nullopt};
    auto store = store_with(c.settings);
    // `emitted` belongs to the fixture and would otherwise carry events over from the previous
    // row.
    emitted.clear();
    sync_autostart_from_startup_task(ctx, *store, emit);
    EXPECT_EQ(pkg.requests(), c.requests) << c.settings;
    if (c.written) {
      EXPECT_EQ(store->get_bool("autostart"), c.written) << c.settings;
      ASSERT_EQ(emitted.size(), 1u);
      // The event carries the complete settings after the write, not just the changed key.
      EXPECT_EQ(emitted[0], store->get());
    } else {
      EXPECT_TRUE(emitted.empty()) << c.settings;
      EXPECT_EQ(store->get(), Json::parse(c.settings));
    }
  }
}

// The same package error surfaces in two places with different wording: syncing fails while
// reading the task, applying fails while changing it. Neither failure escapes to the caller.
TEST_F(AutostartTest, StoreBuildFailuresAreLogged) {
  sim_package.set({.packaged = true, .error = "class not registered"});
  auto store = store_with("{}");
  log::Capture capture;
  sync_autostart_from_startup_task(context(), *store, emit);
  EXPECT_EQ(apply_autostart(context(), Json::object()), std::nullopt);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "warning tolvenmarch_lib: could not read the startup task: class not registered",
                                 "warning tolvenmarch_lib: could not change the startup task: class not registered"}));
}

// An unpackaged program uses the given fallback path, and a packaged one appends the name to its
// cache folder. Packaged without a cache folder, it returns to the fallback and warns. Capture
// starts just before that last call, so the single line expected belongs to it.
TEST_F(AutostartTest, CacheFolderFallsBackWithOneWarning) {
  EXPECT_EQ(cache_dir(sim_package, "claude-workdir", "/data/claude-workdir"), "/data/claude-workdir");
  sim_package.set({.packaged = true, .cache_folder = std::filesystem::path("/pkg/cache")});
  EXPECT_EQ(cache_dir(sim_package, "codex-workdir", "/data/codex-workdir"), "/pkg/cache/codex-workdir");
  sim_package.set({.packaged = true});
  log::Capture capture;
  EXPECT_EQ(cache_dir(sim_package, "codex-workdir", "/data/codex-workdir"), "/data/codex-workdir");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].rfind("warning tolvenmarch_lib::package: no package cache folder, codex-workdir stays in AppData: ", 0), 0u);
}

}  // namespace
}  // namespace tolvenmarch::package
