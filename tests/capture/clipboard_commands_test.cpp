#include "capture/clipboard_commands.h"

#include <gtest/gtest.h>

#include "platform/sim/platform.h"
#include "services/services.h"
#include "shell/sim_shell.h"

namespace tolvenmarch::capture {
namespace {

using shell::Json;

class CountingTelemetry final : public services::Telemetry {
 public:
  void count_action(services::Counter counter) override { counted.push_back(counter); }
  std::vector<services::Counter> counted;
};

class ClipboardCommandsTest : public ::testing::Test {
 protected:
  ClipboardCommandsTest() {
    install_clipboard_commands(sim.table(), platform);
    sim.app().states().manage<services::Telemetry>(telemetry);
    services::manage_stand_ins(sim.app().states());
  }
  platform::sim::SimPlatform desktop = platform::sim::make();
  platform::Platform platform = desktop.platform();
  std::shared_ptr<CountingTelemetry> telemetry = std::make_shared<CountingTelemetry>();
  shell::testing::SimShell sim;
};

TEST_F(ClipboardCommandsTest, WritesAPlainTextThatHistoryKeepsAndCountsACopy) {
  Json written = sim.call("clipboard_write", {{"text", "Cảm ơn — ありがとう"}});
  ASSERT_TRUE(written["ok"].get<bool>()) << written.dump();
  EXPECT_TRUE(written["value"].is_null());
  EXPECT_EQ(desktop.clipboard->items(),
            (std::vector<platform::ClipboardItem>{{platform::format::kUnicodeText, platform::unicode_text_bytes("Cảm ơn — ありがとう")}}));
  EXPECT_EQ(desktop.clipboard->history(), std::vector<std::string>{"Cảm ơn — ありがとう"});
  EXPECT_EQ(telemetry->counted, std::vector<services::Counter>{services::Counter::copies});
}

TEST_F(ClipboardCommandsTest, FailuresRejectWithTheClipboardText) {
  desktop.clipboard->set_busy(true);
  Json busy = sim.call("clipboard_write", {{"text", "x"}});
  EXPECT_EQ(busy["error"], "clipboard: could not open the clipboard") << busy.dump();
  EXPECT_EQ(telemetry->counted.size(), 1u) << "the copy is counted before the write";

  platform.clipboard = nullptr;  // the real desktop before its clipboard is attached
  Json missing = sim.call("clipboard_write", {{"text", "x"}});
  EXPECT_EQ(missing["error"], "clipboard: the clipboard is not available on this desktop") << missing.dump();
}

}  // namespace
}  // namespace tolvenmarch::capture
