/*
 * Calls the `japanese_reading` command through the history commands' fixture and checks both its
 * JSON answer and that one call adds exactly one `readings` entry to the usage counts.
 */
#include "reading/reading_commands.h"

#include <gtest/gtest.h>

#include "history/history_commands_fixture.h"

namespace tolvenmarch::reading {
namespace {

using test::HistoryCommandsTest;

TEST_F(HistoryCommandsTest, JapaneseReadingIsCountedAndAnswered) {
  shell::Json reading = sim.call("japanese_reading", {{"text", "食べる"}});
  ASSERT_TRUE(reading["ok"].get<bool>()) << reading.dump();
  EXPECT_EQ(reading["value"].dump(), R"({"parts":[{"text":"食","ruby":"た"},{"text":"べる","ruby":null}],"kana":"たべる"})");
  EXPECT_EQ(counted, (std::vector<std::string>{"readings"}));
}

}  // namespace
}  // namespace tolvenmarch::reading
