/*
 * Checks the small bar that appears beside a selection: which applications may have it, where it
 * is placed, how it shows, hides and resizes, and what its commands answer. Rig joins a simulated
 * shell, a simulated desktop and a settings store to one Quickbar and records each popup it opens.
 * A show only queues work: the window and the state change when the test pumps the loop, so tests
 * pump before they compare window operations. The last group covers the running_apps command, with
 * its filtering, its sorting and its empty answer when there is no window list to read.
 */
#include "quickbar/quickbar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/sim/platform.h"
#include "services/services.h"
#include "shell/sim_shell.h"
#include "support/temp_dir.h"

namespace tolvenmarch::quickbar {
namespace {

using shell::Json;

// The store is loaded from a path inside dir, so the caller keeps the directory for as long as it
// uses the store. The settings must be accepted, otherwise the test would run on the defaults
// without saying so.
std::unique_ptr<settings::SettingsStore> store_with(test::TempDir& dir, const char* settings) {
  auto store = settings::SettingsStore::load(dir.path() / "settings.json", {});
  EXPECT_TRUE(store->set(settings::Json::parse(settings)).has_value());
  return store;
}

// Both switches are strict: enabled must be the boolean true, and appScope is compared with its
// case, so "yes" and "ALL" are refused. Application names match without regard to case. A list
// entry of the wrong shape, such as a plain string in hiddenApps or an app without exe, refuses
// even an application it does not name. An empty items list changes nothing.
TEST(QuickActionsAllow, FollowsTheSettingsRule) {
  struct Case {
    const char* settings;
    const char* exe;
    bool allowed;
  } cases[] = {
      {R"({})", "slack", false},
      {R"({"quickActions":{"enabled":true,"appScope":"all"}})", "slack", true},
      {R"({"quickActions":{"enabled":false,"appScope":"all"}})", "slack", false},
      {R"({"quickActions":{"appScope":"all"}})", "slack", false},
      {R"({"quickActions":{"enabled":true,"appScope":"all","hiddenApps":[{"exe":"SLACK","name":"Slack"}]}})", "slack", false},
      {R"({"quickActions":{"enabled":true,"appScope":"selected","apps":[]}})", "slack", false},
      {R"({"quickActions":{"enabled":true,"appScope":"selected","apps":[{"exe":"Slack"}]}})", "slack", true},
      {R"({"quickActions":{"enabled":true,"appScope":"ALL"}})", "slack", false},
      {R"({"quickActions":{"enabled":true,"appScope":"all"},"hotkeysPaused":true})", "slack", false},
      {R"({"quickActions":{"enabled":true,"appScope":"all"},"blockedApps":["Slack"]})", "slack", false},
      {R"({"quickActions":{"enabled":"yes","appScope":"all"}})", "slack", false},
      {R"({"quickActions":{"enabled":true,"appScope":"all","hiddenApps":["slack"]}})", "code", false},
      {R"({"quickActions":{"enabled":true,"appScope":"all","apps":[{"name":"x"}]}})", "code", false},
      {R"({"quickActions":{"enabled":true,"appScope":"all","display":"iconOnly","items":[]}})", "code", true},
  };
  for (const auto& c : cases) {
    // A new directory for each row, so no settings file is carried over from the row before.
    test::TempDir dir;
    EXPECT_EQ(quick_actions_allow(*store_with(dir, c.settings), c.exe), c.allowed) << c.settings;
  }
}

// At scale 1 the bar starts 12 left of x and keeps a gap of 16: for 500,500 that gives x 488 and,
// above, y 500 - 16 - 40 = 444. Below, y is 500 + 16 = 516. Going below takes a downward drag of
// more than 16, or too little room above: for y 50 the top would be at -6, so it goes to 66. At
// scale 1.5 the lengths grow to 18, 24 and a bar of 450x60.
TEST(PlaceBar, GoesAboveUnlessNoRoomOrDraggedDownWithRoomBelow) {
  // The second rectangle ends at 1040, 40 short of the first, and it is the one that counts. For
  // the drag down to 1000 a bar below would end at 1000 + 16 + 40 = 1056, so it goes above at 944.
  const platform::Monitor monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true};
  const platform::Monitor scaled{{0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1.5, true};
  struct Case {
    std::string name;
    platform::Monitor monitor;
    // x and y are where the drag ended and y_start is the height at which it began; a y larger
    // than y_start is a drag downwards.
    double x, y, y_start;
    platform::Rect expected;
  } cases[] = {
      {"room above", monitor, 500, 500, 500, {488, 444, 300, 40}},
      {"near the top goes below", monitor, 500, 50, 50, {488, 66, 300, 40}},
      {"dragged down with room below", monitor, 500, 500, 480, {488, 516, 300, 40}},
      {"dragged down by exactly 16 stays above", monitor, 500, 500, 484, {488, 444, 300, 40}},
      {"dragged down near the bottom goes above", monitor, 500, 1000, 900, {488, 944, 300, 40}},
      {"pushed inside the left margin", monitor, 0, 500, 500, {8, 444, 300, 40}},
      {"pushed inside the right margin", monitor, 1900, 500, 500, {1612, 444, 300, 40}},
      {"scaled: gap, shift and size scale too", scaled, 900, 900, 900, {882, 816, 450, 60}},
      {"scaled: a drag of 24 physical pixels is not down", scaled, 900, 900, 876, {882, 816, 450, 60}},
      {"scaled: a drag of 25 physical pixels is", scaled, 900, 900, 875, {882, 924, 450, 60}},
  };
  for (const auto& c : cases) {
    // The bar's size is passed in physical pixels, so the logical 300x40 becomes 450x60 on the
    // scaled monitor.
    const double s = c.monitor.scale;
    EXPECT_EQ(place_bar(c.monitor, c.x, c.y, c.y_start, 300 * s, 40 * s), c.expected) << c.name;
  }
}

// A word it does not know falls back to auto_, the same as "translate".
TEST(ActionOfWord, MapsToTheShortcutActions) {
  EXPECT_EQ(action_of_word("translate"), HotkeyAction::auto_);
  EXPECT_EQ(action_of_word("review"), HotkeyAction::review);
  EXPECT_EQ(action_of_word("reading"), HotkeyAction::reading);
  EXPECT_EQ(action_of_word("other"), HotkeyAction::auto_);
}

// The arguments of one call to the popup opener, kept so that a test can count the calls and look
// at what each was given.
struct Opened {
  HotkeyAction action;
  std::optional<desktop::ForegroundApp> target;
  std::optional<platform::Span> anchor;
};

// A simulated shell with the bar's commands, a desktop with Slack in front and the settings store.
struct Rig {
  // Members are destroyed in reverse order, so the directory declared first outlives the shell
  // that holds the settings store loaded from it.
  test::TempDir dir;
  shell::testing::SimShell sim;
  platform::sim::SimPlatform desktop = platform::sim::make();
  platform::Platform platform = desktop.platform();
  // Filled by the opener below, which captures this; a Rig therefore has to stay where it was
  // built.
  std::vector<Opened> opened;
  std::shared_ptr<Quickbar> bar;

  explicit Rig(const char* settings = R"({"quickActions":{"enabled":true,"appScope":"all"}})") {
    // The settings go into the application's states, where the rule for quick actions can find
    // them; each test may pass its own.
    sim.app().states().manage(std::shared_ptr<settings::SettingsStore>(store_with(dir, settings)));
    OpenPopup open = [this](shell::App&, HotkeyAction action, std::optional<desktop::ForegroundApp> target,
                            std::optional<platform::Span> anchor) { opened.push_back({action, target, anchor}); };
    install_quickbar_commands(sim.table(), sim.app(), platform, open);
    // The bar gets the state that state() returns and the same opener as the commands, so a test
    // sees the effect of both in one place.
    bar = std::make_shared<Quickbar>(sim.app(), platform, state(), open);
    // The newest window is in front, so Slack is the foreground application until a test opens
    // another window. The expected names come from here: "slack" is the file name of the path,
    // "Slack" the description.
    desktop.desktop->open({.id = 7, .pid = 700, .title = "general - Acme - Slack", .exe = "/usr/lib/slack/slack",
                           .description = "Slack"});
    // Drops what was recorded during the setup, so that the operations a test compares are its
    // own.
    window().clear();
  }
  std::shared_ptr<QuickbarState> state() { return sim.app().states().get<QuickbarState>(); }
  shell::SimWindow& window() { return sim.window("quickbar"); }
  // The defaults are a selection without vertical movement, which puts the bar above, at 488,444.
  // The anchor span is ordered with min and max, so it is the same for a drag up and a drag down.
  void show(double x = 500, double y = 500, double y_start = 500, std::optional<bool> japanese = true) {
    bar->show_near_selection(x, y, y_start, {x, std::min(y, y_start), std::max(y, y_start)}, japanese);
  }
};

TEST(Quickbar, ShowsBesideTheSelectionWithoutTakingTheFocusAndTellsThePages) {
  Rig rig;
  // From 480 down to 500 is 20, more than 16, so the bar goes below at y 516. The unknown language
  // must reach the pages as null and not as false.
  rig.show(500, 500, 480, std::nullopt);
  EXPECT_FALSE(rig.state()->bar().visible);  // not before the loop has shown it
  rig.sim.loop().pump();
  // The order matters: the window has its place and size before it becomes visible.
  EXPECT_EQ(rig.window().operations(), (std::vector<std::string>{"move 488,516", "resize 300x40", "show"}));
  auto bar = rig.state()->bar();
  EXPECT_TRUE(bar.visible);
  EXPECT_EQ(bar.rect, (platform::Rect{488, 516, 300, 40}));
  ASSERT_TRUE(bar.target);
  EXPECT_EQ(bar.target->exe, "slack");
  EXPECT_EQ(bar.anchor, (platform::Span{500, 480, 500}));
  const std::string shown = R"(quickbar:shown {"exe":"slack","name":"Slack","japanese":null})";
  // These two windows must have received this one event and nothing else; for the bar's own window
  // only the last event is compared.
  for (const char* label : {"main", "popup"}) EXPECT_EQ(rig.sim.events(label), std::vector<std::string>{shown});
  EXPECT_EQ(rig.sim.events("quickbar").back(), shown);
}

TEST(Quickbar, RefusesOwnWindowsAndApplicationsWithoutQuickActions) {
  {
    Rig rig;
    // The newly opened window is now in front. Its file name is in capitals, so the program must
    // recognise itself without regard to case.
    rig.desktop.desktop->open({.id = 8, .pid = 800, .title = "Tolvenmarch", .exe = "/usr/bin/TOLVENMARCH"});
    rig.show();
    rig.sim.loop().pump();
    EXPECT_TRUE(rig.window().operations().empty());
  }
  {
    Rig rig(R"({"quickActions":{"enabled":true,"appScope":"all","hiddenApps":[{"exe":"Slack","name":"Slack"}]}})");
    // Asked before the show, so the refusal is seen both as an answer and as a bar that does not
    // appear.
    EXPECT_FALSE(rig.bar->allowed_in_foreground());
    rig.show();
    rig.sim.loop().pump();
    EXPECT_TRUE(rig.window().operations().empty());
    EXPECT_TRUE(rig.sim.events("main").empty());
  }
  {
    Rig rig;
    // Shows that the settings do allow the bar here, so the refusal that follows can only come
    // from the position.
    EXPECT_TRUE(rig.bar->allowed_in_foreground());
    rig.show(5000, 500, 500);  // on no monitor
    rig.sim.loop().pump();
    EXPECT_TRUE(rig.window().operations().empty());
  }
}

TEST(Quickbar, ThePointTestIncludesTheEdgesAndNeedsAShownBar) {
  Rig rig;
  EXPECT_FALSE(rig.bar->contains_point(500, 460));
  rig.show();  // placed at 488,444 300x40
  rig.sim.loop().pump();
  EXPECT_TRUE(rig.bar->contains_point(488, 444));
  // The far corner is 488 + 300 = 788 and 444 + 40 = 484, and it still belongs to the bar; one
  // pixel further on either axis does not.
  EXPECT_TRUE(rig.bar->contains_point(788, 484));
  EXPECT_FALSE(rig.bar->contains_point(789, 484));
  EXPECT_FALSE(rig.bar->contains_point(788, 485));
  EXPECT_FALSE(rig.bar->contains_point(487, 460));
  rig.sim.call("quickbar_hide", Json::object(), "quickbar");
  // No pump stands between the call and this check: once the command has answered, the bar counts
  // as hidden, although its rectangle stays.
  EXPECT_FALSE(rig.bar->contains_point(500, 460));
  EXPECT_EQ(rig.state()->bar().rect, (platform::Rect{488, 444, 300, 40}));  // kept while hidden
}

TEST(Quickbar, TheReportedSizeResizesTheShownBarAtOnceAndPlacesTheNextShow) {
  Rig rig;
  rig.show();
  rig.sim.loop().pump();
  rig.window().clear();
  EXPECT_EQ(rig.sim.call("quickbar_fit", {{"width", 212}, {"height", 32}}, "quickbar")["value"], Json());
  // The top left corner stays where it is, although a bar 32 high would be placed at y 452 if it
  // were shown anew. No "show" is recorded, since the window is already visible.
  EXPECT_EQ(rig.window().operations(), (std::vector<std::string>{"move 488,444", "resize 212x32"}));
  EXPECT_EQ(rig.state()->bar().rect, (platform::Rect{488, 444, 212, 32}));
  rig.window().clear();
  rig.show(600, 600, 600);
  rig.sim.loop().pump();
  // The remembered height enters the placement: 600 - 16 - 32 = 552, and x is 600 - 12 = 588.
  EXPECT_EQ(rig.window().operations(), (std::vector<std::string>{"move 588,552", "resize 212x32", "show"}));
}

TEST(Quickbar, ASizeReportBeforeAnyShowIsOnlyRemembered) {
  Rig rig;
  rig.sim.call("quickbar_fit", {{"width", 250}, {"height", 36}}, "quickbar");
  EXPECT_TRUE(rig.window().operations().empty());
  // Nothing is on screen to resize, so the size only waits in the state for the next show.
  EXPECT_EQ(rig.state()->bar().measured, (Measured{250, 36}));
}

// A size the page reports is logical pixels from outside the program: a huge or negative one must
// give a window the desktop can take, not a wrapped or negative size.
TEST(Quickbar, SizesFromThePagePassTheSaturatingConversion) {
  Rig rig;
  rig.show();
  rig.sim.loop().pump();
  rig.window().clear();
  // The width is far beyond any integer type a window size would use, and the height is below
  // zero. They are brought to 32767 and 1.
  rig.sim.call("quickbar_fit", {{"width", 1e12}, {"height", -40}}, "quickbar");
  EXPECT_EQ(rig.window().operations(), (std::vector<std::string>{"move 488,444", "resize 32767x1"}));
  EXPECT_EQ(rig.state()->bar().measured, (Measured{32767, 1}));
  rig.window().clear();
  rig.show();  // the next show fits the remembered size into the work area
  rig.sim.loop().pump();
  // Placing anew does apply the margins: the width is cut to 1920 - 2 * 8 = 1904 and x becomes 8.
  // With a height of 1 the bar stands at 500 - 16 - 1 = 483.
  EXPECT_EQ(rig.window().operations(), (std::vector<std::string>{"move 8,483", "resize 1904x1", "show"}));
}

// Show and hide each set the visible flag in the same loop job that moves the window, so calls
// that cross — a hide from the page while a show from the detector is on its way — leave the flag
// and the window agreeing, in the order the calls were made.
TEST(Quickbar, CrossingShowsAndHidesLeaveTheFlagAndTheWindowAgreeing) {
  {
    Rig rig;
    rig.show();
    rig.sim.send("quickbar", "quickbar_hide");  // the page's hide arrives while the show is queued
    // The one pump runs both jobs in the order they were queued, so the hide has the last word.
    rig.sim.loop().pump();
    EXPECT_FALSE(rig.state()->bar().visible);
    EXPECT_EQ(rig.window().operations().back(), "hide");
    EXPECT_FALSE(rig.window().state().visible);
  }
  {
    Rig rig;
    rig.show();
    rig.sim.loop().pump();
    // No pump comes between the hide and the next show, so both wait in the queue together; the
    // later show must win.
    rig.bar->hide();
    rig.show(600, 600, 600);  // a new gesture right after
    rig.sim.loop().pump();
    EXPECT_TRUE(rig.state()->bar().visible);
    EXPECT_EQ(rig.window().operations().back(), "show");
    EXPECT_TRUE(rig.window().state().visible);
  }
  {
    // The detector's thread and the loop race; whatever the interleaving, they end agreeing.
    Rig rig;
    for (int round = 0; round < 200; ++round) {
      // The show comes from another thread, as it would from the detector. The x changes between
      // 500 and 506, so that neighbouring rounds place the bar differently.
      std::thread detector([&] { rig.show(500 + round % 7, 500, 500); });
      rig.sim.send("quickbar", "quickbar_hide");
      rig.sim.loop().pump();
      // Only after the join is it certain that the show has been queued; the pump below then
      // leaves nothing waiting.
      detector.join();
      rig.sim.loop().pump();
      // Which of the two calls came last is open, so the test does not ask for a certain result,
      // only that the flag and the window agree.
      EXPECT_EQ(rig.state()->bar().visible, rig.window().state().visible) << round;
    }
  }
}

TEST(Quickbar, AnActionHidesTheBarAndOpensThePopupOnceForTheRememberedSelection) {
  Rig rig;
  rig.show(500, 520, 500);
  rig.sim.loop().pump();
  rig.window().clear();
  // The request names only the action; the target and the anchor must come from what the show
  // remembered.
  rig.sim.call("quickbar_action", {{"action", "review"}}, "quickbar");
  rig.sim.loop().pump();
  EXPECT_EQ(rig.window().operations(), std::vector<std::string>{"hide"});
  ASSERT_EQ(rig.opened.size(), 1u);
  EXPECT_EQ(rig.opened[0].action, HotkeyAction::review);
  ASSERT_TRUE(rig.opened[0].target);
  EXPECT_EQ(rig.opened[0].target->exe, "slack");
  // 7 is the id of the window that was in front when the bar was shown.
  EXPECT_EQ(rig.opened[0].target->window, 7u);
  // The selection was dragged from 500 down to 520, and the span keeps both ends.
  EXPECT_EQ(rig.opened[0].anchor, (platform::Span{500, 500, 520}));
  rig.sim.call("quickbar_action", {{"action", "translate"}}, "quickbar");
  EXPECT_EQ(rig.opened.size(), 1u);  // taken by the first action
}

// The warm-up may wait for the key store: the action answers and opens the popup while it still waits
// on the blocking pool, never on the loop.
TEST(Quickbar, AnActionWarmsTheAiUpOffTheLoop) {
  // A warm-up that blocks until the test releases it, so that the test can look at the action
  // while the warm-up is still waiting.
  struct SlowWarmup final : services::AiWarmup {
    std::promise<void> release;
    // Built from release, so it must be declared after it: members are initialised in the order of
    // their declaration.
    std::shared_future<void> gate = release.get_future().share();
    // Atomic, because the test polls it while the warm-up runs on another thread.
    std::atomic<int> calls{0};
    std::thread::id ran_on;
    void warm_up() override {
      // Written before calls is raised. The test reads the thread id only after it has seen the
      // count, so the plain field needs no lock.
      ran_on = std::this_thread::get_id();
      ++calls;
      gate.wait_for(std::chrono::seconds(10));  // bounded only so that a failing test ends
    }
  };
  Rig rig;
  auto warmup = std::make_shared<SlowWarmup>();
  // Registered under the interface type, since that is the type the states are asked for.
  ASSERT_TRUE(rig.sim.app().states().manage<services::AiWarmup>(warmup));
  rig.show(500, 520, 500);
  rig.sim.loop().pump();
  // The gate is still closed here, so an action that waited for the warm-up would not answer until
  // the ten seconds had run out.
  EXPECT_TRUE(rig.sim.call("quickbar_action", {{"action", "translate"}}, "quickbar")["ok"]);
  EXPECT_EQ(rig.opened.size(), 1u);
  // Waits for the other thread to start, a millisecond at a time for 10000 turns, so a warm-up
  // that is not called fails the test and does not hang it.
  for (int i = 0; i < 10000 && warmup->calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(warmup->calls, 1);
  EXPECT_NE(warmup->ran_on, std::this_thread::get_id()) << "the warm-up ran on the loop";
  // Lets the waiting job end now; otherwise it would hold its thread until its own time limit.
  warmup->release.set_value();
}

// The first lookup stores "Slack" under "slack". Asking for "SLACK" with window 9 finds that entry
// and does not read the description "Other". The key "code" is new, so the same window now gives
// its own description.
TEST(Quickbar, DisplayNamesAreCachedByTheLoweredFileName) {
  Rig rig;
  EXPECT_EQ(rig.bar->app_display_name(7, "Slack"), "Slack");
  rig.desktop.desktop->open({.id = 9, .pid = 900, .title = "x", .exe = "/usr/bin/slack", .description = "Other"});
  EXPECT_EQ(rig.bar->app_display_name(9, "SLACK"), "Slack");
  EXPECT_EQ(rig.bar->app_display_name(9, "code"), "Other");
}

}  // namespace
}  // namespace tolvenmarch::quickbar

namespace tolvenmarch::quickbar {
namespace {

// Checks that the command succeeded before handing out its value: in the tests below an empty list
// has to be an answer, not the trace of an error.
Json running_apps(shell::testing::SimShell& sim) {
  Json answer = sim.call("running_apps");
  EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  return answer["value"];
}

TEST(RunningApps, OneRowPerProgramWithoutOurOwnSortedByLowerCasedName) {
  Rig rig;
  // Our own program differs from window 10 in folder and case and must still be left out, so the
  // comparison uses the lowered file name.
  rig.desktop.system->set({.own_exe = "/opt/Tolvenmarch/TOLVENMARCH"});
  auto& desktop = *rig.desktop.desktop;
  // Opened last is in front: the window order is 16, 15, ..., 10, then Slack's 7.
  desktop.open({.id = 10, .pid = 1000, .title = "Tolvenmarch", .exe = "/usr/bin/tolvenmarch"});
  // No description, so the name is made from the file name without its extension, while exe keeps
  // its spelling.
  desktop.open({.id = 11, .pid = 1100, .title = "notes", .exe = "/usr/bin/Notes.EXE"});
  // Equal to "Slack" once lowered. This window is in front of Slack's, so its row comes first.
  desktop.open({.id = 12, .pid = 1200, .title = "chat", .exe = "/usr/bin/chat-b", .description = "slack"});
  desktop.open({.id = 13, .pid = 1300, .title = "editor", .exe = "/usr/bin/code", .description = "Éditeur"});
  // A second window of the same program, which must not add a second row.
  desktop.open({.id = 14, .pid = 1400, .title = "editor 2", .exe = "/usr/bin/code", .description = "Éditeur"});
  // This window and the next are left out, one for not being an application window, the other for
  // not being visible.
  desktop.open({.id = 15, .pid = 1500, .title = "tool", .exe = "/usr/bin/tool", .app_window = false});
  desktop.open({.id = 16, .pid = 1600, .title = "hidden", .exe = "/usr/bin/hidden", .visible = false});
  EXPECT_EQ(running_apps(rig.sim), Json::parse(R"([
    {"exe":"Notes.EXE","name":"Notes"},
    {"exe":"chat-b","name":"slack"},
    {"exe":"slack","name":"Slack"},
    {"exe":"code","name":"Éditeur"}
  ])")) << "é lowers to U+00E9, whose bytes come after every ASCII letter";
}

TEST(RunningApps, NamesEqualButForCaseKeepTheWindowOrder) {
  // Three names lower to "slack" and must keep the order b, a, c, which takes a stable sort. "sla"
  // is a beginning of "slack" and so moves to the front from the last place.
  std::vector<RunningApp> rows{{"b", "Slack"}, {"a", "slack"}, {"c", "SLACK"}, {"d", "Sla"}};
  sort_running_apps(rows);
  EXPECT_EQ(rows, (std::vector<RunningApp>{{"d", "Sla"}, {"b", "Slack"}, {"a", "slack"}, {"c", "SLACK"}}));
}

// Answers like an empty desktop, except that listing the application windows fails.
class BrokenDesktop final : public platform::Desktop {
 public:
  platform::WindowId foreground_window() override { return platform::kNoWindow; }
  std::string window_title(platform::WindowId) override { return {}; }
  std::optional<std::uint32_t> window_pid(platform::WindowId) override { return std::nullopt; }
  std::optional<std::filesystem::path> process_image_path(platform::WindowId) override { return std::nullopt; }
  std::optional<std::string> program_description(platform::WindowId) override { return std::nullopt; }
  // The command has to catch this and answer an empty list with ok set, as running_apps() demands.
  std::vector<platform::WindowId> app_windows() override { throw std::runtime_error("the window list broke"); }
  bool bring_to_front(platform::WindowId) override { return false; }
  void close_windows_titled(std::string_view) override {}
  std::vector<platform::Monitor> monitors() override { return {}; }
  std::optional<platform::Point> cursor_position() override { return std::nullopt; }
};

TEST(RunningApps, AFailedJobAnswersAnEmptyList) {
  shell::testing::SimShell sim;
  auto desktop = platform::sim::make();
  platform::Platform platform = desktop.platform();
  // Replaced before the commands are installed, since they are given this platform.
  platform.desktop = std::make_shared<BrokenDesktop>();
  // The generic lambda accepts whatever the opener is called with; no popup is opened in this
  // test.
  install_quickbar_commands(sim.table(), sim.app(), platform, [](auto&&...) {});
  EXPECT_EQ(running_apps(sim), Json::array());
}

TEST(RunningApps, AWaylandSessionAnswersAnEmptyList) {
  shell::testing::SimShell sim;
  auto desktop = platform::sim::make();
  // An open window, so that the empty answer comes from the flag passed below and not from a
  // desktop with nothing on it.
  desktop.desktop->open({.id = 7, .pid = 700, .title = "general", .exe = "/usr/lib/slack/slack"});
  platform::Platform platform = desktop.platform();
  install_quickbar_commands(sim.table(), sim.app(), platform, [](auto&&...) {}, false);
  EXPECT_EQ(running_apps(sim), Json::array());
}

TEST(RunningApps, NoDesktopAnswersAnEmptyList) {
  shell::testing::SimShell sim;
  auto desktop = platform::sim::make();
  platform::Platform platform = desktop.platform();
  platform.desktop = nullptr;  // a Wayland session without X11
  // Installing the commands must already cope with the null desktop, and so must the call that
  // follows.
  install_quickbar_commands(sim.table(), sim.app(), platform, [](auto&&...) {});
  EXPECT_EQ(running_apps(sim), Json::array());
}

}  // namespace
}  // namespace tolvenmarch::quickbar
