/*
 * Drives settings_set with a real store in a temporary folder and a recorder in place of the
 * program's effects, then compares the recorded calls as an ordered list. A test saves a starting
 * record, sends a whole replacement record, and the difference between the two decides which
 * effects run. The announcement comes before the other effects, and a refused autostart leads to a
 * second save with its own announcement. The remaining tests cover settings_get, which fills in
 * defaults without writing, and the platform information for each profile.
 */
#include "settings/settings_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/temp_dir.h"

namespace tolvenmarch::settings {
namespace {

// Records every effect in order, as one word each (with its argument where it has one).
struct RecordingEffects : SettingsEffects {
  std::vector<std::string> calls;
  std::vector<std::string> failing_hotkeys;
  // Answers meeting_running(), which is not recorded in calls, so the tests do not fix when or how
  // often it is asked.
  bool running = false;
  // What apply_autostart answers: false after a request for true is treated as blocked, while
  // nullopt is treated as no refusal.
  std::optional<bool> autostart_answer = true;

  std::vector<std::string> apply_hotkeys() override {
    calls.push_back("apply_hotkeys");
    return failing_hotkeys;
  }
  void refresh_tray_labels() override { calls.push_back("refresh_tray_labels"); }
  void relabel_tray() override { calls.push_back("relabel_tray"); }
  void refresh_ai_menu() override { calls.push_back("refresh_ai_menu"); }
  void sync_meeting_item() override { calls.push_back("sync_meeting_item"); }
  bool meeting_running() override { return running; }
  void stop_listening() override { calls.push_back("stop_listening"); }
  void subtitles_hide() override { calls.push_back("subtitles_hide"); }
  void set_claude_model(const std::string& model) override { calls.push_back("set_claude_model " + model); }
  std::optional<bool> apply_autostart(const Json&) override {
    calls.push_back("apply_autostart");
    // Runs after the call is recorded and before the answer goes back, so a test can slip in
    // another save while settings_set waits here.
    if (on_apply_autostart) on_apply_autostart();
    return autostart_answer;
  }
  std::function<void()> on_apply_autostart;
  void retention_cleanup() override { calls.push_back("retention_cleanup"); }
  void emit_changed(const Json& settings, const SaveSource& source) override {
    // The save part is left out when the source has none. The record's keys come out sorted, so
    // the expected strings list them in that order, whatever order the page sent.
    calls.push_back("emit_changed from=" + source.from + (source.save ? " save=" + *source.save : "") + " " + settings.dump());
  }
  void hide_main_window() override { calls.push_back("hide_main_window"); }
  void notify_installed() override { calls.push_back("notify_installed"); }
};

class SettingsCommandsTest : public ::testing::Test {
 protected:
  // Saves straight to the store, past settings_set, so the starting record leaves no recorded
  // calls. A failed ASSERT_TRUE here returns from this helper only, not from the test that called
  // it.
  void start_with(const std::string& text) {
    store = SettingsStore::load(dir.path() / "settings.json", {});
    ASSERT_TRUE(store->set(Json::parse(text)));
  }
  Result<SettingsSaved> send(const std::string& text) {
    return settings_set(*store, effects, Json::parse(text), {"main", "page-7"});
  }
  test::TempDir dir;
  std::unique_ptr<SettingsStore> store;
  RecordingEffects effects;
};

TEST_F(SettingsCommandsTest, SameObjectSavesAndAnnouncesOnly) {
  start_with(R"({"theme":"dark","language":"vi"})");
  auto reply = send(R"({"theme":"dark","language":"vi"})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->to_json().dump(), R"({"failedHotkeys":[],"autostartBlocked":false})");
  EXPECT_EQ(effects.calls, std::vector<std::string>{R"(emit_changed from=main save=page-7 {"language":"vi","theme":"dark"})"});
}

TEST_F(SettingsCommandsTest, EffectsFollowChangedKeysInOrder) {
  start_with(R"({"hotkeysPaused":false,"language":"vi","model":"sonnet","meetingSubtitles":true,"retentionMonths":3})");
  effects.running = true;
  effects.failing_hotkeys = {"Ctrl+Alt+J", "Ctrl+Alt+C"};
  // The page sends its whole record, so leaving out meetingSubtitles removes it. That counts as
  // turning it off, beside four changed values and the added cloudModel.
  auto reply = send(R"({"hotkeysPaused":true,"language":"ja","model":"opus","cloudModel":"x","retentionMonths":0})");
  ASSERT_TRUE(reply);
  // Shortcuts that could not be registered are reported in a successful reply; they neither undo
  // the save nor stop the effects after them.
  EXPECT_EQ(reply->failed_hotkeys, effects.failing_hotkeys);
  // The save is announced from its place in the save order, before the features follow it.
  EXPECT_EQ(effects.calls, (std::vector<std::string>{
                               R"(emit_changed from=main save=page-7 {"cloudModel":"x","hotkeysPaused":true,"language":"ja","model":"opus","retentionMonths":0})",
                               "apply_hotkeys", "refresh_tray_labels", "relabel_tray", "refresh_ai_menu",
                               "sync_meeting_item", "stop_listening", "subtitles_hide", "set_claude_model opus",
                               "retention_cleanup",
                           }));
}

TEST_F(SettingsCommandsTest, NumbersOfDifferentKindsAreAChange) {
  // The values are equal as numbers but differ in kind, whole against floating point, and that is
  // enough to make them different here.
  EXPECT_FALSE(same_json(Json::parse("3"), Json::parse("3.0")));
  EXPECT_TRUE(same_json(Json::parse("[3,{\"a\":2.5}]"), Json::parse("[3,{\"a\":2.5}]")));
  // Signed and unsigned whole numbers do match, so how an integer happens to be held does not
  // count as a change.
  EXPECT_TRUE(same_json(Json(3u), Json(3)));
  // A key holding null differs from a missing key.
  EXPECT_FALSE(same_json(Json::parse(R"({"a":null})"), Json::parse("{}")));
  start_with(R"({"retentionMonths":3})");
  ASSERT_TRUE(send(R"({"retentionMonths":3.0})"));
  EXPECT_EQ(effects.calls.back(), "retention_cleanup");
}

TEST_F(SettingsCommandsTest, AutostartBlockedIsWrittenBackAndAnnouncedAfterThePagesSave) {
  start_with(R"({"autostart":false})");
  effects.autostart_answer = false;
  auto reply = send(R"({"autostart":true,"theme":"light"})");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->autostart_blocked);
  // The page asked for true and the effect answered false, so autostart is saved again as false
  // while the page's theme stays. That second save belongs to no page, hence the empty from and
  // the missing save id in its announcement.
  EXPECT_EQ(store->get_bool("autostart"), false);
  // Each save is announced in the order of the saves: the page's, then the write-back over it.
  EXPECT_EQ(effects.calls, (std::vector<std::string>{
                               R"(emit_changed from=main save=page-7 {"autostart":true,"theme":"light"})",
                               "apply_autostart",
                               R"(emit_changed from= {"autostart":false,"theme":"light"})",
                           }));
}

TEST_F(SettingsCommandsTest, AutostartIsNotWrittenBackOverALaterSaveThatTurnedItOff) {
  start_with(R"({"autostart":false})");
  effects.autostart_answer = false;
  // Another window's save, turning autostart off, lands while this call asks the desktop.
  effects.on_apply_autostart = [this] { ASSERT_TRUE(store->set(Json::parse(R"({"autostart":false,"theme":"dark"})"))); };
  auto reply = send(R"({"autostart":true,"theme":"light"})");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->autostart_blocked);
  // The later save already holds false, so nothing is written back and its dark theme survives. A
  // write-back built from the page's own record would have restored light. Since that save is made
  // from within apply_autostart, settings_set must not keep other saves locked out while it waits
  // for the answer.
  EXPECT_EQ(store->get(), Json::parse(R"({"autostart":false,"theme":"dark"})"));
  EXPECT_EQ(effects.calls, (std::vector<std::string>{R"(emit_changed from=main save=page-7 {"autostart":true,"theme":"light"})",
                                                     "apply_autostart"}));
}

TEST_F(SettingsCommandsTest, AutostartTurnedOffOrLeftAloneIsNotBlocked) {
  // Asking for false and hearing false is agreement, and asking for true without an answer is no
  // refusal.
  for (auto [value, answer] : {std::pair{"false", std::optional<bool>(false)}, {"true", std::nullopt}}) {
    // The stored string equals neither boolean, so both true and false count as a change and
    // apply_autostart runs in each round.
    start_with(R"({"autostart":"x"})");
    effects.calls.clear();
    effects.autostart_answer = answer;
    auto reply = send(std::string(R"({"autostart":)") + value + "}");
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->autostart_blocked) << value;
    // The two calls are the announcement and apply_autostart; a write-back would add a third.
    EXPECT_EQ(effects.calls.size(), 2u) << value;
  }
}

TEST_F(SettingsCommandsTest, MeetingSubtitlesRemovedCountsAsOff) {
  start_with(R"({"meetingSubtitles":true})");
  ASSERT_TRUE(send(R"({})"));
  // The shortcuts are re-applied although no hotkeys key changed: turning the subtitles off is
  // enough.
  EXPECT_EQ(effects.calls, (std::vector<std::string>{"emit_changed from=main save=page-7 {}", "apply_hotkeys", "refresh_tray_labels",
                                                     "sync_meeting_item", "subtitles_hide"}));
}

TEST_F(SettingsCommandsTest, OnboardingFinishedHidesMainAndNotifies) {
  start_with(R"({"onboarded":false})");
  ASSERT_TRUE(send(R"({"onboarded":true})"));
  EXPECT_EQ(effects.calls, (std::vector<std::string>{R"(emit_changed from=main save=page-7 {"onboarded":true})", "hide_main_window",
                                                     "notify_installed"}));
  effects.calls.clear();
  ASSERT_TRUE(send(R"({"onboarded":false})"));
  // Going back to false is announced and nothing more; hiding the window and notifying belong to
  // the change to true.
  EXPECT_EQ(effects.calls.size(), 1u);
}

TEST_F(SettingsCommandsTest, FailedSaveRejectsAndDoesNothing) {
  start_with(R"({"language":"vi"})");
  // Something else put a folder where the file was: the save's rename fails.
  std::filesystem::remove(dir.path() / "settings.json");
  std::filesystem::create_directories(dir.path() / "settings.json" / "inside");
  auto reply = send(R"({"language":"ja","hotkeysPaused":true})");
  ASSERT_FALSE(reply);
  // Both changed keys normally have effects, but the save comes first and its failure ends the
  // call before even the announcement.
  EXPECT_TRUE(effects.calls.empty());
  EXPECT_EQ(store->get_string("language"), "vi");
}

TEST_F(SettingsCommandsTest, SettingsGetFillsLanguageAndHotkeys) {
  auto empty = SettingsStore::load(dir.path() / "none.json", {.ui_language_is_japanese = [] { return true; }});
  // With no stored language, the Japanese interface decides on ja. The Ctrl+Alt+J for auto is the
  // Linux default; Windows has Ctrl+Alt+T.
  EXPECT_EQ(settings_get(*empty).dump(),
            R"({"hotkeys":{"auto":"Ctrl+Alt+J","main":"Ctrl+Alt+M","reading":"Ctrl+Alt+R","review":"Ctrl+Alt+C","subtitles":"Ctrl+Alt+P"},"language":"ja"})");
  EXPECT_TRUE(empty->get().is_null()) << "settings_get never writes";
  start_with(R"({"hotkeys":{"main":"Ctrl+M","extra":1},"language":"xx","onboarded":true})");
  // Defaults replace a missing hotkeys value as a whole: an object that is present keeps its extra
  // key and gets no missing ones. The unknown language xx is replaced by vi because onboarded is
  // true.
  EXPECT_EQ(settings_get(*store).dump(), R"({"hotkeys":{"extra":1,"main":"Ctrl+M"},"language":"vi","onboarded":true})");
}

TEST(PlatformInfo, PerProfile) {
  EXPECT_EQ(platform_info(Profile::windows).to_json().dump(),
            R"({"os":"windows","selectionTools":true,"hotkeyOwner":null,"hotkeys":{"auto":"Ctrl+Alt+T","review":"Ctrl+Alt+C","reading":"Ctrl+Alt+R","main":"Ctrl+Alt+M","subtitles":"Ctrl+Alt+P"}})");
  auto wayland = platform_info(Profile::linux, "gnome");
  EXPECT_EQ(wayland.os, "linux");
  EXPECT_FALSE(wayland.selection_tools);
  EXPECT_EQ(wayland.hotkey_owner, "gnome");
  EXPECT_EQ(wayland.hotkeys.auto_, "Ctrl+Alt+J");
}

}  // namespace
}  // namespace tolvenmarch::settings
