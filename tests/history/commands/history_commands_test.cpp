/*
 * Runs the history commands by name through a simulated shell and checks the JSON answers, where
 * `ok` tells whether `value` or `error` holds the result. The fixture opens a history in a
 * temporary folder and registers it, with settings and a team glossary cache, as states the
 * commands can find. Tests take the same history object from those states when they need data or a
 * lock that the commands under test do not provide.
 */
#include "history/commands/history_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "history/held_history.h"
#include "history/history.h"
#include "settings/settings_store.h"
#include "shell/sim_shell.h"
#include "support/temp_dir.h"
#include "team_glossary/team_glossary.h"

namespace tolvenmarch::history {
namespace {

using shell::Json;

// Members are destroyed in reverse order, so the shell and the open history it holds go before
// `dir`, the folder the database file lies in.
class HistoryCommandsTest : public ::testing::Test {
 protected:
  HistoryCommandsTest() {
    // The callback keeps `this` and appends to `counted`, which already exists because members are
    // built before the constructor body runs.
    install_history_commands(sim.table(), [this](std::string_view counter) { counted.emplace_back(counter); });
    auto opened = history::History::open(dir.path() / "history.db");
    EXPECT_TRUE(opened);
    sim.app().states().manage(std::shared_ptr<history::History>(std::move(*opened)));
    sim.app().states().manage(std::shared_ptr<settings::SettingsStore>(
        settings::SettingsStore::load(dir.path() / "settings.json", {})));
    sim.app().states().manage(std::make_shared<team_glossary::TeamGlossaryCache>());
  }
  test::TempDir dir;
  shell::testing::SimShell sim;
  std::vector<std::string> counted;
};

TEST_F(HistoryCommandsTest, PersonalGlossaryRoundTripThroughTheTable) {
  // The blanks around the Japanese word are there to be trimmed; the id stays a Json value so it
  // can be handed back unchanged.
  Json added = sim.call("glossary_add", {{"ja", " 見積 "}, {"vi", "báo giá"}, {"note", ""}, {"kind", "term"}});
  ASSERT_TRUE(added["ok"].get<bool>()) << added.dump();
  Json id = added["value"];
  Json list = sim.call("glossary_list");
  ASSERT_TRUE(list["ok"].get<bool>()) << list.dump();
  ASSERT_EQ(list["value"].size(), 1u);
  EXPECT_EQ(list["value"][0]["ja"], "見積") << "stored trimmed";
  EXPECT_EQ(list["value"][0]["id"], id);
  Json updated = sim.call("glossary_update", {{"id", id}, {"ja", "見積書"}, {"vi", "báo giá"}, {"note", "n"}});
  EXPECT_TRUE(updated["ok"].get<bool>()) << updated.dump();
  Json deleted = sim.call("glossary_delete", {{"id", id}});
  EXPECT_TRUE(deleted["ok"].get<bool>()) << deleted.dump();
  EXPECT_TRUE(sim.call("glossary_list")["value"].empty());
}

TEST_F(HistoryCommandsTest, RejectionsReachThePage) {
  // Nothing is left of two blanks after trimming, so the add is refused; only the type of the
  // error is checked, not its wording.
  Json bad = sim.call("glossary_add", {{"ja", "  "}, {"vi", "x"}, {"note", ""}, {"kind", "term"}});
  EXPECT_FALSE(bad["ok"].get<bool>());
  EXPECT_TRUE(bad["error"].is_string()) << bad.dump();
  Json kind = sim.call("glossary_add", {{"ja", "a"}, {"vi", "b"}, {"note", ""}, {"kind", "place"}});
  // rfind with position 0 matches at the start only, so equality with 0 means "begins with" and
  // the rest of the message stays open.
  EXPECT_EQ(kind["error"].get<std::string>().rfind("invalid args `kind` for command `glossary_add`: unknown variant `place`", 0), 0u)
      << kind.dump();
}

TEST_F(HistoryCommandsTest, TeamGlossaryAnswersWithoutAFile) {
  Json team = sim.call("glossary_team");
  ASSERT_TRUE(team["ok"].get<bool>()) << team.dump();
  EXPECT_TRUE(team["value"].is_object()) << team.dump();
}

TEST_F(HistoryCommandsTest, WritingStatsAndAdviceAnswerForAnEmptyHistory) {
  Json stats = sim.call("writing_stats", {{"days", 30}});
  ASSERT_TRUE(stats["ok"].get<bool>()) << stats.dump();
  // Both languages are listed, ja before vi, even when nothing has been written yet.
  EXPECT_EQ(stats["value"]["languages"][0]["lang"], "ja");
  EXPECT_EQ(stats["value"]["languages"][1]["lang"], "vi");
  // A null `days` is accepted and gives the same answer as 30.
  EXPECT_EQ(sim.call("writing_stats", {{"days", nullptr}})["value"], stats["value"]);
  Json advice = sim.call("writing_advice_get", {{"lang", "vi"}});
  ASSERT_TRUE(advice["ok"].get<bool>()) << advice.dump();
  // Advice that was never stored is a successful null, not an error.
  EXPECT_TRUE(advice["value"].is_null());
  auto history = sim.app().states().get<history::History>();
  ASSERT_TRUE(history->set_writing_advice("vi", {{"t", "a", "e"}}));
  advice = sim.call("writing_advice_get", {{"lang", "vi"}});
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(advice["value"]["items"].dump(), R"([{"title":"t","advice":"a","example":"e"}])");
  EXPECT_EQ(advice["value"]["stale"], false);
}

TEST_F(HistoryCommandsTest, WipeEmptiesAndTellsEveryWindow) {
  Json added = sim.call("glossary_add", {{"ja", "見積"}, {"vi", "báo giá"}, {"note", ""}, {"kind", "term"}});
  ASSERT_TRUE(added["ok"].get<bool>());
  Json wiped = sim.call("data_wipe");
  ASSERT_TRUE(wiped["ok"].get<bool>()) << wiped.dump();
  EXPECT_TRUE(wiped["value"].is_null());
  // Pumping lets an event still waiting in the loop reach the page before the exact list is
  // compared.
  sim.loop().pump();
  EXPECT_EQ(sim.events("popup"), (std::vector<std::string>{"history:changed null"}));
  EXPECT_TRUE(sim.call("glossary_list")["value"].empty());
}

TEST_F(HistoryCommandsTest, OtherCallsAreAnsweredWhileAWipeWaitsForTheHistory) {
  ASSERT_TRUE(sim.call("glossary_add", {{"ja", "見積"}, {"vi", "báo giá"}, {"note", ""}, {"kind", "term"}})["ok"].get<bool>());
  auto history = sim.app().states().get<history::History>();
  std::uint64_t wipe = 0;
  Json reading;
  {
    // The history stays held until this block closes, so the wipe sent inside it cannot finish
    // before then.
    test::HeldHistory held(*history);
    // send returns at once with a number that reply later uses to pick up the matching answer;
    // call would wait here for good.
    wipe = sim.send("main", "data_wipe");
    reading = sim.call("japanese_reading", {{"text", "食べる"}});
    // The hold must still be in place after the reading was answered, otherwise the answer proves
    // nothing about waiting.
    EXPECT_TRUE(held.held()) << "the reading was answered while the wipe waited for the history";
  }
  EXPECT_TRUE(reading["ok"].get<bool>()) << reading.dump();
  Json wiped = sim.reply("main", wipe);
  ASSERT_TRUE(wiped["ok"].get<bool>()) << wiped.dump();
  EXPECT_TRUE(wiped["value"].is_null());
  EXPECT_TRUE(sim.call("glossary_list")["value"].empty());
  sim.loop().pump();
  // The wipe was sent from `main`, yet the popup is told too.
  EXPECT_EQ(sim.events("popup"), (std::vector<std::string>{"history:changed null"}));
}

TEST_F(HistoryCommandsTest, MeetingRecordCommands) {
  auto history = sim.app().states().get<history::History>();
  auto id = history->start_meeting("soniox");
  ASSERT_TRUE(id);
  ASSERT_TRUE(history->add_sentence(*id, 0, 10, "ja", "はい"));
  Json list = sim.call("meetings_list");
  ASSERT_TRUE(list["ok"].get<bool>()) << list.dump();
  ASSERT_EQ(list["value"].size(), 1u);
  EXPECT_EQ(list["value"][0]["sentences"], 1);
  Json sentences = sim.call("meeting_sentences", {{"id", *id}});
  ASSERT_TRUE(sentences["ok"].get<bool>()) << sentences.dump();
  EXPECT_EQ(sentences["value"][0]["source"], "はい");
  EXPECT_TRUE(sentences["value"][0]["translation"].is_null());
  // Only one meeting exists, so the next id belongs to none.
  Json missing = sim.call("meeting_sentences", {{"id", *id + 1}});
  EXPECT_EQ(missing["error"], "no such meeting") << missing.dump();
  auto later = history->add_sentence(*id, 20, 30, "vi", "Dạ");
  ASSERT_TRUE(later);
  // `after` excludes the id it names: with sentence ids 1 and 2, `after` 1 returns only sentence
  // 2.
  Json fresh = sim.call("meeting_sentences", {{"id", *id}, {"after", *later - 1}});
  ASSERT_TRUE(fresh["ok"].get<bool>()) << fresh.dump();
  ASSERT_EQ(fresh["value"].size(), 1u) << fresh.dump();
  EXPECT_EQ(fresh["value"][0]["source"], "Dạ");
  // A null `after` sets no bound, so both sentences come back.
  EXPECT_EQ(sim.call("meeting_sentences", {{"id", *id}, {"after", nullptr}})["value"].size(), 2u);
  // An unknown meeting is an error even with `after` given, so a page can tell it from a meeting
  // with nothing new.
  EXPECT_EQ(sim.call("meeting_sentences", {{"id", *id + 1}, {"after", 0}})["error"], "no such meeting");
  // A meeting is deleted once it has ended.
  ASSERT_TRUE(history->end_meeting(*id));
  ASSERT_TRUE(sim.call("meeting_delete", {{"id", *id}})["ok"].get<bool>());
  EXPECT_TRUE(sim.call("meetings_list")["value"].empty());
}

TEST_F(HistoryCommandsTest, JapaneseReadingIsCountedAndAnswered) {
  Json reading = sim.call("japanese_reading", {{"text", "食べる"}});
  ASSERT_TRUE(reading["ok"].get<bool>()) << reading.dump();
  // Only the kanji part carries a ruby; the kana part has null, and `kana` joins た and べる.
  EXPECT_EQ(reading["value"].dump(), R"({"parts":[{"text":"食","ruby":"た"},{"text":"べる","ruby":null}],"kana":"たべる"})");
  EXPECT_EQ(counted, (std::vector<std::string>{"readings"}));
}

}  // namespace
}  // namespace tolvenmarch::history
