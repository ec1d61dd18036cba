/*
 * Drives the tray against a simulated desktop and a simulated shell, then reads back the menu, the
 * settings store, the log and the events sent to the windows. Clicks enter through the simulated
 * tray or straight through on_tray_menu_event, and both end in the settings store that the shell's
 * states hold. Many effects come later, from the blocking pool or a save queue, so a test first
 * pumps the loop or waits for the queued saves and then looks. The fixture's store is shared with
 * its shell, so a value set by a test is what the tray code reads.
 */
#include "tray/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <unistd.h>

#include "app/desktop_features.h"
#include "platform/sim/platform.h"
#include "services/services.h"
#include "settings/save_queue.h"
#include "settings/settings_commands.h"
#include "settings/settings_store.h"
#include "shell/sim_shell.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"
#include "tray/notices.h"
#include "util/log.h"

namespace tolvenmarch::tray {
namespace {

using platform::MenuItemKind;
using platform::MouseButton;
using platform::TrayIconEvent;
using Ids = std::vector<std::string>;

class TrayTest : public ::testing::Test {
 protected:
  // The store has to be in the shell's states before a tray is built or a menu event is sent:
  // those calls are given the app and no store, so they find the settings there.
  TrayTest() {
    store = std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::load(dir.path() / "settings.json", {}));
    sim.app().states().manage(store);
  }

  // Builds the tray and waits for the AI choices, which come from the blocking pool.
  Result<void> build() {
    // A failed build is returned without the wait, which would otherwise pump for choices that do
    // not come. EXPECT is used because an ASSERT cannot leave a function that returns a value.
    auto built = build_tray(sim.app(), {desk.tray, ai::secret_reader(*desk.secrets), [this] { ++applied; }});
    if (built) EXPECT_TRUE(eventually([&] { return ai_choices_shown(); }));
    return built;
  }
  bool ai_choices_shown() {
    auto ai = desk.tray->find("ai");
    // The separator and the settings item make two children on their own, so a third means that at
    // least one choice has arrived.
    return ai && ai->children.size() > 2;
  }
  // A failing ASSERT leaves just this helper; the test that called it records the failure and goes
  // on.
  void set(const char* key, settings::Json value) { ASSERT_TRUE(store->set_key(key, std::move(value))); }
  // A store whose every save fails.
  std::shared_ptr<settings::SettingsStore> failing_store() {
    // The path lies beside the fixture's own file, so the two stores do not share one on disk.
    return settings::SettingsStore::load(dir.path() / "other" / "settings.json",
                                         {.write = [](int, const void*, std::size_t) -> ssize_t {
                                           // Fails the way write(2) does on a full disk: the
                                           // result is -1 and errno holds the reason.
                                           errno = ENOSPC;
                                           return -1;
                                         }});
  }
  // An id that is not in the menu gives the text of a default item, so a missing item fails the
  // comparison instead of dereferencing an empty optional.
  std::string text_of(const std::string& id) { return desk.tray->find(id).value_or(platform::MenuItem{}).text; }
  // Pumps the loop until `done` holds (blocking jobs finish on the pool), for at most five seconds.
  bool eventually(const std::function<bool()>& done) {
    // `done` runs on the calling thread after each pump, possibly thousands of times, so it should
    // look at state and not change it.
    for (int round = 0; round < 2500; ++round) {
      sim.loop().pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Waits until the saves that clicks asked for off the loop have run: they run in order, so a last
  // job that only marks its turn runs after them.
  static bool saves_done(shell::App& app) {
    // The job shares ownership of the promise, so if the wait below times out, a job that runs
    // later still has a promise to set.
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    settings::save_off_the_loop(app, "the test's mark", [done] { done->set_value(); });
    // This blocks without pumping the loop. Whatever a save posts back to the loop still needs a
    // pump by the caller before it can be seen.
    return ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  }
  // The list grows until the window is cleared: after two announced clicks it holds two lines, not
  // one. Callers therefore compare against a running total or clear the window first.
  std::vector<std::string> changes_from_tray() {
    sim.loop().pump();
    std::vector<std::string> found;
    // The end of the line is matched as well as the event name, so a change that came from a
    // window is not counted as the tray's.
    for (const auto& line : sim.events("main"))
      if (line.starts_with("settings:changed") && line.ends_with(R"("from":"tray","save":null})")) found.push_back(line);
    return found;
  }

  // Members are destroyed in reverse order, so the folder, declared first, is still there while
  // the shell and the store go.
  test::TempDir dir;
  shell::testing::SimShell sim;
  platform::sim::SimPlatform desk = platform::sim::make();
  std::shared_ptr<settings::SettingsStore> store;
  // Counts runs of the callback given to build_tray. It is atomic because a click reapplies the
  // shortcuts on a pool thread while the test reads the count.
  std::atomic<int> applied{0};
};

TEST_F(TrayTest, JapaneseMenuInItsOrderWithTheShortcutsAndTheIcon) {
  set("language", "ja");
  ASSERT_TRUE(build());
  EXPECT_EQ(desk.tray->top_level(), (Ids{"open", "ai", "pause", "-", "quit"}));
  // The tab parts the label from the shortcut; both belong to the one text of the item.
  EXPECT_EQ(text_of("open"), "Tolvenmarch を開く\tCtrl+Alt+M");
  EXPECT_EQ(text_of("ai"), "翻訳AI");
  EXPECT_EQ(text_of("pause"), "ショートカットを一時停止（アプリ終了まで）");
  EXPECT_EQ(text_of("quit"), "終了");
  auto pause = desk.tray->find("pause");
  EXPECT_EQ(pause->kind, MenuItemKind::check);
  EXPECT_FALSE(pause->checked);
  auto options = desk.tray->options();
  EXPECT_EQ(options.id, "main");
  EXPECT_EQ(options.tooltip, "Tolvenmarch");
  // The left button is kept for opening the main window, which
  // ALeftClickOpensTheMainWindowAndARightClickOnlyTheMenu checks.
  EXPECT_FALSE(options.menu_on_left_click);
  // The AI submenu: one check item per choice, a separator, the settings item.
  auto ai = desk.tray->find("ai");
  ASSERT_EQ(ai->kind, MenuItemKind::submenu);
  // Eight choices, the separator and the settings item make ten.
  ASSERT_EQ(ai->children.size(), 10u);
  // The last two values are enabled and checked. With no provider stored, Claude Sonnet is the
  // current choice; the OpenRouter choice below is disabled and says that its key is missing.
  EXPECT_EQ(ai->children[0], (platform::MenuItem{"ai|claude|sonnet", MenuItemKind::check, "Claude Sonnet", true, true}));
  EXPECT_EQ(ai->children[1], (platform::MenuItem{"ai|claude|haiku", MenuItemKind::check, "Claude Haiku", true, false}));
  EXPECT_EQ(ai->children[7], (platform::MenuItem{"ai|openrouter|anthropic/claude-haiku-5.5", MenuItemKind::check,
                                                 "OpenRouter · anthropic/claude-haiku-5.5 （APIキー未設定）", false, false}));
  EXPECT_EQ(ai->children[8].kind, MenuItemKind::separator);
  EXPECT_EQ(ai->children[9], (platform::MenuItem{"ai-settings", MenuItemKind::item, "AI・モデルを追加…"}));
}

// No language is set here, so this test also pins the default: the texts come out in Vietnamese.
TEST_F(TrayTest, UpdateAndMeetingItemsTakeTheirPlaces) {
  set("meetingSubtitles", true);
  ASSERT_TRUE(build());
  EXPECT_EQ(desk.tray->top_level(), (Ids{"open", "ai", "meeting", "pause", "-", "quit"}));
  EXPECT_EQ(text_of("meeting"), "Bật / tắt phụ đề cuộc họp (thử nghiệm)\tCtrl+Alt+P");
  // Two checks finding the same version insert the item once; a newer one relabels it.
  set_update_item(sim.app(), "1.2.0");
  set_update_item(sim.app(), "1.2.0");
  EXPECT_EQ(desk.tray->top_level(), (Ids{"update", "open", "ai", "meeting", "pause", "-", "quit"}));
  EXPECT_EQ(text_of("update"), "Cập nhật lên phiên bản 1.2.0");
  set_update_item(sim.app(), "1.3.0");
  EXPECT_EQ(text_of("update"), "Cập nhật lên phiên bản 1.3.0");
  // No version means no update to offer, so the item is taken out and the rest keeps its order.
  set_update_item(sim.app(), std::nullopt);
  EXPECT_EQ(desk.tray->top_level(), (Ids{"open", "ai", "meeting", "pause", "-", "quit"}));
  set("meetingSubtitles", false);
  // The setting has changed in the store; this call brings the menu into line with it.
  sync_meeting_item(sim.app());
  EXPECT_EQ(desk.tray->top_level(), (Ids{"open", "ai", "pause", "-", "quit"}));
  // Turned on while an update shows: just above pause.
  set_update_item(sim.app(), "2.0.0");
  set("meetingSubtitles", true);
  sync_meeting_item(sim.app());
  // The second call finds the item in place and must not insert another.
  sync_meeting_item(sim.app());
  EXPECT_EQ(desk.tray->top_level(), (Ids{"update", "open", "ai", "meeting", "pause", "-", "quit"}));
}

// Repeating a call for a version that is already shown inserts nothing, so a refused insert must
// not be remembered as shown. If it were, the second pair of calls here would be taken for repeats
// and both items would stay out of the menu for good.
TEST_F(TrayTest, AMenuChangeTheDesktopRefusesLeavesTheMarkSoALaterSyncRetries) {
  ASSERT_TRUE(build());
  set("meetingSubtitles", true);
  desk.tray->fail_with("the desktop refused");
  sync_meeting_item(sim.app());
  set_update_item(sim.app(), "1.2.0");
  // The refusal stays in force until it is cleared, so it covered both calls above.
  desk.tray->fail_with(std::nullopt);
  EXPECT_EQ(desk.tray->top_level(), (Ids{"open", "ai", "pause", "-", "quit"}));
  sync_meeting_item(sim.app());
  set_update_item(sim.app(), "1.2.0");
  EXPECT_EQ(desk.tray->top_level(), (Ids{"update", "open", "ai", "meeting", "pause", "-", "quit"}));
}

TEST_F(TrayTest, FailuresOfTheIconOrItsMenuEndTheBuild) {
  desk.tray->fail_with("no notification area");
  // build() comes back at once here, as it waits for the choices just after a success.
  auto built = build();
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "no notification area");
  // Without a tray nothing else reaches one.
  refresh_tray_labels(sim.app());
  // These two calls return nothing to check; the point is that they come back quietly when there
  // is no tray to change.
  set_update_item(sim.app(), "1.0.0");
  EXPECT_FALSE(sim.app().states().get<TrayIcon>());
}

TEST_F(TrayTest, SwitchingTheLanguageRelabelsEveryText) {
  set("language", "ja");
  set("meetingSubtitles", true);
  // DesktopFeatures is used in place of build() because its settings effects are what carries a
  // saved change into the tray.
  app::DesktopFeatures features(sim.app(), desk.platform());
  ASSERT_TRUE(features.build_tray());
  // The choices must be in the menu before the language changes, as the texts of two submenu items
  // are compared further down.
  ASSERT_TRUE(eventually([&] { return ai_choices_shown(); }));
  set_update_item(sim.app(), "1.2.0");
  settings::Json value = store->get();
  value["language"] = "vi";
  auto effects = features.settings_effects();
  // No pump follows before the texts are read, so the relabelling has to be finished when
  // settings_set returns.
  ASSERT_TRUE(settings::settings_set(*store, *effects, value, {"main"}));
  EXPECT_EQ(text_of("update"), "Cập nhật lên phiên bản 1.2.0");
  EXPECT_EQ(text_of("open"), "Mở Tolvenmarch\tCtrl+Alt+M");
  EXPECT_EQ(text_of("ai"), "AI dịch");
  EXPECT_EQ(text_of("meeting"), "Bật / tắt phụ đề cuộc họp (thử nghiệm)\tCtrl+Alt+P");
  EXPECT_EQ(text_of("pause"), "Tạm dừng phím tắt (đến khi tắt app)");
  EXPECT_EQ(text_of("quit"), "Thoát");
  EXPECT_EQ(text_of("ai|openrouter|anthropic/claude-haiku-5.5"), "OpenRouter · anthropic/claude-haiku-5.5 (chưa có API key)");
  EXPECT_EQ(text_of("ai-settings"), "Thêm AI hoặc model…");
  // New shortcuts reach the open and meeting items.
  value["hotkeys"] = {{"auto", "Ctrl+Alt+J"}, {"review", "Ctrl+Alt+C"}, {"reading", "Ctrl+Alt+R"}, {"main", "Ctrl+Shift+O"},
                      {"subtitles", "Ctrl+Shift+U"}};
  ASSERT_TRUE(settings::settings_set(*store, *effects, value, {"main"}));
  EXPECT_EQ(text_of("open"), "Mở Tolvenmarch\tCtrl+Shift+O");
  EXPECT_EQ(text_of("meeting"), "Bật / tắt phụ đề cuộc họp (thử nghiệm)\tCtrl+Shift+U");
}

// The key store may take long to give the vendors' keys (it may ask to be unlocked): the tray is
// built without waiting for them, and the AI choices follow from another thread.
TEST_F(TrayTest, TheAiChoicesAreReadOffTheLoop) {
  // Holds the key reader back until the test has looked at the menu as it was first built.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> gate = release->get_future().share();
  // The flag and the gate are captured by value through shared state, so a reader still running on
  // the pool does not depend on this function's locals.
  auto read_on = std::make_shared<std::atomic<bool>>(false);
  const auto loop_thread = std::this_thread::get_id();
  // The reader gives no key at all. The choices must appear nonetheless, since a missing key
  // disables a choice and does not remove it.
  auto slow_reader = [gate, read_on, loop_thread](std::string_view) -> std::optional<std::string> {
    if (std::this_thread::get_id() == loop_thread) ADD_FAILURE() << "a key was read on the loop";
    *read_on = true;
    gate.wait_for(std::chrono::seconds(10));  // bounded only so that a failing test ends
    return std::nullopt;
  };
  ASSERT_TRUE(build_tray(sim.app(), {desk.tray, slow_reader, [this] { ++applied; }}));
  // The gate is still closed at this point: the submenu exists and ends with the settings item
  // although no key has been given yet.
  EXPECT_EQ(desk.tray->find("ai")->children.back().id, "ai-settings");
  release->set_value();
  EXPECT_TRUE(eventually([&] { return ai_choices_shown(); }));
  // Without this the test would also pass if the keys were not asked for at all.
  EXPECT_TRUE(*read_on);
}

TEST_F(TrayTest, AKeyMakesItsChoiceAvailableWhenTheMenuIsRefreshed) {
  ASSERT_TRUE(build());
  EXPECT_FALSE(desk.tray->find("ai|anthropic|claude-sonnet-5-5")->enabled);
  ASSERT_TRUE(desk.secrets->write("anthropic-api-key", "sk-test"));
  // Writing the key goes to the secret store alone; the refresh is what reads it again. The item
  // is looked up right after, without a pump.
  services::tray_menu(sim.app().states()).refresh_ai_menu();
  auto item = desk.tray->find("ai|anthropic|claude-sonnet-5-5");
  EXPECT_TRUE(item->enabled);
  // The note about the missing key is gone from the text as well.
  EXPECT_EQ(item->text, "Claude API · claude-sonnet-5-5");
}

// Builds the menu twice, with a PATH that leads nowhere and with one that holds the fake tools.
// The choice is listed both times; what differs is whether it is enabled.
TEST_F(TrayTest, ACodexTheProgramCanFindIsAvailableInTheMenu) {
  testing::FakeTools tools;
  const std::string codex_item = "ai|codex|gpt-5.6-luna";
  app::DesktopFeatures without(sim.app(), desk.platform(), env::fixed({{"PATH", "/nonexistent"}}));
  ASSERT_TRUE(without.build_tray());
  ASSERT_TRUE(eventually([&] { return desk.tray->find(codex_item).has_value(); }));
  EXPECT_FALSE(desk.tray->find(codex_item)->enabled);

  // A second shell and desktop give a menu that starts empty, so the item found below cannot be
  // left over from the first build. The store is the one thing they share.
  shell::testing::SimShell other;
  other.app().states().manage(store);
  platform::sim::SimPlatform other_desk = platform::sim::make();
  app::DesktopFeatures with(other.app(), other_desk.platform(), env::fixed({{"PATH", tools.folder().string()}}));
  ASSERT_TRUE(with.build_tray());
  // The AI choices come from the blocking pool: pump this shell's loop until they are in the menu.
  for (int round = 0; round < 2500 && !other_desk.tray->find(codex_item); ++round) {
    // eventually() pumps the fixture's shell, which would leave this one's loop standing still, so
    // the wait is written out.
    other.loop().pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto item = other_desk.tray->find(codex_item);
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->enabled);
  EXPECT_EQ(item->text, "ChatGPT · gpt-5.6-luna");
}

TEST_F(TrayTest, PauseTwiceReappliesShortcutsAndTellsThePages) {
  set("language", "ja");
  ASSERT_TRUE(build());
  // The save is announced at once; the shortcuts and the labels follow on the blocking pool.
  const std::string paused_ja = "Tolvenmarch（ショートカット一時停止中）";
  ASSERT_TRUE(desk.tray->click("pause"));
  // The announcement and the tooltip arrive by separate ways. Waiting for one alone could let the
  // checks below run before the other is there.
  ASSERT_TRUE(eventually([&] { return changes_from_tray().size() == 1 && desk.tray->tooltip() == paused_ja; }));
  EXPECT_EQ(store->get_bool("hotkeysPaused"), true);
  // Read without a wait of its own, so this relies on the shortcuts being reapplied before the
  // tooltip changes.
  EXPECT_EQ(applied, 1);
  EXPECT_TRUE(desk.tray->find("pause")->checked);
  EXPECT_NE(changes_from_tray()[0].find(R"("hotkeysPaused":true)"), std::string::npos);

  ASSERT_TRUE(desk.tray->click("pause"));
  // Two announcements in total, the first click's included.
  ASSERT_TRUE(eventually([&] { return changes_from_tray().size() == 2 && desk.tray->tooltip() == "Tolvenmarch"; }));
  EXPECT_EQ(store->get_bool("hotkeysPaused"), false);
  EXPECT_EQ(applied, 2);
  EXPECT_FALSE(desk.tray->find("pause")->checked);

  set("language", "vi");
  // The language was changed in the store without a relabel, so the tooltip awaited here shows
  // that a pause reads the language afresh.
  ASSERT_TRUE(desk.tray->click("pause"));
  ASSERT_TRUE(eventually([&] {
    return changes_from_tray().size() == 3 && desk.tray->tooltip() == "Tolvenmarch (đang tạm dừng phím tắt)";
  }));
}

TEST_F(TrayTest, APauseThatCannotBeSavedChangesNothing) {
  // Replaces the fixture's pointer; the fixture's own shell still holds the store it was given in
  // the constructor.
  store = failing_store();
  shell::testing::SimShell other;
  other.app().states().manage(store);
  // The menu goes to the fixture's desktop, so desk.tray can be asked about it although the shell
  // is another one.
  ASSERT_TRUE(build_tray(other.app(), {desk.tray, nullptr, [this] { ++applied; }}));
  log::Capture capture;
  on_tray_menu_event(other.app(), "pause");
  ASSERT_TRUE(saves_done(other.app()));
  // The loop is pumped after the runtime is stopped, so what was posted to it up to then has run
  // before the checks that nothing changed.
  other.app().stop_runtime();
  other.loop().pump();
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].starts_with("warning tolvenmarch_lib::tray: could not save settings: "));
  EXPECT_EQ(applied, 0);
  EXPECT_FALSE(desk.tray->find("pause")->checked);
  EXPECT_TRUE(other.events("main").empty());
}

// One object stands for both services and counts their calls. The counters are atomic because the
// calls may come from another thread than the one that reads them.
struct RecordingServices : services::TrayUpdates, services::MeetingToggle {
  void install_from_tray() override { ++installs; }
  void toggle() override { ++toggles; }
  std::atomic<int> installs{0};
  std::atomic<int> toggles{0};
};

TEST_F(TrayTest, ItemsDoWhatTheySay) {
  auto recording = std::make_shared<RecordingServices>();
  // The type named here is what the service is looked up by, so the one object is registered once
  // for each interface.
  sim.app().states().manage<services::TrayUpdates>(recording);
  sim.app().states().manage<services::MeetingToggle>(recording);
  set("meetingSubtitles", true);
  ASSERT_TRUE(build());
  set_update_item(sim.app(), "1.2.0");
  // Forgets what was recorded during the set-up, so the operations below are those of the clicks.
  sim.window("main").clear();

  ASSERT_TRUE(desk.tray->click("open"));
  sim.loop().pump();
  EXPECT_EQ(sim.window("main").operations(), Ids{"present"});

  ASSERT_TRUE(desk.tray->click("ai-settings"));
  sim.loop().pump();
  EXPECT_EQ(sim.window("main").operations(), (Ids{"present", "present"}));
  // Both windows are told which tab to open, not just the one being presented.
  for (const char* label : {"main", "popup"})
    EXPECT_EQ(sim.events(label), Ids{R"(ui:open-tab "settings:ai")"}) << label;

  ASSERT_TRUE(desk.tray->click("update"));
  ASSERT_TRUE(desk.tray->click("meeting"));
  EXPECT_TRUE(eventually([&] { return recording->installs == 1 && recording->toggles == 1; }));

  EXPECT_FALSE(desk.tray->click("ai"));  // a submenu is no item to click
  on_tray_menu_event(sim.app(), "nothing-like-this");
  on_tray_menu_event(sim.app(), "quit");
  sim.app().loop().run();  // returns because quitting was asked for
  // Still the two earlier ones: neither the update, the meeting item, the unknown id nor quitting
  // brings the window up.
  EXPECT_EQ(sim.window("main").operations(), (Ids{"present", "present"}));
}

TEST_F(TrayTest, AiItemsChooseTheProviderAndModel) {
  // An id reads ai|provider|model, and what follows the second bar is the model, further bars
  // included: "ai|openai|gpt-x|mini" gives openai and "gpt-x|mini". The setting that takes the
  // model depends on the provider. A case without a provider is an id with a part missing, which
  // must change nothing.
  struct Case {
    std::string id;
    std::optional<std::string> provider;
    std::optional<std::pair<std::string, std::string>> model_setting;
  } cases[] = {
      {"ai|openrouter|anthropic/claude-haiku-5.5", "openrouter", {{"openrouterModel", "anthropic/claude-haiku-5.5"}}},
      {"ai|openai|gpt-x|mini", "openai", {{"openaiModel", "gpt-x|mini"}}},
      {"ai|claude|haiku", "claude", {{"model", "haiku"}}},
      {"ai|claude", std::nullopt, std::nullopt},
      {"ai|", std::nullopt, std::nullopt},
  };
  ASSERT_TRUE(build());
  for (const auto& c : cases) {
    // Starts from empty settings, so the choice of an earlier case cannot satisfy this one.
    ASSERT_TRUE(store->set(settings::Json::object()));
    sim.window("main").clear();
    on_tray_menu_event(sim.app(), c.id);
    // Awaited for the incomplete ids too: a save queued by mistake would have run by the time the
    // settings are compared.
    ASSERT_TRUE(saves_done(sim.app()));
    sim.loop().pump();
    auto settings = store->get();
    if (!c.provider) {
      EXPECT_EQ(settings, settings::Json::object()) << c.id;
      EXPECT_TRUE(sim.events("main").empty()) << c.id;
      continue;
    }
    EXPECT_EQ(settings["aiProvider"], *c.provider) << c.id;
    EXPECT_EQ(settings[c.model_setting->first], c.model_setting->second) << c.id;
    EXPECT_EQ(changes_from_tray().size(), 1u) << c.id;
  }
  // The submenu follows the choice.
  EXPECT_TRUE(desk.tray->find("ai|claude|haiku")->checked);
  // The last two cases emptied the store without a refresh and their ids were ignored, so the
  // marks still show the last choice that was made, Claude Haiku.
  EXPECT_FALSE(desk.tray->find("ai|claude|sonnet")->checked);
}

// Two clicks whose saves wait for a slow disk, then the end at once (the tray's Quit, a logout): both
// are written, in click order, before the store goes.
TEST_F(TrayTest, TheEndWritesTheClicksWhoseSavesStillWait) {
  const auto path = dir.path() / "slow" / "settings.json";
  std::shared_ptr<settings::SettingsStore> slow =
      settings::SettingsStore::load(path, {.write = [](int fd, const void* bytes, std::size_t size) -> ssize_t {
                                      // Slows down each write, so the second click and the quit
                                      // come while the first save is still under way.
                                      std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                      return ::write(fd, bytes, size);
                                    }});
  auto other = std::make_unique<shell::testing::SimShell>();
  other->app().states().manage(slow);
  settings::finish_store_saves_at_end(other->app(), slow);
  // Gives up the test's own reference, so the store lives on just through what the shell holds.
  slow.reset();
  on_tray_menu_event(other->app(), "ai|claude|haiku");
  on_tray_menu_event(other->app(), "pause");
  // Quitting is asked for before the loop runs, so run() has no time to spare for the waiting
  // saves; finishing them is left to the calls that follow.
  other->app().quit();
  other->app().run();
  other->app().finish_user_work();
  other->destroy();
  // A fresh store reads the file, so what counts is what reached the disk and not what the old
  // store held in memory.
  auto saved = settings::SettingsStore::load(path, {});
  EXPECT_EQ(saved->get_string("aiProvider"), "claude");
  EXPECT_EQ(saved->get_string("model"), "haiku");
  // The second save must keep what the first one wrote, as both clicks end up in the same file.
  EXPECT_EQ(saved->get_bool("hotkeysPaused"), true);
}

TEST_F(TrayTest, AnAiChoiceThatCannotBeSavedOnlyWarns) {
  auto failing = failing_store();
  shell::testing::SimShell other;
  other.app().states().manage(failing);
  log::Capture capture;
  // No tray was built in this shell: the handler works from the store in the states.
  on_tray_menu_event(other.app(), "ai|gemini|g2");
  ASSERT_TRUE(saves_done(other.app()));
  other.loop().pump();
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].starts_with("warning tolvenmarch_lib::ai: could not save the AI choice: "));
  // A choice that was not saved must not be announced to the pages either.
  EXPECT_TRUE(other.events("main").empty());
}

TEST_F(TrayTest, ALeftClickOpensTheMainWindowAndARightClickOnlyTheMenu) {
  ASSERT_TRUE(build());
  sim.window("main").clear();
  // None of these three may bring up the window: a right click, a left click whose last value is
  // false, and a double click.
  desk.tray->icon_event({TrayIconEvent::Kind::click, MouseButton::right, true});
  desk.tray->icon_event({TrayIconEvent::Kind::click, MouseButton::left, false});
  desk.tray->icon_event({TrayIconEvent::Kind::double_click, MouseButton::left, true});
  sim.loop().pump();
  EXPECT_TRUE(sim.window("main").operations().empty());
  // The right click alone opened the menu.
  EXPECT_EQ(desk.tray->menus_opened(), 1);
  desk.tray->icon_event({TrayIconEvent::Kind::click, MouseButton::left, true});
  sim.loop().pump();
  EXPECT_EQ(sim.window("main").operations(), Ids{"present"});
  // Unchanged, so the left click opened the window without the menu as well.
  EXPECT_EQ(desk.tray->menus_opened(), 1);
}

// Adds a view of the notices the simulated desktop was asked to show. The tests built on it create
// no tray, since the notices do not need one.
class TrayNoticeTest : public TrayTest {
 protected:
  std::vector<std::pair<std::string, std::string>> shown() { return desk.notices->shown(); }
};

TEST_F(TrayNoticeTest, StillRunningIsShownOnce) {
  set("language", "vi");
  notify_still_running(sim.app(), *desk.notices);
  notify_still_running(sim.app(), *desk.notices);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].first, "Tolvenmarch vẫn đang chạy ở khay hệ thống");
  EXPECT_EQ(shown()[0].second, "Bôi đen tin nhắn trong Teams hoặc Slack để dịch. Nhấn Ctrl+Alt+M hoặc bấm biểu tượng ở khay để mở lại.");
  // This form has saved its mark by the time it returns, which is how the second call knows to
  // stay silent.
  EXPECT_EQ(store->get_bool("trayNoticeShown"), true);
  EXPECT_EQ(changes_from_tray().size(), 1u);
}

TEST_F(TrayNoticeTest, InstalledNamesTheCurrentShortcutsAndSilencesTheCloseNotice) {
  set("language", "ja");
  set("hotkeys", {{"auto", "Ctrl+Shift+Y"}, {"review", "Ctrl+Alt+C"}, {"reading", "Ctrl+Alt+R"}, {"main", "Ctrl+Alt+M"},
                  {"subtitles", "Ctrl+Alt+P"}});
  notify_installed(sim.app(), *desk.notices);
  // Stays silent because the notice before it already set the mark.
  notify_still_running(sim.app(), *desk.notices);
  notify_installed(sim.app(), *desk.notices);  // each finished guide shows it
  // Both are the installed notice, which ignores the mark.
  ASSERT_EQ(shown().size(), 2u);
  EXPECT_EQ(shown()[0].first, "設定が完了しました。Tolvenmarch はタスクトレイで動作中です");
  EXPECT_EQ(shown()[0].second,
            "Teams や Slack でメッセージを選択して「翻訳」をクリックするか、Ctrl+Shift+Y を押してください。Ctrl+Alt+M "
            "またはタスクバー右側のアイコン（^ の中の場合あり）で再び開けます。");
  set("language", "vi");
  notify_installed(sim.app(), *desk.notices);
  // Index 2 is the third notice, whose language was read from the store at the call.
  EXPECT_EQ(shown()[2].first, "Đã cài đặt xong, Tolvenmarch chạy ở khay hệ thống");
  EXPECT_EQ(shown()[2].second,
            "Bôi đen tin nhắn trong Teams hoặc Slack rồi bấm Dịch, hoặc nhấn Ctrl+Shift+Y. Nhấn Ctrl+Alt+M hoặc bấm biểu tượng "
            "ở góc phải thanh tác vụ (có thể trong mũi tên ^) để mở lại.");
}

TEST_F(TrayNoticeTest, ANoticeIsShownEvenWhenTheMarkCannotBeSaved) {
  auto failing = failing_store();
  shell::testing::SimShell other;
  other.app().states().manage(failing);
  log::Capture capture;
  notify_still_running(other.app(), *desk.notices);
  notify_still_running(other.app(), *desk.notices);  // not marked: shown again
  EXPECT_EQ(shown().size(), 2u);
  // One warning for each attempt to save the mark.
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_TRUE(capture.lines()[0].starts_with("warning tolvenmarch_lib::tray: could not save settings: "));
  EXPECT_TRUE(other.events("main").empty());
}

TEST_F(TrayNoticeTest, TheCloseHandlerAndTheFinishedGuideShowTheirNotices) {
  set("language", "ja");
  app::DesktopFeatures features(sim.app(), desk.platform());
  features.notify_still_running();  // the close handler's call: its mark is saved off the loop
  ASSERT_TRUE(saves_done(sim.app()));
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].first, "Tolvenmarch はタスクトレイで動作中です");
  EXPECT_EQ(shown()[0].second, "Teams や Slack でメッセージを選択すると翻訳できます。Ctrl+Alt+M またはトレイのアイコンで再び開けます。");
  // Read after the mark was saved, so the object handed back as a whole already carries it.
  settings::Json value = store->get();
  value["onboarded"] = true;
  ASSERT_TRUE(settings::settings_set(*store, *features.settings_effects(), value, {"main"}));
  // Setting onboarded is what brings the second notice, through the effects, although the close
  // notice has set its mark.
  ASSERT_EQ(shown().size(), 2u);
  EXPECT_EQ(shown()[1].first, "設定が完了しました。Tolvenmarch はタスクトレイで動作中です");
}

}  // namespace
}  // namespace tolvenmarch::tray
