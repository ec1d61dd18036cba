#include "popup/flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "popup/commands.h"
#include "popup/show.h"
#include "popup/state.h"
#include "platform/sim/platform.h"
#include "services/services.h"
#include "shell/sim_shell.h"
#include "settings/settings_store.h"
#include "support/gated_clipboard.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace tolvenmarch::popup {
namespace {

using namespace std::chrono_literals;
using shell::Json;

constexpr platform::WindowId kChat = 7;
constexpr platform::WindowId kOther = 9;

class PopupFlowTest : public ::testing::Test {
 protected:
  std::shared_ptr<clock::VirtualClock> clock = std::make_shared<clock::VirtualClock>();
  platform::sim::SimPlatform sim = platform::sim::make(clock);
  shell::testing::SimShell shell{shell::AppOptions{.clock = clock}};
  log::Capture logs;

  void SetUp() override {
    manage_popup(shell.app(), sim.platform());
    install_popup_commands(shell.table());
    attach_popup_window(shell.app(), shell.app().states().get<PopupState>());
    sim.clipboard->set_text("user's own");
  }

  void open(platform::WindowId id, std::string title, std::string exe, std::string content, std::string selection) {
    sim.desktop->open({.id = id, .pid = static_cast<std::uint32_t>(id * 10), .title = std::move(title), .exe = exe,
                       .content = std::move(content), .selection = std::move(selection)});
  }

  PopupState& state() { return *shell.app().states().get<PopupState>(); }

  // Lets a job that is not expected to show anything run on for a while.
  void settle() {
    for (int round = 0; round < 500; ++round) {
      shell.loop().pump();
      if (auto next = clock->wait_for_next_wake(1ms)) clock->advance(*next);
    }
  }

  // How many log lines so far hold `part`.
  std::size_t logged(std::string_view part) const {
    auto lines = logs.lines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
  }

  // Pumps the loop and moves virtual time on until `done` holds (or a generous bound passes).
  template <class Done>
  bool run_until(Done done) {
    for (int round = 0; round < 5000; ++round) {
      shell.loop().pump();
      if (done()) return true;
      if (auto next = clock->wait_for_next_wake(1ms)) clock->advance(*next);
    }
    return false;
  }

  std::vector<Json> popup_opens() {
    std::vector<Json> opens;
    for (const auto& m : shell.messages("popup"))
      if (m.contains("event") && m["event"] == "popup:open") opens.push_back(m["payload"]);
    return opens;
  }

  Json wait_popup_open() {
    run_until([&] { return !popup_opens().empty(); });
    auto opens = popup_opens();
    return opens.empty() ? Json() : opens.back();
  }

  // The reply to the popup page's call `id`, or null when none has come yet.
  Json reply_to(std::uint64_t id) {
    for (const auto& m : shell.messages("popup"))
      if (m.contains("id") && m["id"] == id) return m;
    return Json();
  }

  // A command called as the popup page, waited for while virtual time moves.
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    auto id = shell.send("popup", cmd, args);
    run_until([&] { return !reply_to(id).is_null(); });
    return reply_to(id);
  }
};

// A focus probe that answers only once the test lets it, so that a capture job waits meanwhile.
struct GatedAccessibility final : platform::Accessibility {
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  platform::Editable focused_editable() override {
    gate.wait_for(10s);  // bounded only so that a failing test ends
    return platform::Editable::no;
  }
  bool text_selected_at(platform::Point) override { return false; }
  std::optional<std::string> selected_text_at(platform::Point) override { return std::nullopt; }
  std::optional<std::string> focused_selected_text() override { return std::nullopt; }
  std::optional<platform::Span> selection_span(bool) override { return std::nullopt; }
  std::optional<platform::Span> focused_selection_span() override { return std::nullopt; }
};

TEST_F(PopupFlowTest, AHotkeyCapturesJapaneseAndOpensThePopupBesideTheSelection) {
  open(kChat, "general | Acme - Slack", "/usr/bin/slack", "お疲れ様です。確認お願いします", "お疲れ様です。確認お願いします");
  sim.accessibility->set_focused({platform::Editable::no, "x", platform::Span{400, 100, 120}, std::nullopt});
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  // The probe answers on a thread of its own in real time; virtual time moves on only once it has,
  // so that the capture's bounded wait for it cannot run out first on a busy machine.
  for (int i = 0; i < 5000 && !logs.contains("info tolvenmarch_lib::popup: focus editable: false (0 ms)"); ++i)
    std::this_thread::sleep_for(1ms);
  Json open = wait_popup_open();
  ASSERT_FALSE(open.is_null());
  EXPECT_EQ(open["id"], 2);
  EXPECT_EQ(open["direction"], "ja_vi");
  EXPECT_EQ(open["text"], "お疲れ様です。確認お願いします");
  EXPECT_EQ(open["origin"], "chat");
  EXPECT_EQ(open["inMessageBox"], false);
  EXPECT_EQ(open["app"], "slack");
  EXPECT_TRUE(open["error"].is_null());
  EXPECT_EQ(open.size(), 15u);
  // The unassigned key went first, then the copy; the user's clipboard is back.
  ASSERT_FALSE(sim.input->batches().empty());
  EXPECT_EQ(sim.input->batches().front(), (std::vector<platform::KeyEvent>{{kUnassignedKey, false}, {kUnassignedKey, true}}));
  EXPECT_EQ(sim.clipboard->read_text().value(), std::optional<std::string>("user's own"));
  run_until([&] { return logs.contains("info tolvenmarch_lib::popup: popup shown at (376, 136) size 500x143 anchor below 136"); });
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::popup: popup shown at (376, 136) size 500x143 anchor below 136"));
  auto ops = shell.window("popup").operations();
  EXPECT_NE(std::find(ops.begin(), ops.end(), "move 376,136"), ops.end());
  EXPECT_NE(std::find(ops.begin(), ops.end(), "resize 500x143"), ops.end());
  std::lock_guard lock(state().mutex);
  EXPECT_EQ(state().target_window, kChat);
}

// A warm-up that waits (the key store asked for the vendor's key) holds up neither the hotkey's
// thread nor the capture.
TEST_F(PopupFlowTest, ASlowWarmUpHoldsUpNeitherTheTriggerNorThePopup) {
  struct SlowWarmup final : services::AiWarmup {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> calls{0};
    std::atomic<bool> released{false};
    std::thread::id ran_on;
    void warm_up() override {
      ran_on = std::this_thread::get_id();
      ++calls;
      gate.wait_for(10s);  // bounded only so that a failing test ends
    }
  };
  auto warmup = std::make_shared<SlowWarmup>();
  ASSERT_TRUE(shell.app().states().manage<services::AiWarmup>(warmup));
  open(kChat, "general | Acme - Slack", "/usr/bin/slack", "お疲れ様です", "お疲れ様です");
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  // The popup opens while the warm-up still waits.
  Json open = wait_popup_open();
  EXPECT_EQ(open["text"], "お疲れ様です");
  for (int i = 0; i < 10000 && warmup->calls == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(warmup->calls, 1);
  EXPECT_NE(warmup->ran_on, std::this_thread::get_id()) << "the warm-up ran on the trigger's thread";
  warmup->release.set_value();
}

TEST_F(PopupFlowTest, NothingHappensWhenTheProgramsOwnWindowIsInFront) {
  open(kChat, "Tolvenmarch", "/usr/bin/tolvenmarch", "text", "text");
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  run_until([&] { return logs.contains("info tolvenmarch_lib::popup: Auto in tolvenmarch (Other)"); });
  shell.loop().pump();
  EXPECT_TRUE(popup_opens().empty());
  EXPECT_TRUE(sim.input->shortcuts().empty());
}

// A press while the window manager hands the focus over finds no window in front for a moment. The
// job waits for one: the program's own popup is left alone, the user's application is captured from,
// and with none at all no key is sent anywhere and the popup says nothing is selected.
TEST_F(PopupFlowTest, APressWhileNoWindowIsInFrontWaitsForOneAndNeverCopiesFromTheProgramsOwn) {
  struct Case {
    const char* what;
    std::optional<platform::sim::Window> comes;
    const char* logged;
    bool opens;
    const char* text;   // the request's text
    const char* error;  // its error, or null
    std::vector<platform::KeyCode> keys;
  };
  const Case cases[] = {
      {"the program's popup", platform::sim::Window{.id = kOther, .pid = 1, .title = "Tolvenmarch",
                                                    .exe = "/usr/bin/tolvenmarch", .content = "Xin chào", .selection = "Xin chào"},
       "info tolvenmarch_lib::popup: Auto in tolvenmarch (Other)", false, nullptr, nullptr, {}},
      {"no window at all", std::nullopt, "info tolvenmarch_lib::popup: no window in front; nothing is captured", true, "",
       "no_selection", {}},
      {"the user's editor", platform::sim::Window{.id = kChat, .pid = 70, .title = "notes", .exe = "/usr/bin/mousepad",
                                                  .content = "二行目", .selection = "二行目"},
       "info tolvenmarch_lib::popup: Auto in mousepad (Other)", true, "二行目", nullptr, {platform::key::kC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::sim::SimPlatform fresh = platform::sim::make(clock);
    auto& devices = *shell.app().states().get<PopupDevices>();
    devices.platform.desktop = fresh.desktop;
    devices.platform.input = fresh.input;
    devices.platform.clipboard = fresh.clipboard;
    fresh.clipboard->set_text("user's own");
    const std::size_t opened = popup_opens().size();
    const std::size_t before = logged(c.logged);
    start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
    // The job looks for a window in front and finds none yet.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    if (c.comes) fresh.desktop->open(*c.comes);
    ASSERT_TRUE(run_until([&] { return logged(c.logged) > before; }));
    if (c.opens) {
      ASSERT_TRUE(run_until([&] { return popup_opens().size() > opened; }));
      EXPECT_EQ(popup_opens().back()["text"], c.text);
      if (c.error) {
        EXPECT_EQ(popup_opens().back()["error"], c.error);
      } else {
        EXPECT_TRUE(popup_opens().back()["error"].is_null());
      }
    } else {
      settle();
      EXPECT_EQ(popup_opens().size(), opened);
    }
    EXPECT_EQ(fresh.input->shortcuts(), c.keys);
    EXPECT_EQ(fresh.clipboard->read_text().value(), std::optional<std::string>("user's own"));
  }
}

// With no window in front at all, no copy was refused: nothing waits for the window manager to
// announce where the focus went, and the popup says nothing is selected right after the one wait for
// a window at the start.
TEST_F(PopupFlowTest, APressWithNoWindowInFrontIsAnsweredWithoutASecondWait) {
  platform::sim::SimPlatform empty = platform::sim::make(clock);
  auto& devices = *shell.app().states().get<PopupDevices>();
  devices.platform.desktop = empty.desktop;
  devices.platform.input = empty.input;
  devices.platform.clipboard = empty.clipboard;
  const clock::Instant pressed = clock->monotonic();
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  ASSERT_TRUE(run_until([&] { return logged("no window in front; nothing is captured") == 1; }));
  const clock::Instant found_none = clock->monotonic();
  EXPECT_GE(found_none - pressed, kForegroundSettle);
  // The focus probe answers on its own thread; time stands until it has.
  for (int i = 0; i < 10000 && logged("focus editable:") == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(logged("focus editable:"), 1u);
  ASSERT_TRUE(run_until([&] { return !popup_opens().empty(); }));
  EXPECT_EQ(popup_opens().back()["error"], "no_selection");
  EXPECT_LT(clock->monotonic() - found_none, 100ms);
}

// A window whose program cannot be read is told by the names it gives: the program's own names, or
// none at all, are never captured from; another application's are.
TEST_F(PopupFlowTest, AWindowThatCannotBeToldApartFromTheProgramsOwnIsNotCapturedFrom) {
  open(kChat, "Tolvenmarch", "/usr/bin/tolvenmarch", "x", "x");
  sim.desktop->open({.id = 11, .title = "Tolvenmarch", .class_names = {"tolvenmarch", "Tolvenmarch"},
                     .content = "Xin chào", .selection = "Xin chào"});
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  ASSERT_TRUE(run_until([&] { return logged("popup: Auto in  (Other)") == 1; }));
  sim.desktop->open({.id = 12, .title = "untitled", .content = "Xin chào", .selection = "Xin chào"});
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  ASSERT_TRUE(run_until([&] { return logged("popup: Auto in  (Other)") == 2; }));
  settle();
  EXPECT_TRUE(popup_opens().empty());
  EXPECT_TRUE(sim.input->shortcuts().empty());

  sim.desktop->open({.id = 13, .title = "notes", .class_names = {"mousepad", "Mousepad"},
                     .content = "Xin chào", .selection = "Xin chào"});
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  EXPECT_EQ(wait_popup_open()["text"], "Xin chào");
}

// A quick second press whose copy comes to nothing because the popup the first press opened has
// taken the front meanwhile leaves the shown text and its answer in place: its Ctrl+C goes nowhere and
// the clipboard stays the user's.
TEST_F(PopupFlowTest, ASecondPressWhoseCopyMeetsTheFirstPressesPopupLeavesItsText) {
  open(kChat, "notes", "/usr/bin/mousepad", "二行目", "二行目");
  auto probe = std::make_shared<GatedAccessibility>();
  shell.app().states().get<PopupDevices>()->platform.accessibility = probe;
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  // The second press's job has taken the editor as its target and waits for the focus probe.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  ASSERT_TRUE(logs.contains("info tolvenmarch_lib::popup: Auto in mousepad (Other)"));
  // Meanwhile the first press's popup shows the line and the window manager gives it the front.
  PopupRequest first;
  first.id = 100;
  first.text = "二行目";
  ASSERT_TRUE(show_popup_at(shell.app(), state(), sim.desktop.get(), first, std::nullopt, ShowOrigin{}));
  ASSERT_TRUE(run_until([&] { return shell.window("popup").state().visible; }));
  sim.desktop->open({.id = kOther, .pid = 1, .title = "Tolvenmarch", .exe = "/usr/bin/tolvenmarch"});
  probe->open.set_value();
  ASSERT_TRUE(run_until([&] { return logged("with error no_selection is dropped") == 1; }));
  shell.loop().pump();
  ASSERT_EQ(popup_opens().size(), 1u);
  EXPECT_EQ(popup_opens()[0]["text"], "二行目");
  EXPECT_TRUE(sim.input->shortcuts().empty()) << "no Ctrl+C reached the popup";
  EXPECT_EQ(sim.clipboard->read_text().value(), std::optional<std::string>("user's own"));
}

// A copy whose target lost the keyboard to no window the window manager names (the target closed,
// nothing in front) waits for one as long as a job waits at its start, then is answered: it met no
// window of the program's own.
TEST_F(PopupFlowTest, ACopyWhoseTargetWentWithNothingInFrontIsAnswered) {
  sim.desktop->open({.id = kChat, .pid = 70, .title = "notes", .exe = "/usr/bin/mousepad", .content = "二行目",
                     .selection = "二行目"});
  PopupRequest shown;
  shown.id = 100;
  shown.text = "お疲れ様です";
  ASSERT_TRUE(show_popup_at(shell.app(), state(), sim.desktop.get(), shown, std::nullopt, ShowOrigin{}));
  ASSERT_TRUE(run_until([&] { return shell.window("popup").state().visible; }));
  auto probe = std::make_shared<GatedAccessibility>();
  shell.app().states().get<PopupDevices>()->platform.accessibility = probe;
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  sim.desktop->close_windows_titled("notes");
  const clock::Instant closed = clock->monotonic();
  probe->open.set_value();
  ASSERT_TRUE(run_until([&] { return popup_opens().size() == 2; }));
  EXPECT_EQ(popup_opens()[1]["error"], "no_selection");
  EXPECT_GE(clock->monotonic() - closed, kForegroundSettle);
  EXPECT_EQ(logged("is dropped"), 0u);
}

// A press in another window is answered while a popup with a captured text shows (pinned, or not
// yet gone): with nothing selected there, the popup says so; a later capture replaces the shown one
// as ever, and so does the error of a clipboard that cannot be read.
TEST_F(PopupFlowTest, APressInAnotherWindowIsAnsweredWhileAPopupShowsACapturedText) {
  open(kChat, "notes", "/usr/bin/mousepad", "二行目", "二行目");
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  ASSERT_EQ(wait_popup_open()["text"], "二行目");
  ASSERT_TRUE(run_until([&] { return shell.window("popup").state().visible; }));

  sim.desktop->open({.id = kOther, .pid = 90, .title = "notes", .exe = "/usr/bin/mousepad", .content = "", .selection = ""});
  for (HotkeyAction action : {HotkeyAction::auto_, HotkeyAction::review}) {
    const std::size_t opened = popup_opens().size();
    start_hotkey_popup(shell.app(), action, std::nullopt);
    ASSERT_TRUE(run_until([&] { return popup_opens().size() == opened + 1; }));
    EXPECT_EQ(popup_opens().back()["error"], "no_selection");
    ASSERT_TRUE(shell.window("popup").state().visible);
  }
  {
    std::lock_guard lock(state().mutex);
    EXPECT_EQ(state().target_window, kOther) << "the paste goes where the shown request came from";
  }
  EXPECT_EQ(logged("is dropped"), 0u);

  sim.desktop->open({.id = 14, .pid = 140, .title = "notes", .exe = "/usr/bin/mousepad", .content = "Cảm ơn anh", .selection = "Cảm ơn anh"});
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  ASSERT_TRUE(run_until([&] { return popup_opens().size() == 4; }));
  EXPECT_EQ(popup_opens()[3]["text"], "Cảm ơn anh");
  sim.clipboard->set_busy(true);
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  ASSERT_TRUE(run_until([&] { return popup_opens().size() == 5; }));
  EXPECT_EQ(popup_opens()[4]["error"], "clipboard");
  sim.clipboard->set_busy(false);
}

TEST_F(PopupFlowTest, ABlockedApplicationGetsNoKeysAndKeepsItsClipboard) {
  test::TempDir dir;
  std::shared_ptr<settings::SettingsStore> store =
      settings::SettingsStore::load(dir.path() / "settings.json", {.profile = settings::Profile::linux});
  ASSERT_TRUE(store->set(settings::Json{{"blockedApps", {"Slack"}}}));
  shell.app().states().manage(store);
  open(kChat, "general | Acme - Slack", "/usr/bin/slack", "お疲れ様です", "お疲れ様です");
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  ASSERT_TRUE(run_until([&] { return logs.contains("info tolvenmarch_lib::popup: slack is blocked in the settings"); }));
  shell.loop().pump();
  EXPECT_TRUE(popup_opens().empty());
  // Only the trigger's unassigned key was sent; no copy.
  EXPECT_EQ(sim.input->batches().size(), 1u);
  EXPECT_TRUE(sim.input->shortcuts().empty());
  EXPECT_EQ(sim.clipboard->read_text().value(), std::optional<std::string>("user's own"));
}

// A window whose program cannot be read (no process id, a remote client) is known by the names it
// gives: the blocked list still holds.
TEST_F(PopupFlowTest, AProgramThatCannotBeReadIsBlockedByItsWindowsClassNames) {
  test::TempDir dir;
  std::shared_ptr<settings::SettingsStore> store =
      settings::SettingsStore::load(dir.path() / "settings.json", {.profile = settings::Profile::linux});
  ASSERT_TRUE(store->set(settings::Json{{"blockedApps", {"KeePassXC"}}}));
  shell.app().states().manage(store);
  sim.desktop->open({.id = kChat, .title = "Passwords - KeePassXC", .class_names = {"keepassxc", "KeePassXC"},
                     .content = "hunter2", .selection = "hunter2"});
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  ASSERT_TRUE(run_until([&] { return logs.contains("info tolvenmarch_lib::popup: keepassxc is blocked in the settings"); }));
  EXPECT_EQ(sim.input->batches().size(), 1u);
  EXPECT_EQ(sim.clipboard->read_text().value(), std::optional<std::string>("user's own"));
}

// A terminal's selection comes from the primary selection with no key sent there, and the popup
// offers no paste back (an answer pasted into a shell could run).
TEST_F(PopupFlowTest, ATerminalsSelectionOpensThePopupWithoutPasteBack) {
  open(kChat, "root@host: ~", "/usr/bin/xterm", "ls: cannot open directory", "ls: cannot open directory");
  sim.clipboard->set_primary("ls: cannot open directory");
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  Json open = wait_popup_open();
  EXPECT_EQ(open["text"], "ls: cannot open directory");
  EXPECT_EQ(open["canPaste"], false);
  EXPECT_TRUE(open["error"].is_null());
  EXPECT_EQ(sim.input->batches().size(), 1u) << "only the trigger's unassigned key";
  EXPECT_TRUE(sim.input->shortcuts().empty());
  EXPECT_EQ(sim.clipboard->read_text().value(), std::optional<std::string>("user's own"));

  sim.clipboard->set_primary(std::nullopt);
  // Once shown and hidden again, the popup shows what the next press finds.
  ASSERT_TRUE(run_until([&] { return shell.window("popup").state().visible; }));
  EXPECT_TRUE(call("popup_hide")["ok"]);
  ASSERT_TRUE(run_until([&] { return !shell.window("popup").state().visible; }));
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  run_until([&] { return popup_opens().size() == 2; });
  ASSERT_EQ(popup_opens().size(), 2u);
  EXPECT_EQ(popup_opens()[1]["error"], "no_selection");
}

TEST_F(PopupFlowTest, AClipboardThatCannotBeReadStillOpensThePopupWithTheError) {
  open(kChat, "general | Acme - Slack", "/usr/bin/slack", "お疲れ様です", "お疲れ様です");
  sim.clipboard->set_busy(true);
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  Json open = wait_popup_open();
  sim.clipboard->set_busy(false);
  ASSERT_FALSE(open.is_null());
  EXPECT_EQ(open["error"], "clipboard");
  EXPECT_EQ(open["text"], "");
  EXPECT_TRUE(open["conversationId"].is_null());
  EXPECT_TRUE(open["threadId"].is_null());
  EXPECT_EQ(open["direction"], "vi_ja");
}

TEST_F(PopupFlowTest, NothingSelectedStillOpensNearTheCursor) {
  open(kChat, "notes", "/usr/bin/gedit", "", "");
  sim.desktop->set_cursor(platform::Point{300, 400});
  start_hotkey_popup(shell.app(), HotkeyAction::review, std::nullopt);
  Json open = wait_popup_open();
  ASSERT_FALSE(open.is_null());
  EXPECT_EQ(open["error"], "no_selection");
  EXPECT_EQ(open["text"], "");
  EXPECT_EQ(open["direction"], "review_vi");
  EXPECT_TRUE(open["conversationId"].is_null());
  const char* shown = "info tolvenmarch_lib::popup: popup shown at (276, 416) size 380x207 anchor below 416";
  run_until([&] { return logs.contains(shown); });
  EXPECT_TRUE(logs.contains(shown));
}

TEST_F(PopupFlowTest, AQuickActionBringsTheSavedWindowBackAndUsesItsAnchor) {
  open(kChat, "general | Acme - Slack", "/usr/bin/slack", "Cảm ơn anh", "Cảm ơn anh");
  desktop::ForegroundApp target = desktop::foreground_app(*sim.desktop);
  open(kOther, "notes", "/usr/bin/gedit", "", "");
  open_from_quickbar(shell.app(), HotkeyAction::auto_, target, platform::Span{100, 800, 1000});
  Json open = wait_popup_open();
  ASSERT_FALSE(open.is_null());
  EXPECT_EQ(sim.desktop->foreground_window(), kChat);
  EXPECT_EQ(open["text"], "Cảm ơn anh");
  EXPECT_EQ(open["direction"], "vi_ja");
  run_until([&] { return logs.contains("info tolvenmarch_lib::popup: popup shown at (76, 577) size 500x207 anchor above 784"); });
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::popup: popup shown at (76, 577) size 500x207 anchor above 784"));
}

TEST_F(PopupFlowTest, AnOlderJobDoesNotReplaceANewerShownRequest) {
  PopupRequest newer;
  newer.id = 3;
  PopupRequest older;
  older.id = 2;
  ASSERT_TRUE(show_popup_at(shell.app(), state(), sim.desktop.get(), newer, platform::Span{1, 1, 2}, {.job = 2}));
  ASSERT_TRUE(show_popup_at(shell.app(), state(), sim.desktop.get(), older, platform::Span{1, 1, 2}, {.job = 1}));
  shell.loop().pump();
  auto opens = popup_opens();
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0]["id"], 3);
}

// A job that ends after a newer one has shown keeps quiet, and leaves the newer popup's paste target
// and retry action as they are: applying the shown answer pastes into the window it was asked for.
TEST_F(PopupFlowTest, AStaleShowLeavesThePasteTargetAndTheRetryActionAlone) {
  auto gated = std::make_shared<GatedAccessibility>();
  shell.app().states().get<PopupDevices>()->platform.accessibility = gated;
  open(kChat, "general | Acme - Slack", "/usr/bin/slack", "お疲れ様です", "お疲れ様です");
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  // The job has begun and waits for the probe's answer.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  PopupRequest newer;
  newer.id = 40;
  ASSERT_TRUE(show_popup_at(shell.app(), state(), sim.desktop.get(), newer, platform::Span{1, 1, 2},
                            {.job = 1000, .target_window = kOther, .action = HotkeyAction::review}));
  gated->open.set_value();
  ASSERT_TRUE(run_until([&] { return logs.contains("info tolvenmarch_lib::popup: a newer popup was shown; request 2 is dropped"); }));
  std::lock_guard lock(state().mutex);
  EXPECT_EQ(state().target_window, kOther);
  EXPECT_EQ(state().last_action, HotkeyAction::review);
}

// A copy waits for the desktop's confirmation of the new owner on the blocking pool: the loop answers
// other calls meanwhile, and the copy answers once the write is done.
TEST_F(PopupFlowTest, ACopyLeavesTheLoopFreeWhileTheTextIsWritten) {
  auto gated = std::make_shared<test::GatedClipboard>(sim.clipboard);
  shell.app().states().get<PopupDevices>()->platform.clipboard = gated;
  auto copy = shell.send("popup", "popup_copy", {{"text", "copied"}});
  shell.loop().pump();
  ASSERT_TRUE(gated->wait_until_writing());
  EXPECT_TRUE(reply_to(copy).is_null()) << "the copy answered before its write was done";
  EXPECT_EQ(call("popup_geometry")["value"], (Json{{"customized", false}, {"userHeight", false}}));
  EXPECT_TRUE(reply_to(copy).is_null());
  gated->release();
  ASSERT_TRUE(run_until([&] { return !reply_to(copy).is_null(); }));
  EXPECT_TRUE(reply_to(copy)["ok"]) << reply_to(copy).dump();
  EXPECT_EQ(sim.clipboard->read_text().value(), std::optional<std::string>("copied"));
  run_until([&] { auto ops = shell.window("popup").operations(); return !ops.empty() && ops.back() == "hide"; });
  EXPECT_EQ(shell.window("popup").operations().back(), "hide");
}

TEST_F(PopupFlowTest, ApplyPastesIntoTheTargetAndPutsTheClipboardBack) {
  open(kChat, "general | Acme - Slack", "/usr/bin/slack", "お疲れ様です", "お疲れ様です");
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  ASSERT_FALSE(wait_popup_open().is_null());
  EXPECT_TRUE(call("popup_apply", {{"text", "Chào anh"}})["ok"]);
  run_until([&] { return sim.desktop->window(kChat)->content == "Chào anh"; });
  EXPECT_EQ(sim.desktop->window(kChat)->content, "Chào anh");
  run_until([&] { return sim.clipboard->read_text().value() == std::optional<std::string>("user's own"); });
  EXPECT_EQ(sim.clipboard->read_text().value(), std::optional<std::string>("user's own"));
  auto ops = shell.window("popup").operations();
  EXPECT_EQ(ops.back(), "hide");
  EXPECT_TRUE(sim.notices->shown().empty()) << "a paste made needs no notice";
}

// Enter held on the answer: the popup keeps the keyboard, and the key's repeats, until the key is
// let go; only then does it hide and the paste follow, so no repeat reaches the chat first. A key held
// past the bound lets the popup go all the same; a popup that has not got the keyboard hides at once.
TEST_F(PopupFlowTest, AKeyHeldInThePopupKeepsItUntilLetGoBeforeTheHideAndThePaste) {
  constexpr platform::KeyCode kReturn = 0x0D;
  open(kChat, "general | Acme - Slack", "/usr/bin/slack", "お疲れ様です", "お疲れ様です");
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  ASSERT_FALSE(wait_popup_open().is_null());
  auto& popup = shell.window("popup");
  popup.desktop_does({shell::WindowEventKind::focus_changed, {}, {}, true});
  sim.input->press(kReturn);
  EXPECT_TRUE(call("popup_apply", {{"text", "Chào anh"}})["ok"]);
  EXPECT_TRUE(call("popup_hide")["ok"]);
  ASSERT_TRUE(run_until([&] { return logged("the popup hides once the key held in it is let go") == 2; }));
  const clock::Instant held_from = clock->monotonic();
  run_until([&] { return clock->monotonic() - held_from >= 2s; });
  EXPECT_TRUE(popup.state().visible);
  EXPECT_EQ(sim.desktop->window(kChat)->content, "お疲れ様です");
  sim.input->release(kReturn);
  ASSERT_TRUE(run_until([&] { return sim.desktop->window(kChat)->content == "Chào anh"; }));
  EXPECT_FALSE(popup.state().visible) << "hidden before the paste";
  // The page's own close waited too, and hides the popup as well.
  EXPECT_TRUE(run_until([&] {
    const auto ops = popup.operations();
    return std::count(ops.begin(), ops.end(), "hide") == 2;
  }));

  // Held past the bound.
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  ASSERT_TRUE(run_until([&] { return popup_opens().size() == 2 && popup.state().visible; }));
  sim.input->press(kReturn);
  const clock::Instant pressed = clock->monotonic();
  EXPECT_TRUE(call("popup_hide")["ok"]);
  ASSERT_TRUE(run_until([&] { return !popup.state().visible; }));
  EXPECT_GE(clock->monotonic() - pressed, kHeldKeyHideWait);
  EXPECT_TRUE(logs.contains("warning tolvenmarch_lib::popup: a key is still held after 30000 ms; the popup hides"));

  // Without the keyboard the popup goes at once, whatever is held.
  ASSERT_TRUE(show_popup_at(shell.app(), state(), sim.desktop.get(), PopupRequest{}, std::nullopt, ShowOrigin{}));
  popup.desktop_does({shell::WindowEventKind::focus_changed, {}, {}, false});
  const std::size_t waits = logged("the popup hides once the key held in it is let go");
  EXPECT_TRUE(call("popup_hide")["ok"]);
  EXPECT_FALSE(popup.state().visible);
  EXPECT_EQ(logged("the popup hides once the key held in it is let go"), waits);
  sim.input->release(kReturn);
}

TEST_F(PopupFlowTest, ApplyWithoutATargetLeavesTheTextOnTheClipboard) {
  open(kChat, "general | Acme - Slack", "/usr/bin/slack", "before", "");
  EXPECT_TRUE(call("popup_apply", {{"text", "Chào anh"}, {"keep", nullptr}})["ok"]);
  // The job logs, then shows its notice: both are waited for.
  ASSERT_TRUE(run_until([&] {
    return logs.contains("info tolvenmarch_lib::popup: the popup's window has gone; the text is left on the clipboard") &&
           !sim.notices->shown().empty();
  }));
  EXPECT_EQ(sim.clipboard->read_text().value(), std::optional<std::string>("Chào anh"));
  EXPECT_EQ(sim.desktop->window(kChat)->content, "before");
  // The user is told where the text is, in the program's language (Vietnamese without a setting).
  using Shown = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(sim.notices->shown(), (Shown{{"Chưa dán được", "Văn bản đã có trong clipboard, hãy dán bằng Ctrl+V."}}));
}

// No key goes to another window; a notice in the program's language tells the user that the text
// waits on the clipboard. A notice the desktop cannot show is only logged.
TEST_F(PopupFlowTest, ApplyWhenTheTargetCannotComeToTheFrontLeavesTheTextOnTheClipboard) {
  test::TempDir dir;
  std::shared_ptr<settings::SettingsStore> store =
      settings::SettingsStore::load(dir.path() / "settings.json", {.profile = settings::Profile::linux});
  ASSERT_TRUE(store->set(settings::Json{{"language", "ja"}}));
  shell.app().states().manage(store);
  open(kChat, "general | Acme - Slack", "/usr/bin/slack", "お疲れ様です", "お疲れ様です");
  start_hotkey_popup(shell.app(), HotkeyAction::auto_, std::nullopt);
  ASSERT_FALSE(wait_popup_open().is_null());
  open(kOther, "notes", "/usr/bin/gedit", "mine", "");
  sim.desktop->refuse_front(true);
  EXPECT_TRUE(call("popup_apply", {{"text", "Chào anh"}, {"keep", false}})["ok"]);
  const char* logged = "warning tolvenmarch_lib::popup: could not paste: clipboard: the target window is not in front";
  ASSERT_TRUE(run_until([&] { return logs.contains(logged) && !sim.notices->shown().empty(); }));
  EXPECT_EQ(sim.clipboard->read_text().value(), std::optional<std::string>("Chào anh"));
  EXPECT_EQ(sim.desktop->window(kOther)->content, "mine");
  EXPECT_EQ(sim.desktop->window(kChat)->content, "お疲れ様です");
  const auto sent = sim.input->shortcuts();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), platform::key::kV), 0) << "no Ctrl+V went to the window in front";
  using Shown = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(sim.notices->shown(),
            (Shown{{"貼り付けできませんでした", "テキストはクリップボードにあります。Ctrl+V で貼り付けてください。"}}));

  sim.notices->fail_with("no notification service");
  EXPECT_TRUE(call("popup_apply", {{"text", "Chào anh"}, {"keep", true}})["ok"]);
  ASSERT_TRUE(run_until([&] {
    return logs.contains("warning tolvenmarch_lib::platform::win::notice: could not show a notification: no notification service");
  }));
  EXPECT_EQ(sim.clipboard->read_text().value(), std::optional<std::string>("Chào anh"));
  EXPECT_EQ(sim.notices->shown().size(), 1u);
}

TEST_F(PopupFlowTest, GeometryFlagsFollowUserMovesAndResets) {
  EXPECT_EQ(call("popup_geometry")["value"], (Json{{"customized", false}, {"userHeight", false}}));
  EXPECT_TRUE(call("popup_user_change")["ok"]);
  shell.window("popup").desktop_does({shell::WindowEventKind::moved, {10, 20}, {}, false});
  EXPECT_EQ(call("popup_geometry")["value"], (Json{{"customized", true}, {"userHeight", false}}));
  shell.window("popup").desktop_does({shell::WindowEventKind::resized, {}, {500, 300}, false});
  EXPECT_EQ(call("popup_geometry")["value"], (Json{{"customized", true}, {"userHeight", true}}));
  EXPECT_TRUE(call("popup_reset_geometry")["ok"]);
  EXPECT_EQ(call("popup_geometry")["value"], (Json{{"customized", false}, {"userHeight", false}}));
}

TEST_F(PopupFlowTest, FitClampsThePageHeight) {
  sim.desktop->set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}});
  PopupRequest r;
  r.direction = PopupDirection::ja_vi;
  ASSERT_TRUE(show_popup_at(shell.app(), state(), sim.desktop.get(), r, platform::Span{400, 100, 120}));
  shell.loop().pump();
  shell.window("popup").clear();
  EXPECT_TRUE(call("popup_fit", {{"height", 50}})["ok"]);
  EXPECT_TRUE(call("popup_fit", {{"height", 2000}})["ok"]);
  auto ops = shell.window("popup").operations();
  EXPECT_NE(std::find(ops.begin(), ops.end(), "resize 500x120"), ops.end());
  EXPECT_NE(std::find(ops.begin(), ops.end(), "resize 500x600"), ops.end());
  // Copy leaves the text on the clipboard and hides.
  EXPECT_TRUE(call("popup_copy", {{"text", "copied"}})["ok"]);
  EXPECT_EQ(sim.clipboard->read_text().value(), std::optional<std::string>("copied"));
}

}  // namespace
}  // namespace tolvenmarch::popup
