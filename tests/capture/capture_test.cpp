// Capture and paste back on the simulated desktop, in virtual time: the windows copy, copy late,
// copy nothing or hold the clipboard; the user's clipboard must come back on every road.
#include "capture/capture.h"
#include "capture/clipboard_at_end.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/sim/platform.h"
#include "util/log.h"

namespace tolvenmarch::capture {
namespace {

using platform::ClipboardItem;
using platform::KeyCode;
using platform::KeyEvent;
using platform::unicode_text_bytes;
namespace key = platform::key;
namespace format = platform::format;
using namespace std::chrono_literals;

constexpr platform::WindowId kChat = 7;
constexpr platform::WindowId kOther = 9;

std::vector<KeyEvent> ctrl(KeyCode code) { return {{key::kControl, false}, {code, false}, {code, true}, {key::kControl, true}}; }

std::future<Editable> answered(Editable value) {
  std::promise<Editable> promise;
  promise.set_value(value);
  return promise.get_future();
}

// A clipboard whose restore or text write fails a number of times before it works again.
class FailingClipboard final : public platform::Clipboard {
 public:
  explicit FailingClipboard(platform::Clipboard& inner) : inner_(inner) {}
  int restore_failures = 0;
  int write_failures = 0;
  int restores = 0;

  std::uint64_t sequence_number() override { return inner_.sequence_number(); }
  Result<platform::SavedClipboard> save() override { return inner_.save(); }
  Result<void> restore(platform::SavedClipboard saved) override {
    ++restores;
    if (restore_failures-- > 0) return fail(std::string(platform::kClipboardBusy));
    return inner_.restore(std::move(saved));
  }
  Result<void> write_text(std::string_view text, bool hidden) override {
    if (write_failures-- > 0) return fail("the write failed");
    return inner_.write_text(text, hidden);
  }
  Result<std::optional<std::string>> read_text() override { return inner_.read_text(); }
  Result<std::optional<std::string>> read_primary_text() override { return inner_.read_primary_text(); }
  void count_reads_by(platform::WindowId reader) override { inner_.count_reads_by(reader); }
  bool wait_until_read(std::chrono::milliseconds limit) override { return inner_.wait_until_read(limit); }
  bool holds_last_write() override { return inner_.holds_last_write(); }
  // What the clipboard held when it was handed to the clipboard manager.
  std::optional<platform::SavedClipboard> handed;
  bool hand_to_manager() override {
    auto held = inner_.save();
    handed = held ? *held : platform::SavedClipboard{};
    return true;
  }

 private:
  platform::Clipboard& inner_;
};

class CaptureTest : public ::testing::Test {
 public:
  std::shared_ptr<clock::VirtualClock> clock = std::make_shared<clock::VirtualClock>();
  platform::sim::SimPlatform sim = platform::sim::make(clock);
  FailingClipboard failing{*sim.clipboard};
  Devices devices{failing, *sim.input, *sim.desktop, *clock};
  log::Capture logs;
  const std::vector<ClipboardItem> users{{format::kUnicodeText, unicode_text_bytes("user's own")},
                                         {format::kDib, "user's image"},
                                         {0xC010, "rich text"}};

  void SetUp() override { sim.clipboard->set_items(users); }

  void open(platform::sim::Window window) {
    if (window.id == platform::kNoWindow) window.id = kChat;
    if (window.title.empty()) window.title = "General | Team";
    if (!window.exe) window.exe = "/usr/bin/teams-for-linux";
    sim.desktop->open(std::move(window));
  }

  // Runs `job` on another thread while this one moves virtual time on to each wake-up of the job
  // (firing the windows' timers on the way). Also notes the virtual time the job took.
  template <class Job>
  auto in_time(Job job) {
    auto start = clock->monotonic();
    auto done = std::async(std::launch::async, std::move(job));
    while (done.wait_for(0s) != std::future_status::ready) {
      if (auto next = clock->wait_for_next_wake(2ms)) clock->advance(*next);
    }
    took = clock->monotonic() - start;
    return done.get();
  }

  CaptureOutcome capture(Editable editable = false, bool target_given = false, platform::WindowId target = kChat) {
    return in_time([&] { return capture_selection(devices, {target, target_given, answered(editable)}); });
  }

  Result<void, CaptureError> paste(std::string_view text, bool keep, platform::WindowId target = kChat) {
    return in_time([&] { return paste_text(devices, turns, target, text, keep); });
  }

  std::vector<KeyCode> shortcuts() const { return sim.input->shortcuts(); }

  clock::Duration took{};
  ClipboardTurns turns;
};

std::string text_of(const CaptureOutcome& outcome) {
  if (!outcome.result) return "error: " + outcome.result.error().text();
  if (std::holds_alternative<NothingSelected>(*outcome.result)) return "nothing selected";
  return std::get<std::string>(*outcome.result);
}

TEST_F(CaptureTest, CopiesTheSelectionUntrimmedAndPutsTheClipboardBack) {
  sim.clipboard->set_items({users[0], users[1], {format::kBitmap, "handle"}, users[2]});
  open({.content = "Xin chào, 今日は", .selection = " 今日は\n"});
  auto outcome = capture();
  EXPECT_EQ(text_of(outcome), " 今日は\n");
  EXPECT_EQ(outcome.editable, false);
  EXPECT_EQ(shortcuts(), std::vector<KeyCode>{key::kC});
  EXPECT_EQ(sim.input->batches(), std::vector<std::vector<KeyEvent>>{ctrl(key::kC)});
  // The handle format is lost; every byte format comes back in order.
  EXPECT_EQ(sim.clipboard->items(), users);
  bool logged = false;
  for (const auto& line : logs.lines()) {
    logged |= line.starts_with("info tolvenmarch_lib::capture: clipboard changed ") && line.find("text: 5 chars") != std::string::npos;
  }
  EXPECT_TRUE(logged) << testing::PrintToString(logs.lines());
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("今日は"), std::string::npos) << line;
}

TEST_F(CaptureTest, BusyClipboardFailsBeforeAnyKeyIsSent) {
  open({.content = "hello", .selection = "hello"});
  sim.clipboard->set_busy(true);
  auto outcome = capture();
  EXPECT_EQ(text_of(outcome), "error: clipboard: could not open the clipboard");
  EXPECT_TRUE(sim.input->batches().empty());
}

// The roads on which nothing usable is copied: each ends in nothing selected, with the user's
// clipboard back, after the second attempt the road calls for.
TEST_F(CaptureTest, NothingUsableCopiedGivesNothingSelectedAndTheClipboardBack) {
  using platform::sim::Copies;
  struct Case {
    const char* name;
    Copies copies;
    std::string selection;
  };
  const Case cases[] = {
      {"empty selection", Copies::selection, ""},
      {"copies nothing", Copies::nothing, "text"},
      {"image only", Copies::image, "text"},
      {"white space only", Copies::white_space, "text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.clipboard->set_items(users);
    auto before = shortcuts().size();
    open({.content = "some text", .selection = c.selection, .copies = c.copies});
    auto outcome = capture(false);
    EXPECT_EQ(text_of(outcome), "nothing selected");
    EXPECT_EQ(sim.clipboard->items(), users);
    EXPECT_EQ(shortcuts().size() - before, 2u);  // Ctrl+C twice, no Ctrl+A
    EXPECT_EQ(shortcuts().back(), key::kC);
  }
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::capture: nothing copied, trying Ctrl+C again"));
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::capture: clipboard did not change within 450ms after Ctrl+C"));
}

TEST_F(CaptureTest, HotkeyInAnEditableBoxWithNothingSelectedTakesTheWholeText) {
  std::vector<clock::Instant> sent;
  open({.content = "chào bạn", .selection = ""});
  sim.input->on_shortcut([this, &sent](KeyCode code) {
    sent.push_back(clock->monotonic());
    if (code == key::kA) sim.desktop->select_all_in_front();
    if (code == key::kC) {
      if (auto copy = sim.desktop->copy_in_front()) sim.clipboard->set_items(copy->items);
    }
  });
  auto outcome = capture(true, false);
  EXPECT_EQ(text_of(outcome), "chào bạn");
  EXPECT_EQ(shortcuts(), (std::vector<KeyCode>{key::kC, key::kA, key::kC}));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_GE(sent[1] - sent[0], kFastChangeWait);
  EXPECT_LT(sent[1] - sent[0], kFastChangeWait + 20ms);
  EXPECT_GE(sent[2] - sent[1], kSelectAllPause);
  EXPECT_EQ(sim.clipboard->items(), users);
}

TEST_F(CaptureTest, QuickActionInAnEditableBoxSendsNoSelectAll) {
  open({.content = "chào bạn", .selection = ""});
  auto outcome = capture(true, true);
  EXPECT_EQ(text_of(outcome), "nothing selected");
  EXPECT_EQ(shortcuts(), (std::vector<KeyCode>{key::kC, key::kC}));
  EXPECT_EQ(sim.desktop->window(kChat)->selection, "");
}

TEST_F(CaptureTest, LateCopyAndHeldClipboardAreWaitedFor) {
  struct Case {
    int after_ms;
    int hold_ms;
  };
  for (auto c : {Case{300, 0}, Case{0, 200}, Case{100, 150}}) {
    SCOPED_TRACE(testing::Message() << c.after_ms << " ms late, held " << c.hold_ms << " ms");
    auto before = shortcuts().size();
    open({.content = "late text", .selection = "late text", .copy_after_ms = c.after_ms, .copy_hold_ms = c.hold_ms});
    EXPECT_EQ(text_of(capture(false)), "late text");
    EXPECT_EQ(shortcuts().size() - before, 1u);
    // The held clipboard is free again before the restore is tried for the last time.
    EXPECT_EQ(sim.clipboard->items(), users);
  }
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::capture: clipboard held by another app"));
}

TEST_F(CaptureTest, HeldModifiersAreWaitedForThenReleasedInTheSameDelivery) {
  open({.content = "abc", .selection = "abc"});
  sim.input->press(key::kLeftAlt);
  sim.input->press(key::kRightShift);
  auto outcome = capture(false);
  EXPECT_EQ(text_of(outcome), "abc");
  EXPECT_GE(took, kModifierWait);
  std::vector<KeyEvent> expected{{key::kAlt, true}, {key::kLeftAlt, true}, {key::kShift, true}, {key::kRightShift, true}};
  for (const auto& e : ctrl(key::kC)) expected.push_back(e);
  ASSERT_FALSE(sim.input->batches().empty());
  EXPECT_EQ(sim.input->batches().front(), expected);
}

TEST_F(CaptureTest, TargetNotInFrontOrATerminalGetsNoKeysAndTheClipboardStays) {
  open({.content = "secret", .selection = "secret"});
  open({.id = kOther, .title = "other", .content = "x", .selection = "x"});
  EXPECT_EQ(text_of(capture(false, true, kChat)), "nothing selected");
  EXPECT_TRUE(sim.input->batches().empty());
  EXPECT_EQ(sim.clipboard->items(), users);
  // No target at all: whatever is in front by now (the program's own popup, say) is not copied from.
  for (bool given : {false, true}) {
    EXPECT_EQ(text_of(capture(true, given, platform::kNoWindow)), "nothing selected");
    EXPECT_TRUE(sim.input->batches().empty());
    EXPECT_EQ(sim.clipboard->items(), users);
  }
  EXPECT_TRUE(logs.contains("warning tolvenmarch_lib::capture: shortcut not sent: the target window is no longer in front"));

  open({.id = 11, .title = "bash", .exe = "/usr/bin/xterm", .content = "ls", .selection = "ls"});
  EXPECT_TRUE(paste("rm -rf ~", false, 11).error().message == kTargetNotInFront);
  EXPECT_TRUE(sim.input->batches().empty());
  EXPECT_TRUE(logs.contains("warning tolvenmarch_lib::capture: shortcut not sent: the target window is a terminal"));
  EXPECT_EQ(sim.desktop->window(11)->content, "ls");
}

// A terminal's selection is its primary selection: no key goes there (Ctrl+C would interrupt the
// running program) and the clipboard is not even saved; no selection is nothing selected.
TEST_F(CaptureTest, ATerminalsSelectionIsReadFromThePrimarySelectionWithoutAnyKey) {
  open({.id = 11, .title = "bash", .exe = "/usr/bin/xterm", .content = "ls -la", .selection = "ls -la"});
  sim.clipboard->set_primary("drwxr-xr-x 2 root\n");
  auto outcome = capture(true, false, 11);
  EXPECT_EQ(text_of(outcome), "drwxr-xr-x 2 root\n");
  EXPECT_EQ(outcome.editable, std::optional<bool>(true));
  EXPECT_TRUE(sim.input->batches().empty());
  EXPECT_EQ(failing.restores, 0);
  EXPECT_EQ(sim.clipboard->items(), users);

  for (std::optional<std::string> none : {std::optional<std::string>(), std::optional<std::string>(" \n")}) {
    sim.clipboard->set_primary(none);
    EXPECT_EQ(text_of(capture(false, true, 11)), "nothing selected");
  }
  sim.clipboard->set_busy(true);
  EXPECT_EQ(text_of(capture(false, false, 11)), "error: clipboard: could not open the clipboard");
  sim.clipboard->set_busy(false);
  EXPECT_TRUE(sim.input->batches().empty());
}

TEST_F(CaptureTest, TerminalProgramsAreKnownByTheirProgramName) {
  const std::pair<const char*, bool> cases[] = {{"/usr/bin/xterm", true},
                                                {"/usr/libexec/gnome-terminal-server", true},
                                                {"/opt/WindowsTerminal.exe", true},
                                                {"/usr/bin/konsole", true},
                                                {"/usr/bin/gedit", false},
                                                {"/usr/bin/stterm-like", false}};
  for (auto [exe, terminal] : cases) {
    open({.id = 20, .exe = exe});
    EXPECT_EQ(is_terminal_window(*sim.desktop, 20), terminal) << exe;
  }
  sim.desktop->open({.id = 21, .title = "x"});
  EXPECT_FALSE(is_terminal_window(*sim.desktop, 21));
  // A program that cannot be read is known by the names its window gives.
  const std::pair<std::vector<std::string>, bool> classes[] = {{{"xterm", "XTerm"}, true},
                                                               {{"main", "Alacritty"}, true},
                                                               {{"gedit", "Gedit"}, false},
                                                               {{}, false}};
  for (const auto& [names, terminal] : classes) {
    sim.desktop->open({.id = 22, .title = "remote", .class_names = names});
    EXPECT_EQ(is_terminal_window(*sim.desktop, 22), terminal) << (names.empty() ? "" : names.back());
  }
}

TEST_F(CaptureTest, FailedRestoreIsRetriedForAboutASecond) {
  open({.content = "abc", .selection = "abc"});
  failing.restore_failures = 3;
  EXPECT_EQ(text_of(capture(false)), "abc");
  EXPECT_EQ(failing.restores, 4);
  EXPECT_EQ(sim.clipboard->items(), users);
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::capture: clipboard restored after 4 tries"));

  failing.restores = 0;
  failing.restore_failures = 1000;
  EXPECT_EQ(text_of(capture(false)), "error: clipboard: could not open the clipboard");
  EXPECT_GE(failing.restores, 15);
  EXPECT_LE(failing.restores, 22);
  EXPECT_TRUE(logs.contains("warning tolvenmarch_lib::capture: could not restore the clipboard after " +
                            std::to_string(failing.restores) + " tries: could not open the clipboard"));
}

TEST_F(CaptureTest, EditableAnswerIsWaitedForAtMostASecond) {
  open({.content = "chào", .selection = ""});
  std::promise<Editable> never;  // kept alive, never answered
  auto outcome = in_time([&] { return capture_selection(devices, {kChat, false, never.get_future()}); });
  EXPECT_EQ(outcome.editable, std::nullopt);
  EXPECT_GE(took, kEditableWait);
  EXPECT_EQ(shortcuts(), (std::vector<KeyCode>{key::kC, key::kC}));  // unknown: not the fast road

  auto dropped = std::promise<Editable>().get_future();  // the probe went away
  outcome = in_time([&] { return capture_selection(devices, {kChat, false, std::move(dropped)}); });
  EXPECT_EQ(outcome.editable, std::nullopt);
  EXPECT_LT(took, kEditableWait);
}

TEST_F(CaptureTest, OversizedFormatIsLeftOutButTheCaptureGoesOn) {
  sim.clipboard->set_items({users[0], {format::kDib, std::string(2000, 'x')}});
  sim.clipboard->limit_format_bytes(1000);
  open({.content = "abc", .selection = "abc"});
  EXPECT_EQ(text_of(capture(false)), "abc");
  EXPECT_EQ(sim.clipboard->items(), std::vector<ClipboardItem>{users[0]});
  EXPECT_TRUE(logs.contains(
      "warning tolvenmarch_lib::platform::sim::clipboard: clipboard format left out of the save: 2000 bytes is more than 1000"));
}

TEST_F(CaptureTest, PasteWithoutKeepPutsTheClipboardBackAndLeavesNoHistory) {
  open({.content = "Hello ", .selection = ""});
  ASSERT_TRUE(paste("こんにちは", false));
  EXPECT_EQ(sim.desktop->window(kChat)->content, "Hello こんにちは");
  EXPECT_EQ(sim.clipboard->items(), users);
  EXPECT_EQ(sim.clipboard->history(), std::vector<std::string>{"user's own"});
  EXPECT_GE(took, kPasteSettle);
  EXPECT_LT(took, kPasteSettle + 20ms);
}

TEST_F(CaptureTest, PasteWithKeepLeavesTheText) {
  open({.content = "", .selection = ""});
  ASSERT_TRUE(paste("reply", true));
  EXPECT_EQ(sim.desktop->window(kChat)->content, "reply");
  EXPECT_EQ(**sim.clipboard->read_text(), "reply");
  EXPECT_EQ(sim.clipboard->history(), (std::vector<std::string>{"user's own", "reply"}));
}

TEST_F(CaptureTest, PasteBringsTheTargetToTheFrontAndReleasesHeldAlt) {
  open({.content = "", .selection = ""});
  open({.id = kOther, .title = "popup"});
  sim.input->press(key::kLeftControl);
  sim.input->press(key::kLeftAlt);
  ASSERT_TRUE(paste("x", false));
  EXPECT_EQ(sim.desktop->foreground_window(), kChat);
  EXPECT_GE(took, kModifierWait + kPasteSettle);
  std::vector<KeyEvent> expected{{key::kAlt, true}, {key::kLeftAlt, true}};
  for (const auto& e : ctrl(key::kV)) expected.push_back(e);
  EXPECT_EQ(sim.input->batches(), std::vector<std::vector<KeyEvent>>{expected});
}

TEST_F(CaptureTest, PasteToAWindowNotInFrontSendsNothingAndKeepsTheText) {
  open({.content = "", .selection = ""});
  open({.id = kOther, .title = "other"});
  sim.desktop->refuse_front(true);
  for (bool keep : {false, true}) {
    auto pasted = paste("answer", keep);
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error().text(), "clipboard: the target window is not in front");
    EXPECT_TRUE(sim.input->batches().empty());
    EXPECT_EQ(**sim.clipboard->read_text(), "answer");
  }
  sim.desktop->refuse_front(false);
  EXPECT_FALSE(paste("answer", false, platform::kNoWindow));
  EXPECT_TRUE(sim.input->batches().empty());
}

// The restore waits for the target to fetch the text (at least the settle time; seconds for a slow
// application on a busy machine), so a late reader pastes the answer, not the user's old clipboard.
// Only a target that never reads gets the user's clipboard back after the limit.
TEST_F(CaptureTest, PasteRestoresOnlyOnceTheTargetHasReadOrAfterTheLimit) {
  struct Case {
    int paste_after_ms;
    std::string pasted;
    clock::Duration least;
    clock::Duration most;
  };
  const Case cases[] = {
      {0, "new", kPasteSettle, kPasteSettle + 20ms},
      {700, "new", 700ms, 730ms},
      {1500, "new", 1500ms, 1530ms},
      {4000, "new", 4000ms, 4030ms},
      {9900, "new", 9900ms, 9930ms},
      {20000, "user's own", kPasteReadLimit, kPasteReadLimit + 30ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paste_after_ms);
    sim.clipboard->set_items(users);
    open({.content = "", .selection = "", .paste_after_ms = c.paste_after_ms});
    ASSERT_TRUE(paste("new", false));
    EXPECT_GE(took, c.least);
    EXPECT_LE(took, c.most);
    EXPECT_EQ(sim.clipboard->items(), users);
    clock->advance(20s);  // a late reader reads whatever is there by then
    EXPECT_EQ(sim.desktop->window(kChat)->content, c.pasted);
  }
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::capture: the target did not fetch the pasted text within 10000ms"));
}

// A clipboard manager fetches every new clipboard at once (and some again a moment later): its fetch,
// or one whose application cannot be told, is not the target's paste, and the answer waits on for
// the target's own read. A fetch for another window of the target's application (its hidden
// clipboard window) is the target's.
TEST_F(CaptureTest, OnlyAFetchByTheTargetsApplicationEndsThePastesWait) {
  constexpr platform::WindowId kManager = 30, kTargetsHidden = 31, kUnknown = 32;
  sim.desktop->open({.id = kManager, .pid = 300, .title = "clipboard manager", .app_window = false});
  sim.desktop->open({.id = kTargetsHidden, .pid = 100, .title = "", .app_window = false});
  sim.desktop->open({.id = kUnknown, .pid = 0, .title = "remote", .app_window = false});
  struct Case {
    const char* what;
    int paste_after_ms;                      // the target's own read; 0: never
    std::vector<std::pair<int, platform::WindowId>> fetches;  // others' fetches: when, for which window
    std::string pasted;                       // what the target's read gets
    clock::Duration least, most;              // when the user's clipboard is back
  };
  const std::vector<std::pair<int, platform::WindowId>> manager = {{1, kManager}, {67, kManager}, {500, kManager}, {750, kManager}};
  const Case cases[] = {
      {"a manager's fetches, the target at 1.5 s", 1500, manager, "new", 1500ms, 1530ms},
      {"a manager's fetches, the target at 4 s", 4000, manager, "new", 4000ms, 4030ms},
      {"a manager's fetches, the target at once", 1, manager, "new", kPasteSettle, kPasteSettle + 20ms},
      {"unknown and unnamed fetches, the target at 2 s", 2000, {{5, kUnknown}, {10, platform::kNoWindow}}, "new", 2000ms, 2030ms},
      {"the target's hidden window at 1 s", 0, {{1000, kTargetsHidden}}, "user's own", 1000ms, 1030ms},
      {"a manager's fetches, the target never", 0, manager, "user's own", kPasteReadLimit, kPasteReadLimit + 30ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim.clipboard->set_items(users);
    open({.pid = 100, .content = "", .selection = "", .paste_after_ms = c.paste_after_ms == 0 ? 60000 : c.paste_after_ms});
    std::vector<clock::Timer> timers;
    std::vector<std::string> seen;
    std::mutex seen_mutex;
    for (const auto& fetch : c.fetches) {
      const platform::WindowId window = fetch.second;
      timers.push_back(clock->after(std::chrono::milliseconds(fetch.first), [&, window] {
        auto text = window == platform::kNoWindow ? sim.clipboard->read_text() : sim.clipboard->read_text_as(window);
        std::lock_guard lock(seen_mutex);
        seen.push_back(text && *text ? **text : "");
      }));
    }
    ASSERT_TRUE(paste("new", false));
    EXPECT_GE(took, c.least);
    EXPECT_LE(took, c.most);
    EXPECT_EQ(sim.clipboard->items(), users);
    clock->advance(70s);  // the target's read, when it comes late
    EXPECT_EQ(sim.desktop->window(kChat)->content, c.pasted);
    std::lock_guard lock(seen_mutex);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "new") << "the others fetched the answer while it waited";
  }
}

// Whatever the user (or another application) puts on the clipboard while the answer waits there for
// the target stays: the user's earlier clipboard is not put back over it.
TEST_F(CaptureTest, ACopyMadeWhileThePasteWaitsStays) {
  open({.content = "", .selection = "", .paste_after_ms = 3000});
  auto copy = clock->after(1s, [&] { sim.clipboard->set_text("copied meanwhile"); });
  ASSERT_TRUE(paste("new", false));
  EXPECT_GE(took, 1s);
  EXPECT_LE(took, 1s + 20ms);
  EXPECT_EQ(**sim.clipboard->read_text(), "copied meanwhile");
  EXPECT_TRUE(logs.contains(
      "info tolvenmarch_lib::capture: the clipboard was replaced while the pasted text waited there; it is left as it is"));
}

// A paste whose answer has waited 1 s for a target that reads after 8 s, then `ask` on a thread of its
// own, which asks for the clipboard. Time stands until the ask is seen (bounded, so that a paste that
// ended early fails the test rather than hanging it). The ask is seen only until the paste gives way: a
// paste that was awake between two looks gives way at once, and the asker then holds its turn.
// Answers whether the paste succeeded; `took` is the virtual time from its start.
template <class Ask>
bool paste_waits_then(CaptureTest& test, Ask ask) {
  test.open({.content = "", .selection = "", .paste_after_ms = 8000});
  auto pasting = std::async(std::launch::async, [&] {
    auto turn = test.turns.take();
    return paste_text(test.devices, test.turns, kChat, "new", false);
  });
  const auto start = test.clock->monotonic();
  while (test.clock->monotonic() - start < 1s) {
    auto next = test.clock->wait_for_next_wake(10s);
    if (!next) ADD_FAILURE() << "the paste did not sleep on the clock";
    if (!next) break;
    test.clock->advance(*next);
  }
  std::thread asking(ask);
  for (int i = 0; i < 10000 && !test.turns.asked_for() && pasting.wait_for(0s) != std::future_status::ready; ++i)
    std::this_thread::sleep_for(1ms);
  while (pasting.wait_for(0s) != std::future_status::ready) {
    if (auto next = test.clock->wait_for_next_wake(2ms)) test.clock->advance(*next);
  }
  asking.join();
  test.took = test.clock->monotonic() - start;
  return pasting.get().has_value();
}

// A capture or another paste that asks for the clipboard while a paste waits for its target's fetch
// gets it once the user's clipboard is back, not after the whole limit.
TEST_F(CaptureTest, APasteWaitingForItsTargetGivesWayToTheNextTurn) {
  std::promise<std::vector<ClipboardItem>> seen;
  EXPECT_TRUE(paste_waits_then(*this, [&] {
    auto turn = turns.take();
    seen.set_value(sim.clipboard->items());
  }));
  EXPECT_LE(took, 1s + 2 * kPasteReadPoll);
  EXPECT_EQ(seen.get_future().get(), users) << "the next turn starts with the user's clipboard back";
  EXPECT_TRUE(logs.contains(
      "info tolvenmarch_lib::capture: the pasted text gave way to another use of the clipboard before the target fetched it"));
}

// The program's end while the answer waits for its target: the user's clipboard is put back at once
// (the log says why), and only then is the clipboard handed to the clipboard manager.
TEST_F(CaptureTest, TheEndPutsTheUsersClipboardBackBeforeTheHandOver) {
  EXPECT_TRUE(paste_waits_then(*this, [&] { finish_clipboard_at_end(turns, failing); }));
  EXPECT_LE(took, 1s + 2 * kPasteReadPoll);
  EXPECT_EQ(failing.handed, users) << "the manager gets the user's clipboard, never the answer";
  EXPECT_TRUE(logs.contains(
      "info tolvenmarch_lib::capture: the program is ending: the user's clipboard was put back before the target fetched the pasted text"));
}

// A capture or paste that keeps its turn past the end's bound: the end waits it out and hands nothing
// over (the clipboard may hold a hidden answer).
TEST_F(CaptureTest, TheEndHandsNothingOverWhileATurnOutlastsItsBound) {
  auto held = turns.take();
  const auto begun = std::chrono::steady_clock::now();
  finish_clipboard_at_end(turns, failing, 200ms);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 200ms);
  EXPECT_FALSE(failing.handed);
  EXPECT_TRUE(logs.contains("warning tolvenmarch_lib::capture: quitting while a capture or paste still uses the clipboard "
                            "after 200 ms: the clipboard is not handed over"));
}

// The window manager may take a while to put the target back in front after the popup hides: Ctrl+V
// waits for that (bounded), and goes nowhere when it never happens.
TEST_F(CaptureTest, PasteWaitsForTheTargetToComeToTheFront) {
  open({.content = "", .selection = ""});
  open({.id = kOther, .title = "popup"});
  sim.desktop->refuse_front(true);
  auto window_manager = clock->after(600ms, [&] {
    sim.desktop->refuse_front(false);
    sim.desktop->bring_to_front(kChat);
  });
  ASSERT_TRUE(paste("late front", false));
  EXPECT_EQ(sim.desktop->window(kChat)->content, "late front");
  EXPECT_GE(took, 600ms + kPasteSettle);
  EXPECT_LE(took, 600ms + kPasteSettle + 30ms);
  EXPECT_EQ(sim.clipboard->items(), users);

  sim.desktop->bring_to_front(kOther);
  sim.desktop->refuse_front(true);
  auto pasted = paste("never in front", false);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().message, kTargetNotInFront);
  EXPECT_GE(took, kFrontLimit);
  EXPECT_LE(took, kFrontLimit + 20ms);
  EXPECT_EQ(sim.input->shortcuts(), std::vector<KeyCode>{key::kV});
}

TEST_F(CaptureTest, FailedWriteAfterTheSavePutsTheClipboardBack) {
  open({.content = "", .selection = ""});
  failing.write_failures = 1;
  auto pasted = paste("new", false);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().text(), "clipboard: the write failed");
  EXPECT_EQ(failing.restores, 1);
  EXPECT_EQ(sim.clipboard->items(), users);
  EXPECT_TRUE(sim.input->batches().empty());
}

}  // namespace
}  // namespace tolvenmarch::capture
