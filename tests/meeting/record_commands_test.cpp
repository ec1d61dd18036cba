/*
 * Meeting records are written directly to the history and then read and deleted through the shell
 * commands, as the window would do it. The single test builds up one meeting step by step: one
 * sentence, a second one, the end of the meeting, its deletion.
 */
#include "meeting/record_commands.h"

#include <gtest/gtest.h>

#include "history/history_commands_fixture.h"

namespace tolvenmarch::meeting {
namespace {

using test::HistoryCommandsTest;

TEST_F(HistoryCommandsTest, MeetingRecordCommands) {
  auto history = sim.app().states().get<history::History>();
  auto id = history->start_meeting("soniox");
  ASSERT_TRUE(id);
  ASSERT_TRUE(history->add_sentence(*id, 0, 10, "ja", "はい"));
  shell::Json list = sim.call("meetings_list");
  ASSERT_TRUE(list["ok"].get<bool>()) << list.dump();
  ASSERT_EQ(list["value"].size(), 1u);
  EXPECT_EQ(list["value"][0]["sentences"], 1);
  shell::Json sentences = sim.call("meeting_sentences", {{"id", *id}});
  ASSERT_TRUE(sentences["ok"].get<bool>()) << sentences.dump();
  EXPECT_EQ(sentences["value"][0]["source"], "はい");
  EXPECT_TRUE(sentences["value"][0]["translation"].is_null());
  // One more than the only id in use, so this meeting cannot exist.
  shell::Json missing = sim.call("meeting_sentences", {{"id", *id + 1}});
  EXPECT_EQ(missing["error"], "no such meeting") << missing.dump();
  auto later = history->add_sentence(*id, 20, 30, "vi", "Dạ");
  ASSERT_TRUE(later);
  // `after` is exclusive and counts sentence ids: with one less than the newest id, only "Dạ" is
  // returned. Null, further down, means no limit.
  shell::Json fresh = sim.call("meeting_sentences", {{"id", *id}, {"after", *later - 1}});
  ASSERT_TRUE(fresh["ok"].get<bool>()) << fresh.dump();
  ASSERT_EQ(fresh["value"].size(), 1u) << fresh.dump();
  EXPECT_EQ(fresh["value"][0]["source"], "Dạ");
  EXPECT_EQ(sim.call("meeting_sentences", {{"id", *id}, {"after", nullptr}})["value"].size(), 2u);
  EXPECT_EQ(sim.call("meeting_sentences", {{"id", *id + 1}, {"after", 0}})["error"], "no such meeting");
  // A meeting is deleted once it has ended.
  ASSERT_TRUE(history->end_meeting(*id));
  ASSERT_TRUE(sim.call("meeting_delete", {{"id", *id}})["ok"].get<bool>());
  EXPECT_TRUE(sim.call("meetings_list")["value"].empty());
}

}  // namespace
}  // namespace tolvenmarch::meeting
