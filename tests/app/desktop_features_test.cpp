/*
 * Exercises the desktop side of the program on a simulated shell and platform: second starts,
 * settings effects, core services, history upkeep, the selection watch, hotkeys and the Wayland
 * check. Most tests follow one path: put the needed states into the shell, make DesktopFeatures on
 * it, call one of its methods, pump the loop and read what the windows, pages or devices recorded.
 * The states are looked up when a method runs, so several tests add them after the features exist.
 * Without the pump, work queued for the loop would not show in the records.
 */
#include "app/desktop_features.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "app/command_wiring.h"
#include "history/history.h"
#include "hotkeys/hotkeys.h"
#include "platform/sim/platform.h"
#include "provider/claude_cli.h"
#include "quickbar/quickbar.h"
#include "rating/rating.h"
#include "settings/settings_store.h"
#include "services/services.h"
#include "shell/sim_shell.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace tolvenmarch::app {
namespace {

TEST(SecondInstance, RunsTheActionOrPresentsTheMainWindowWithTheToken) {
  // A token in the arguments goes before the one from the launch. The --background flag keeps the
  // window away just for a user who has finished onboarding; before that the window is presented
  // anyway. The review action wins over --background and leaves the main window alone.
  struct Case {
    std::vector<std::string> args;
    bool onboarded;
    std::optional<std::string> launch_token;
    std::vector<std::string> main_operations;
  } cases[] = {
      {{"tolvenmarch"}, true, "env-token", {"present env-token"}},
      {{"tolvenmarch"}, false, std::nullopt, {"present"}},
      {{"tolvenmarch", "--background"}, true, "env-token", {}},
      {{"tolvenmarch", "--background"}, false, std::nullopt, {"present"}},
      {{"tolvenmarch", "--hotkey=main", "--activation-token=arg-token"}, true, "env-token", {"present arg-token"}},
      {{"tolvenmarch", "--hotkey=main"}, true, "env-token", {"present env-token"}},
      {{"tolvenmarch", "--hotkey=review", "--background"}, true, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // Folder, shell and store are new for each case, so no setting or window record carries over.
    test::TempDir dir;
    shell::testing::SimShell sim;
    auto store = std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::load(dir.path() / "settings.json", {}));
    ASSERT_TRUE(store->set_key("onboarded", c.onboarded));
    sim.app().states().manage(store);
    // Drops what was recorded before, so the comparison sees the second start alone.
    sim.window("main").clear();
    DesktopFeatures features(sim.app(), platform::sim::make().platform());
    features.on_second_instance(c.args, c.launch_token);
    sim.loop().pump();
    EXPECT_EQ(sim.window("main").operations(), c.main_operations) << testing::PrintToString(c.args);
  }
}

TEST(DesktopEffects, SettingsChangesReachEveryPageAndWindowsHide) {
  shell::testing::SimShell sim;
  DesktopFeatures features(sim.app(), platform::sim::make().platform());
  auto effects = features.settings_effects();
  // The two names are the page that made the change and its save id; they come back as from and
  // save in the event. The page itself gets the event too and can know its own change by them.
  effects->emit_changed(settings::Json::parse(R"({"theme":"dark","language":"vi"})"), {"popup", "page-3"});
  effects->subtitles_hide();
  effects->hide_main_window();
  sim.loop().pump();
  for (const char* label : {"main", "popup", "quickbar", "subtitles"}) {
    // The keys come out sorted, language before theme, whatever order they were given in.
    EXPECT_EQ(sim.events(label),
              std::vector<std::string>{R"(settings:changed {"settings":{"language":"vi","theme":"dark"},"from":"popup","save":"page-3"})"})
        << label;
  }
  EXPECT_EQ(sim.window("subtitles").operations(), std::vector<std::string>{"hide"});
  EXPECT_EQ(sim.window("main").operations(), std::vector<std::string>{"hide"});
  // Popup received the event, but an event is not a window operation, so its list stays empty.
  EXPECT_TRUE(sim.window("popup").operations().empty());
}

TEST(DesktopEffects, AModelSettingChangeReachesClaudeCode) {
  shell::testing::SimShell sim;
  test::TempDir dir;
  DesktopFeatures features(sim.app(), platform::sim::make().platform());
  features.settings_effects()->set_claude_model("haiku");  // no back end yet: nothing to do
  provider::claude_cli::ClaudeConfig config;
  config.work_dir = dir.path() / "w";
  config.env = env::fixed({{"PATH", "/nonexistent"}});
  // The back end is created after the features, which therefore have to find it among the states
  // at the time of the call. The tool need not exist: only the chosen model is read.
  auto cli = provider::claude_cli::ClaudeCli::create(*job::create(), sim.app().runtime().tasks().get_executor(),
                                                     sim.app().shared_clock(), config);
  sim.app().states().manage(cli);
  EXPECT_EQ(cli->current_model(), "sonnet");
  features.settings_effects()->set_claude_model("haiku");
  EXPECT_EQ(cli->current_model(), "haiku");
}

TEST(CoreServices, AppPackagedFollowsThePackage) {
  {
    shell::testing::SimShell sim;
    install_core_commands(sim.table());
    // A missing service is answered with false, not with an error, so a page can ask at any time.
    EXPECT_EQ(sim.call("app_packaged")["value"], false) << "without core services";
    auto desktop = platform::sim::make();
    sim.app().states().manage(make_core_services(sim.app(), desktop.platform()));
    EXPECT_EQ(sim.call("app_packaged")["value"], false);
  }
  // A fresh shell, because the first one already manages core services. The flag is set by hand
  // since the simulated platform is not packaged.
  shell::testing::SimShell sim;
  install_core_commands(sim.table());
  auto core = std::make_shared<services::CoreServices>();
  core->packaged = true;
  sim.app().states().manage(core);
  EXPECT_EQ(sim.call("app_packaged")["value"], true);
}

TEST(CoreServices, RatingOpensTheStoreReviewPageInTheUsersLanguage) {
  test::TempDir dir;
  shell::testing::SimShell sim;
  auto desktop = platform::sim::make();
  rating::install_rating_commands(sim.table());
  sim.app().states().manage(make_core_services(sim.app(), desktop.platform()));
  EXPECT_EQ(sim.call("rating_open")["value"], nullptr);
  EXPECT_EQ(desktop.opener->opened(), std::vector<std::string>{std::string(rating::kStoreReviewAddress)});
  // The opener's failure in the settings' language (Vietnamese until the store says otherwise).
  desktop.opener->fail_opens("2");
  EXPECT_EQ(sim.call("rating_open")["error"], "Không mở được (2)");
  auto store = std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::load(dir.path() / "settings.json", {}));
  ASSERT_TRUE(store->set_key("language", "ja"));
  // The store arrives after the core services were made, and the next failure is already in
  // Japanese: the language is read at each call.
  sim.app().states().manage(store);
  EXPECT_EQ(sim.call("rating_open")["error"], "開けません (2)");
}

}  // namespace
}  // namespace tolvenmarch::app

namespace tolvenmarch::app {
namespace {

TEST(DesktopHistory, RetentionAndTheStartUpCloseWorkOnTheManagedHistory) {
  test::TempDir dir;
  shell::testing::SimShell sim;
  DesktopFeatures features(sim.app(), platform::sim::make().platform());
  // Both calls must get by without a history, as at a start where it could not be opened.
  features.retention_cleanup();  // nothing managed yet: nothing happens
  EXPECT_FALSE(features.close_open_meetings());
  auto opened = history::History::open(dir.path() / "history.db");
  ASSERT_TRUE(opened);
  std::shared_ptr<history::History> history(std::move(*opened));
  sim.app().states().manage(history);
  auto store = std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::load(dir.path() / "settings.json", {}));
  // One month is the shortest time that still lets the row below, stamped 1, be far too old.
  ASSERT_TRUE(store->set_key("retentionMonths", 1));
  sim.app().states().manage(store);
  auto meeting = history->start_meeting("soniox");
  ASSERT_TRUE(meeting);
  // Written with SQL because the row needs a creation time in the distant past. The rows go in
  // from parent to child, as each refers to the one before.
  history->locked([](history::sqlite::Database& db, std::int64_t) {
    ASSERT_TRUE(db.exec("INSERT INTO conversations (id, app, name, last_active) VALUES (1, 'other', 'A', 1);"
                        "INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES (1, 1, 't', 1, 1);"
                        "INSERT INTO messages (thread_id, direction, source, result, created_at) VALUES (1, 'ja_vi', 's', 'r', 1);"));
  });
  features.retention_cleanup();
  sim.loop().pump();
  // One cleanup that removed something tells the pages once; the earlier call without a history
  // sent nothing.
  EXPECT_EQ(sim.events("main"), (std::vector<std::string>{"history:changed null"}));
  // The same call gave false before the history was managed. The meeting started above has no
  // sentences, so closing removes it instead of keeping an empty entry.
  ASSERT_TRUE(features.close_open_meetings());
  auto meetings = history->meetings();
  ASSERT_TRUE(meetings);
  EXPECT_TRUE(meetings->empty()) << "the open meeting without sentences is gone";
}

}  // namespace
}  // namespace tolvenmarch::app

namespace tolvenmarch::app {
namespace {

// The selection watch end to end on the simulated desktop: hook events reach the detector's thread,
// which shows the quick-action bar beside a drag made with the text cursor.
TEST(SelectionWatch, ADragWithTheTextCursorShowsTheBarAndASecondStartChangesNothing) {
  test::TempDir dir;
  shell::testing::SimShell sim;
  auto store = std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::load(dir.path() / "settings.json", {}));
  // The scope all lets the bar appear over any program, so the window opened below needs no entry
  // in a list.
  ASSERT_TRUE(store->set(settings::Json::parse(R"({"quickActions":{"enabled":true,"appScope":"all"}})")));
  sim.app().states().manage(store);
  auto desktop = platform::sim::make();
  desktop.desktop->open({.id = 7, .pid = 700, .title = "Slack", .exe = "/usr/bin/slack"});
  // The text cursor is what makes a drag count as selecting text here, so it is set before the
  // mouse events.
  desktop.hooks->set_ibeam(true);
  const platform::Platform platform = desktop.platform();
  // The bar's commands and the features share one platform, so both work with the same hooks and
  // windows.
  quickbar::install_quickbar_commands(sim.table(), sim.app(), platform);
  DesktopFeatures features(sim.app(), platform, env::fixed({}));
  features.start_selection_watch();
  // A second watch would react to the same drag again; the exact list of operations further down
  // rules that out.
  features.start_selection_watch();
  EXPECT_TRUE(desktop.hooks->started());
  EXPECT_TRUE(desktop.hooks->keyboard_on());  // another program is in front
  // Press at 100 and release at 260 on the same height: a drag of 160 to the right.
  desktop.hooks->push(platform::MouseEvent{platform::MouseButton::left, true, {100, 300}});
  desktop.hooks->push(platform::MouseEvent{platform::MouseButton::left, false, {260, 300}});
  auto& window = sim.window("quickbar");
  // The detector works on its own thread and the window on the loop, so the test pumps in turns.
  // It gives up after 500 rounds of 5 ms, about 2.5 seconds, and stops as soon as something is
  // recorded.
  for (int round = 0; round < 500 && window.operations().empty(); ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sim.loop().pump();
  }
  // Measured from the release at 260,300 the bar starts 12 to the left and 56 above. With its
  // height of 40 it ends at 284, 16 above the pointer.
  EXPECT_EQ(window.operations(), (std::vector<std::string>{"move 248,244", "resize 300x40", "show"}));
  // Simulated input counts only with its test switch on.
  window.clear();
  // The last value marks the press as simulated, which the watch has to ignore.
  desktop.hooks->push(platform::MouseEvent{platform::MouseButton::right, true, {5, 5}, true});
  // Nothing happening cannot be waited for, so the detector gets a fixed 50 ms to react wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  sim.loop().pump();
  EXPECT_TRUE(window.operations().empty());
}

// A press of a registered chord runs its action; a capture action while paused is only logged.
TEST(HotkeyPresses, RunTheRegisteredActionAndHonourThePause) {
  test::TempDir dir;
  shell::testing::SimShell sim;
  auto store = std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::load(dir.path() / "settings.json", {}));
  sim.app().states().manage(store);
  // Managed before apply_hotkeys, which works with this state and the settings store.
  sim.app().states().manage(std::make_shared<hotkeys::HotkeyState>());
  auto desktop = platform::sim::make();
  DesktopFeatures features(sim.app(), desktop.platform());
  // Stands in for the wiring of the real program: each press is handed on to the features, held by
  // reference, so they must outlive the presses.
  desktop.shortcuts->set_handler([&](const platform::Shortcut& s, platform::ShortcutState state, std::uint32_t time) {
    features.hotkey_pressed(s, state, time);
  });
  log::Capture logs;
  EXPECT_TRUE(features.apply_hotkeys().empty());
  sim.window("main").clear();
  // The settings file does not exist, so the store has its defaults and this chord must be
  // registered from them. The press then goes through the handler to the main action.
  EXPECT_TRUE(desktop.shortcuts->press(platform::make_shortcut(platform::modifier::kCtrl | platform::modifier::kAlt, 0x4D)));
  sim.loop().pump();
  EXPECT_EQ(sim.window("main").operations(), std::vector<std::string>{"present"});

  ASSERT_TRUE(store->set_key("hotkeysPaused", true));
  // Called directly, without a chord, so it is the action itself that checks the pause, with the
  // value just stored.
  features.run_hotkey_action(HotkeyAction::review, std::nullopt);
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::hotkeys: review pressed while paused"));
  EXPECT_TRUE(desktop.input->batches().empty());  // no capture started
}

// The pages name the desktop from this list, so the ids the session gives are all kept, lower-cased.
TEST(WaylandHotkeyOwner, KeepsEveryDesktopIdOfAWaylandSession) {
  // WAYLAND_DISPLAY is enough when the session type is missing. A Wayland session without a
  // desktop name gives an empty string, which differs from no value: that one means the session is
  // not Wayland, as with x11.
  struct Case {
    std::map<std::string, std::string, std::less<>> variables;
    std::optional<std::string> owner;
  };
  const Case cases[] = {
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, "ubuntu:gnome"},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, "kde"},
      {{{"XDG_SESSION_TYPE", "wayland"}}, ""},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "sway"}}, "sway"},
      {{{"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "GNOME"}, {"DISPLAY", ":0"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wayland_hotkey_owner(env::fixed(c.variables)), c.owner);
}

}  // namespace
}  // namespace tolvenmarch::app
