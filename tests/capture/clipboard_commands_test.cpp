/*
 * Drives the clipboard_write command through a simulated shell and checks what it answers, what
 * reaches the simulated clipboard and when the copy is counted. The fixture installs the command
 * with the test's platform and puts a counting telemetry among the app's services. Two tests hold
 * the command at a chosen step, the write or the count, call popup_hide meanwhile, then release
 * the step and collect the delayed reply. The order they pin down is count first, write second,
 * answer last.
 */
#include "capture/clipboard_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/sim/platform.h"
#include "services/services.h"
#include "shell/sim_shell.h"
#include "support/gated_clipboard.h"

namespace tolvenmarch::capture {
namespace {

using shell::Json;

// Counts every copy. Counting saves the usage file, which can wait for a busy disk: after
// `hold_counts` a count waits until `release`.
class CountingTelemetry final : public services::Telemetry {
 public:
  // The copy is recorded before the wait, so counted() already shows it while the save is held up.
  // waiting_ changes under the same lock, so a test returning from wait_until_counting sees both.
  void count_action(services::Counter counter) override {
    std::unique_lock lock(mutex_);
    counted_.push_back(counter);
    waiting_ = held_;
    changed_.notify_all();
    // The wait gives up the mutex, so release(), waiting() and counted() can run meanwhile. The
    // five second limit keeps a test that stops before its release() from leaving this thread
    // blocked for good.
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return !held_; });
    waiting_ = false;
  }
  // Whether a held count is still waiting.
  bool waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  std::vector<services::Counter> counted() {
    std::lock_guard lock(mutex_);
    return counted_;
  }
  void hold_counts() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // Returns true once a first copy has been counted, held or not, and false after ten seconds
  // without one.
  bool wait_until_counting() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !counted_.empty(); });
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<services::Counter> counted_;
  bool held_ = false;
  bool waiting_ = false;
};

class ClipboardCommandsTest : public ::testing::Test {
 protected:
  // Tests replace platform.clipboard after this constructor has run and expect the command to use
  // the new value, so the command has to refer to this member and not to a copy taken here.
  ClipboardCommandsTest() {
    install_clipboard_commands(sim.table(), platform);
    sim.app().states().manage<services::Telemetry>(telemetry);
    services::manage_stand_ins(sim.app().states());
  }
  platform::sim::SimPlatform desktop = platform::sim::make();
  platform::Platform platform = desktop.platform();
  std::shared_ptr<CountingTelemetry> telemetry = std::make_shared<CountingTelemetry>();
  // Declared last and so destroyed first, while the platform and telemetry it was given still
  // exist.
  shell::testing::SimShell sim;
};

TEST_F(ClipboardCommandsTest, WritesAPlainTextThatHistoryKeepsAndCountsACopy) {
  Json written = sim.call("clipboard_write", {{"text", "Cảm ơn — ありがとう"}});
  ASSERT_TRUE(written["ok"].get<bool>()) << written.dump();
  EXPECT_TRUE(written["value"].is_null());
  // Comparing the whole list also shows that no second format is put beside the Unicode text.
  EXPECT_EQ(desktop.clipboard->items(),
            (std::vector<platform::ClipboardItem>{{platform::format::kUnicodeText, platform::unicode_text_bytes("Cảm ơn — ありがとう")}}));
  EXPECT_EQ(desktop.clipboard->history(), std::vector<std::string>{"Cảm ơn — ありがとう"});
  EXPECT_EQ(telemetry->counted(), std::vector<services::Counter>{services::Counter::copies});
}

// The write waits for the desktop's confirmation of the new owner on the blocking pool; the loop
// answers other calls meanwhile.
TEST_F(ClipboardCommandsTest, AWriteLeavesTheLoopFreeUntilItAnswers) {
  // The gate wraps the simulated clipboard, so a released write still lands in desktop.clipboard,
  // where the last check reads it.
  auto gated = std::make_shared<test::GatedClipboard>(desktop.clipboard);
  platform.clipboard = gated;
  sim.table().set_body("popup_hide", [](shell::CommandContext&, const shell::Args&) -> Result<shell::WireJson> {
    return shell::WireJson();
  });
  auto write = sim.send("main", "clipboard_write", {{"text", "Chào anh"}});
  sim.loop().pump();
  ASSERT_TRUE(gated->wait_until_writing());
  EXPECT_TRUE(sim.call("popup_hide")["ok"]) << "another call is answered while the text is written";
  for (const auto& m : sim.messages("main")) EXPECT_FALSE(m.contains("id") && m["id"] == write) << "answered too early";
  // Has to come before sim.reply, since the answer depends on the write behind the gate.
  gated->release();
  Json written = sim.reply("main", write);
  EXPECT_TRUE(written["ok"].get<bool>()) << written.dump();
  EXPECT_EQ(desktop.clipboard->history(), std::vector<std::string>{"Chào anh"});
}

// The copy is counted before the text is written, and off the loop: a save held up by the disk
// holds up neither other calls nor the loop.
TEST_F(ClipboardCommandsTest, ACountWaitingForTheDiskLeavesTheLoopFree) {
  // Must be set before the command is sent, or the count could pass through without waiting.
  telemetry->hold_counts();
  sim.table().set_body("popup_hide", [](shell::CommandContext&, const shell::Args&) -> Result<shell::WireJson> {
    return shell::WireJson();
  });
  auto write = sim.send("main", "clipboard_write", {{"text", "Chào chị"}});
  sim.loop().pump();
  ASSERT_TRUE(telemetry->wait_until_counting());
  EXPECT_TRUE(sim.call("popup_hide")["ok"]);
  // Had the count blocked the loop, popup_hide could be answered only after the five second wait
  // ran out, and waiting_ would be false by then.
  EXPECT_TRUE(telemetry->waiting()) << "the loop answered another call while the count was still saving";
  EXPECT_TRUE(desktop.clipboard->history().empty()) << "the text is written after the count";
  telemetry->release();
  Json written = sim.reply("main", write);
  EXPECT_TRUE(written["ok"].get<bool>()) << written.dump();
  EXPECT_EQ(desktop.clipboard->history(), std::vector<std::string>{"Chào chị"});
}

TEST_F(ClipboardCommandsTest, FailuresRejectWithTheClipboardText) {
  // The write fails after the count, so failed calls still raise the total: 1 after the busy
  // clipboard, 2 after the missing one.
  desktop.clipboard->set_busy(true);
  Json busy = sim.call("clipboard_write", {{"text", "x"}});
  EXPECT_EQ(busy["error"], "clipboard: could not open the clipboard") << busy.dump();
  EXPECT_EQ(telemetry->counted().size(), 1u) << "the copy is counted before the write";

  platform.clipboard = nullptr;  // the real desktop before its clipboard is attached
  Json missing = sim.call("clipboard_write", {{"text", "x"}});
  EXPECT_EQ(missing["error"], "clipboard: the clipboard is not available on this desktop") << missing.dump();
  EXPECT_EQ(telemetry->counted().size(), 2u) << "a call without a clipboard is counted too";
}

}  // namespace
}  // namespace tolvenmarch::capture
