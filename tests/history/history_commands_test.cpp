/*
 * Runs the statistics, advice, wipe, glossary and reading commands through a simulated shell and
 * checks their JSON replies and the events a window gets. A reply carries `ok` and `value`; where
 * a command alone can't set the scene, the tests go to the managed History to file advice or to
 * hold its lock. Events are read after the loop has been pumped.
 */
#include "history/history_commands.h"

#include <gtest/gtest.h>

#include "history/held_history.h"
#include "history/history_commands_fixture.h"

namespace tolvenmarch::history {
namespace {

using test::HistoryCommandsTest;

TEST_F(HistoryCommandsTest, WritingStatsAndAdviceAnswerForAnEmptyHistory) {
  shell::Json stats = sim.call("writing_stats", {{"days", 30}});
  ASSERT_TRUE(stats["ok"].get<bool>()) << stats.dump();
  EXPECT_EQ(stats["value"]["languages"][0]["lang"], "ja");
  EXPECT_EQ(stats["value"]["languages"][1]["lang"], "vi");
  // A null `days` is accepted and here gives the same answer as 30.
  EXPECT_EQ(sim.call("writing_stats", {{"days", nullptr}})["value"], stats["value"]);
  shell::Json advice = sim.call("writing_advice_get", {{"lang", "vi"}});
  ASSERT_TRUE(advice["ok"].get<bool>()) << advice.dump();
  EXPECT_TRUE(advice["value"].is_null());
  auto history = sim.app().states().get<history::History>();
  ASSERT_TRUE(history->set_writing_advice("vi", {{"t", "a", "e"}}));
  advice = sim.call("writing_advice_get", {{"lang", "vi"}});
  EXPECT_EQ(advice["value"]["items"].dump(), R"([{"title":"t","advice":"a","example":"e"}])");
  EXPECT_EQ(advice["value"]["stale"], false);
}

TEST_F(HistoryCommandsTest, WipeEmptiesAndTellsEveryWindow) {
  shell::Json added = sim.call("glossary_add", {{"ja", "見積"}, {"vi", "báo giá"}, {"note", ""}, {"kind", "term"}});
  ASSERT_TRUE(added["ok"].get<bool>());
  shell::Json wiped = sim.call("data_wipe");
  ASSERT_TRUE(wiped["ok"].get<bool>()) << wiped.dump();
  EXPECT_TRUE(wiped["value"].is_null());
  sim.loop().pump();
  // The whole list is compared, so a second event for the one wipe would fail too.
  EXPECT_EQ(sim.events("popup"), (std::vector<std::string>{"history:changed null"}));
  EXPECT_TRUE(sim.call("glossary_list")["value"].empty());
}

TEST_F(HistoryCommandsTest, OtherCallsAreAnsweredWhileAWipeWaitsForTheHistory) {
  ASSERT_TRUE(sim.call("glossary_add", {{"ja", "見積"}, {"vi", "báo giá"}, {"note", ""}, {"kind", "term"}})["ok"].get<bool>());
  auto history = sim.app().states().get<history::History>();
  std::uint64_t wipe = 0;
  shell::Json reading;
  {
    // The constructor returns only once its thread has the lock, so the wipe sent next has to
    // wait. The closing brace releases the lock, and the wipe's reply is fetched after that.
    test::HeldHistory held(*history);
    wipe = sim.send("main", "data_wipe");
    reading = sim.call("japanese_reading", {{"text", "食べる"}});
    EXPECT_TRUE(held.held()) << "the reading was answered while the wipe waited for the history";
  }
  EXPECT_TRUE(reading["ok"].get<bool>()) << reading.dump();
  shell::Json wiped = sim.reply("main", wipe);
  ASSERT_TRUE(wiped["ok"].get<bool>()) << wiped.dump();
  EXPECT_TRUE(wiped["value"].is_null());
  EXPECT_TRUE(sim.call("glossary_list")["value"].empty());
  sim.loop().pump();
  EXPECT_EQ(sim.events("popup"), (std::vector<std::string>{"history:changed null"}));
}

}  // namespace
}  // namespace tolvenmarch::history
