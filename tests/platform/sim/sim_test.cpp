// The simulated desktop behaves as the features expect of a real one.
#include "platform/sim/platform.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tolvenmarch::platform::sim {
namespace {

using Keys = std::vector<KeyEvent>;

// Builds a full chord of four events. The bool in a KeyEvent is true for a release, so the order
// is Ctrl down, key down, key up, Ctrl up, and no key stays held when all four arrive.
Keys ctrl(KeyCode code) {
  return {{key::kControl, false}, {code, false}, {code, true}, {key::kControl, true}};
}

// GoogleTest builds a new fixture for each test, so windows, clipboard contents, held keys and
// injected failures do not carry over from one test to another.
class SimDesktop : public ::testing::Test {
 protected:
  SimPlatform sim = make();
  // The opened window also comes to the front, which is why keys sent afterwards reach it. Tests
  // look it up again by its fixed id 7.
  void open_chat(std::string content, std::string selection) {
    sim.desktop->open({.id = 7, .pid = 70, .title = "General | Team", .exe = "/opt/teams/teams",
                       .content = std::move(content), .selection = std::move(selection)});
  }
};

TEST_F(SimDesktop, SaveAndRestoreKeepByteFormatsAndLoseHandleAndEmptyOnes) {
  // Of these six entries only 0, 1 and 5 come back. The kBitmap and 0x300 entries are dropped
  // although they hold bytes here, and 0xC123 is dropped because it is empty.
  const std::vector<ClipboardItem> before{{format::kUnicodeText, unicode_text_bytes("mine")},
                                          {format::kDib, "DIBDATA"},
                                          {format::kBitmap, "HBITMAP"},
                                          {0x300, "GDI"},
                                          {0xC123, ""},
                                          {0xC124, "custom"}};
  sim.clipboard->set_items(before);
  auto saved = sim.clipboard->save();
  ASSERT_TRUE(saved);
  // Overwriting the clipboard between save and restore proves that the final items come from the
  // saved copy and are not merely left over.
  ASSERT_TRUE(sim.clipboard->write_text("temporary", true));
  ASSERT_TRUE(sim.clipboard->restore(std::move(*saved)));
  EXPECT_EQ(sim.clipboard->items(), (std::vector<ClipboardItem>{before[0], before[1], before[5]}));
}

TEST_F(SimDesktop, BusyClipboardFailsEveryOperation) {
  sim.clipboard->set_busy(true);
  EXPECT_EQ(sim.clipboard->save().error(), "could not open the clipboard");
  // Even restoring an empty list has to open the clipboard first, so it fails like the others.
  EXPECT_EQ(sim.clipboard->restore({}).error(), "could not open the clipboard");
  EXPECT_EQ(sim.clipboard->write_text("x", false).error(), "could not open the clipboard");
  EXPECT_EQ(sim.clipboard->read_text().error(), "could not open the clipboard");
}

TEST_F(SimDesktop, HiddenTextIsPasteableButStaysOutOfHistory) {
  auto first = sim.clipboard->sequence_number();
  ASSERT_TRUE(sim.clipboard->write_text("visible", false));
  ASSERT_TRUE(sim.clipboard->write_text("secret answer", true));
  // Two writes must raise the number by at least two: starting from 5, for example, it has to
  // reach 7 or more. Hidden writes therefore count as changes too.
  EXPECT_GT(sim.clipboard->sequence_number(), first + 1);
  // The outer dereference takes the successful result and the inner one the optional text inside
  // it.
  EXPECT_EQ(**sim.clipboard->read_text(), "secret answer");
  EXPECT_EQ(sim.clipboard->history(), std::vector<std::string>{"visible"});
  auto items = sim.clipboard->items();
  // A hidden write leaves three items: the text, then two marker formats of four zero bytes each.
  // The order matters, as the markers are compared at positions 1 and 2.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1], (ClipboardItem{sim.clipboard->registered_format(kExcludeFromMonitors), std::string(4, '\0')}));
  EXPECT_EQ(items[2], (ClipboardItem{sim.clipboard->registered_format(kCanIncludeInHistory), std::string(4, '\0')}));

  sim.clipboard->set_items({{format::kDib, "image"}});
  // A clipboard without text is a successful read holding nothing, which keeps it distinct from
  // the error a busy clipboard gives.
  auto none = sim.clipboard->read_text();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
}

TEST_F(SimDesktop, CtrlCCopiesTheSelectionOfTheWindowInFront) {
  open_chat("hello こんにちは", "こんにちは");
  auto before = sim.clipboard->sequence_number();
  EXPECT_EQ(sim.input->send_keys(ctrl(key::kC)).delivered, 4u);
  // The changed number is the sign that a copy took place; comparing texts would miss a copy of
  // the same words.
  EXPECT_NE(sim.clipboard->sequence_number(), before);
  EXPECT_EQ(**sim.clipboard->read_text(), "こんにちは");
}

TEST_F(SimDesktop, NothingSelectedLeavesTheClipboardUntilCtrlASelectsAll) {
  open_chat("draft message", "");
  auto before = sim.clipboard->sequence_number();
  sim.input->send_keys(ctrl(key::kC));
  // With nothing selected, Ctrl+C writes nothing at all, so the unchanged number tells an empty
  // selection apart from a finished copy.
  EXPECT_EQ(sim.clipboard->sequence_number(), before);
  sim.input->send_keys(ctrl(key::kA));
  sim.input->send_keys(ctrl(key::kC));
  EXPECT_EQ(**sim.clipboard->read_text(), "draft message");
}

TEST_F(SimDesktop, CtrlVReplacesTheSelectionWithTheClipboardText) {
  open_chat("xin chào bạn", "chào");
  // The text is written as hidden, which shows that staying out of the history does not stop it
  // from being pasted.
  ASSERT_TRUE(sim.clipboard->write_text("hello", true));
  sim.input->send_keys(ctrl(key::kV));
  EXPECT_EQ(sim.desktop->window(7)->content, "xin hello bạn");
  // The paste uses up the selection, so a second one would have nothing left to replace.
  EXPECT_EQ(sim.desktop->window(7)->selection, "");

  // Opening window 8 puts it in front of window 7, so the next Ctrl+V goes there without any
  // change to the clipboard.
  sim.desktop->open({.id = 8, .title = "Notes", .content = "note: "});
  sim.input->send_keys(ctrl(key::kV));
  EXPECT_EQ(sim.desktop->window(8)->content, "note: hello") << "with nothing selected the text is added at the end";
}

TEST_F(SimDesktop, HeldAltSpoilsTheShortcutUnlessReleasedInTheSameBatch) {
  open_chat("text", "text");
  // This holds the key as a user would, apart from any batch sent by the program. The left key
  // also counts as the general Alt key, which the next line asks for.
  sim.input->press(key::kLeftAlt);
  EXPECT_TRUE(sim.input->key_down(key::kAlt));
  sim.input->send_keys(ctrl(key::kC));  // the application sees Ctrl+Alt+C
  EXPECT_TRUE(sim.input->shortcuts().empty());

  // The release has to come first in the batch: Alt is then already up when C goes down, and the
  // chord counts as plain Ctrl+C. With the four chord events this makes five.
  Keys released{{key::kLeftAlt, true}};
  for (auto k : ctrl(key::kC)) released.push_back(k);
  sim.input->send_keys(released);
  EXPECT_FALSE(sim.input->key_down(key::kAlt));
  EXPECT_EQ(sim.input->shortcuts(), std::vector<KeyCode>{key::kC});
  EXPECT_EQ(sim.input->batches().back(), released);
}

TEST_F(SimDesktop, PartialDeliveryIsReported) {
  // Only the first of the four events gets through. The result carries both the count and an error
  // text, and no shortcut is recorded because C never went down.
  sim.input->limit_delivery(1);
  auto delivery = sim.input->send_keys(ctrl(key::kC));
  EXPECT_EQ(delivery.delivered, 1u);
  EXPECT_FALSE(delivery.error.empty());
  EXPECT_TRUE(sim.input->key_down(key::kControl));  // only Ctrl went down
  EXPECT_TRUE(sim.input->shortcuts().empty());
}

TEST_F(SimDesktop, HooksDeliverKeysOnlyWhileTheKeyboardWatchIsOn) {
  std::vector<InputEvent> seen;
  MouseEvent click{MouseButton::left, true, {10, 20}, false};
  KeyboardEvent a{key::kA, true, false};
  EXPECT_FALSE(sim.hooks->push(click));  // not started
  ASSERT_TRUE(sim.hooks->start([&](const InputEvent& e) { seen.push_back(e); }));
  EXPECT_TRUE(sim.hooks->push(click));
  // The watch switch covers keyboard events only: the click just before got through while it was
  // still off. The return value of push says whether the event was delivered.
  EXPECT_FALSE(sim.hooks->push(a));
  ASSERT_TRUE(sim.hooks->set_keyboard(true));
  EXPECT_TRUE(sim.hooks->push(a));
  ASSERT_TRUE(sim.hooks->set_keyboard(false));
  EXPECT_FALSE(sim.hooks->push(a));
  // Of the five pushes above, two reached the callback: the click after the start and the key
  // pushed while the watch was on. They arrive in the order they were pushed.
  EXPECT_EQ(seen, (std::vector<InputEvent>{click, a}));

  EXPECT_FALSE(sim.hooks->cursor_is_ibeam());
  sim.hooks->set_ibeam(true);
  EXPECT_TRUE(sim.hooks->cursor_is_ibeam());

  // A second platform is needed because the hooks of the first have already started. An injected
  // failure stays in force until it is cleared with nullopt, after which the same hooks can start.
  SimPlatform other = make();
  other.hooks->fail_start("no X11 display");
  EXPECT_EQ(other.hooks->start([](const InputEvent&) {}).error(), "no X11 display");
  EXPECT_FALSE(other.hooks->started());
  other.hooks->fail_start(std::nullopt);
  other.hooks->fail_keyboard("no keyboard events");
  ASSERT_TRUE(other.hooks->start([](const InputEvent&) {}));
  // A refused keyboard watch is reported by set_keyboard, not by start, and leaves the watch off.
  EXPECT_EQ(other.hooks->set_keyboard(true).error(), "no keyboard events");
  EXPECT_FALSE(other.hooks->keyboard_on());
  EXPECT_TRUE(other.hooks->set_keyboard(false)) << "switching the watch off never fails";
}

TEST_F(SimDesktop, AppWindowsAreVisibleTitledApplicationWindowsFrontFirst) {
  sim.desktop->open({.id = 1, .title = "Slack"});
  sim.desktop->open({.id = 2, .title = "", .exe = "/usr/bin/x"});
  sim.desktop->open({.id = 3, .title = "Tool", .app_window = false});
  sim.desktop->open({.id = 4, .title = "Hidden", .visible = false});
  sim.desktop->open({.id = 5, .title = "Teams"});
  // Window 2 has no title, 3 is not an application window and 4 is not visible, so 5 and 1 remain.
  // The window opened last stands first.
  EXPECT_EQ(sim.desktop->app_windows(), (std::vector<WindowId>{5, 1}));
  EXPECT_TRUE(sim.desktop->bring_to_front(1));
  EXPECT_EQ(sim.desktop->foreground_window(), 1u);
  EXPECT_EQ(sim.desktop->app_windows(), (std::vector<WindowId>{1, 5}));
  sim.desktop->refuse_front(true);
  // Window 5 exists but is refused and 99 does not exist; neither attempt may disturb the window
  // already in front.
  EXPECT_FALSE(sim.desktop->bring_to_front(5));
  EXPECT_FALSE(sim.desktop->bring_to_front(99));
  EXPECT_EQ(sim.desktop->foreground_window(), 1u);
}

TEST_F(SimDesktop, CloseByTitleTakesOnlyVisibleExactMatches) {
  sim.desktop->open({.id = 1, .pid = 10, .title = "Sign in", .exe = "/usr/bin/browser", .description = "Browser"});
  sim.desktop->open({.id = 2, .title = "Sign in", .visible = false});
  sim.desktop->open({.id = 3, .title = "Sign in - Browser"});
  EXPECT_EQ(sim.desktop->window_title(1), "Sign in");
  EXPECT_EQ(sim.desktop->window_pid(1), 10u);
  EXPECT_EQ(sim.desktop->process_image_path(1), "/usr/bin/browser");
  EXPECT_EQ(sim.desktop->program_description(1), "Browser");
  // Window 1 alone meets both conditions: 2 has the same title but is hidden, and 3 merely begins
  // with it.
  sim.desktop->close_windows_titled("Sign in");
  EXPECT_FALSE(sim.desktop->window(1));
  EXPECT_TRUE(sim.desktop->window(2));
  EXPECT_TRUE(sim.desktop->window(3));

  // A window that has gone answers empty, never stale values.
  EXPECT_EQ(sim.desktop->window_title(1), "");
  EXPECT_EQ(sim.desktop->window_pid(1), std::nullopt);
  EXPECT_EQ(sim.desktop->process_image_path(1), std::nullopt);
  EXPECT_EQ(sim.desktop->program_description(1), std::nullopt);
}

TEST_F(SimDesktop, OpenerRecordsWhatItHandsOnAndFailsWhenTold) {
  Opener& opener = *sim.opener;
  EXPECT_FALSE(opener.has_url_handler("msteams"));
  EXPECT_EQ(opener.default_browser(), std::nullopt);
  opener.add_url_handler("msteams");
  opener.set_default_browser("/usr/bin/firefox");
  EXPECT_TRUE(opener.has_url_handler("msteams"));
  EXPECT_FALSE(opener.has_url_handler("slack"));
  EXPECT_EQ(opener.default_browser(), "/usr/bin/firefox");

  ASSERT_TRUE(opener.open("https://example.com/a b"));
  ASSERT_TRUE(opener.launch("/usr/bin/teams", {"--url", "a b"}));
  ASSERT_TRUE(opener.start_in_terminal("Listener", "/usr/bin/tolvenmarch-listener"));
  // These failures apply to the calls that follow. The one set for launches also covers
  // start_in_terminal, while open has its own.
  opener.fail_opens("no handler");
  opener.fail_launches("Permission denied");
  EXPECT_EQ(opener.open("https://example.com/").error(), "no handler");
  EXPECT_EQ(opener.launch("/usr/bin/teams", {}).error(), "Permission denied");
  EXPECT_EQ(opener.start_in_terminal("Listener", "/usr/bin/x").error(), "Permission denied");

  // Each list holds a single entry, since the failed calls are not recorded. The argument "a b"
  // stays one string and is not split at the space.
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://example.com/a b"});
  EXPECT_EQ(opener.launched(), (std::vector<Launch>{{"/usr/bin/teams", {"--url", "a b"}}}));
  // A terminal start is recorded as a Launch with the program first and the title as its argument,
  // the reverse of the order in the call.
  EXPECT_EQ(opener.terminals(), (std::vector<Launch>{{"/usr/bin/tolvenmarch-listener", {"Listener"}}}));
}

TEST_F(SimDesktop, SecretsAreStoredByTargetAndReadStrictly) {
  Secrets& secrets = *sim.secrets;
  EXPECT_EQ(secrets.read("device-id"), std::nullopt);
  ASSERT_TRUE(secrets.write("device-id", "Mã 日本 🔑"));
  EXPECT_EQ(secrets.read("device-id"), "Mã 日本 🔑");
  // Reading and writing take the bare name, while entries and put_raw work with the full target
  // including its prefix.
  EXPECT_EQ(secrets.entries().count("Tolvenmarch/device-id"), 1u);
  ASSERT_TRUE(secrets.write("soniox-api-key", ""));
  EXPECT_EQ(secrets.read("soniox-api-key"), std::nullopt);  // empty reads as not set
  // Planting the bytes directly tests the reading side: they are not valid UTF-8, so the stored
  // entry reads as not set.
  secrets.put_raw("Tolvenmarch/openai-api-key", "\xff\xfe");
  EXPECT_EQ(secrets.read("openai-api-key"), std::nullopt);
  EXPECT_TRUE(secrets.remove("device-id"));
  // Removing a secret that is already gone still succeeds, so callers need not check for it first.
  EXPECT_TRUE(secrets.remove("device-id"));
  EXPECT_EQ(secrets.read("device-id"), std::nullopt);

  secrets.fail_writes("Access is denied.");
  EXPECT_EQ(secrets.write("cloud-api-key", "t").error(), "Access is denied.");
  EXPECT_EQ(secrets.entries().count("Tolvenmarch/cloud-api-key"), 0u);
  EXPECT_FALSE(secrets.write("x", "y"));
  secrets.fail_writes(std::nullopt);
  ASSERT_TRUE(secrets.write("cloud-api-key", "t"));
  // read returns an optional without an error, so a failed read looks the same to the caller as a
  // secret that was never set.
  secrets.fail_reads(true);
  EXPECT_EQ(secrets.read("cloud-api-key"), std::nullopt);
}

TEST_F(SimDesktop, StartupTaskTurnedOffByTheUserStaysOff) {
  struct Case {
    TaskState start;
    bool on;
    TaskState after;
  };
  // Only on and off follow a request. A state set by the user or by policy comes back unchanged,
  // whether it was asked to turn on or, for the user's, off.
  const Case cases[] = {
      {TaskState::off, true, TaskState::on},
      {TaskState::off_by_user, true, TaskState::off_by_user},
      {TaskState::off_by_policy, true, TaskState::off_by_policy},
      {TaskState::on, false, TaskState::off},
      {TaskState::off_by_user, false, TaskState::off_by_user},
  };
  for (const auto& c : cases) {
    // A new package for each case keeps its request list down to the one request checked below.
    Package package;
    package.set({.packaged = true, .state = c.start});
    // A request that changes nothing is still a success, so callers must look at the returned
    // state to learn whether the task is on. The request is recorded either way.
    auto after = package.startup_task_set(c.on);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, c.after) << to_string(c.start);
    EXPECT_EQ(package.requests(), std::vector<bool>{c.on});
  }
  Package plain;
  // Not being packaged outweighs the launch flag, so launched_by_startup_task answers false even
  // though the flag is set.
  plain.set({.packaged = false, .launched_by_task = true});
  EXPECT_FALSE(plain.launched_by_startup_task());
  EXPECT_FALSE(plain.cache_folder());
}

TEST_F(SimDesktop, HeldAccessibilityQuestionsWaitForRelease) {
  sim.accessibility->set_focused({.editable = Editable::yes, .selection = "abc", .span = Span{1, 2, 3}});
  sim.accessibility->hold();
  // The question blocks while held, so it needs a thread of its own. Without the async policy the
  // call might be deferred, and wait_for would then report deferred, not a timeout.
  auto answer = std::async(std::launch::async, [&] { return sim.accessibility->focused_selection_span(); });
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  // The release must come before get, which would otherwise wait forever for the held answer.
  sim.accessibility->release();
  EXPECT_EQ(answer.get(), (Span{1, 2, 3}));
  // The same span is given again, but a focus that is not editable yields none. The selected text
  // is still reported, so the two answers are independent.
  sim.accessibility->set_focused({.editable = Editable::no, .selection = "abc", .span = Span{1, 2, 3}});
  EXPECT_EQ(sim.accessibility->focused_selection_span(), std::nullopt);
  EXPECT_TRUE(sim.accessibility->text_selected_at({0, 0}));
}

}  // namespace
}  // namespace tolvenmarch::platform::sim
