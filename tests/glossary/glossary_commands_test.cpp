/*
 * Calls the glossary commands by name with JSON arguments and checks the JSON replies: "ok" with a
 * "value" on success, "error" text on failure. The rules behind the commands are tested in more
 * detail against the glossary functions themselves.
 */
#include "glossary/glossary_commands.h"

#include <gtest/gtest.h>

#include "history/history_commands_fixture.h"

namespace tolvenmarch::glossary {
namespace {

using test::HistoryCommandsTest;

TEST_F(HistoryCommandsTest, PersonalGlossaryRoundTripThroughTheTable) {
  shell::Json added = sim.call("glossary_add", {{"ja", " 見積 "}, {"vi", "báo giá"}, {"note", ""}, {"kind", "term"}});
  ASSERT_TRUE(added["ok"].get<bool>()) << added.dump();
  // The id is kept as JSON and sent back unchanged, so the test does not depend on its number
  // type.
  shell::Json id = added["value"];
  shell::Json list = sim.call("glossary_list");
  ASSERT_TRUE(list["ok"].get<bool>()) << list.dump();
  ASSERT_EQ(list["value"].size(), 1u);
  EXPECT_EQ(list["value"][0]["ja"], "見積") << "stored trimmed";
  EXPECT_EQ(list["value"][0]["id"], id);
  // Update takes no kind.
  shell::Json updated = sim.call("glossary_update", {{"id", id}, {"ja", "見積書"}, {"vi", "báo giá"}, {"note", "n"}});
  EXPECT_TRUE(updated["ok"].get<bool>()) << updated.dump();
  shell::Json deleted = sim.call("glossary_delete", {{"id", id}});
  EXPECT_TRUE(deleted["ok"].get<bool>()) << deleted.dump();
  EXPECT_TRUE(sim.call("glossary_list")["value"].empty());
}

TEST_F(HistoryCommandsTest, RejectionsReachThePage) {
  shell::Json bad = sim.call("glossary_add", {{"ja", "  "}, {"vi", "x"}, {"note", ""}, {"kind", "term"}});
  EXPECT_FALSE(bad["ok"].get<bool>());
  EXPECT_TRUE(bad["error"].is_string()) << bad.dump();
  shell::Json kind = sim.call("glossary_add", {{"ja", "a"}, {"vi", "b"}, {"note", ""}, {"kind", "place"}});
  // rfind from position 0 is a prefix check, so the message may go on after the variant's name.
  // The other arguments are valid, which leaves the kind as the reason for the refusal.
  EXPECT_EQ(kind["error"].get<std::string>().rfind("invalid args `kind` for command `glossary_add`: unknown variant `place`", 0), 0u)
      << kind.dump();
}

TEST_F(HistoryCommandsTest, TeamGlossaryAnswersWithoutAFile) {
  shell::Json team = sim.call("glossary_team");
  ASSERT_TRUE(team["ok"].get<bool>()) << team.dump();
  // This test sets no team file path, and the command still succeeds with an object.
  EXPECT_TRUE(team["value"].is_object()) << team.dump();
}

}  // namespace
}  // namespace tolvenmarch::glossary
