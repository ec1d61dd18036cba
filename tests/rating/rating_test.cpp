// When a packaged build asks for a rating: the rule over the asks record and the history's usage,
// and the command on the simulated shell with a history file and virtual time.
#include <gtest/gtest.h>

#include "history/history.h"
#include "rating/rating.h"
#include "services/services.h"
#include "settings/settings_store.h"
#include "shell/sim_shell.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/log.h"

namespace tolvenmarch::rating {
namespace {

using nlohmann::json;

// The rule cases below add and subtract around this fixed moment, so no test depends on the real
// time.
constexpr std::int64_t kNow = 1'800'000'000'000;
// These two limits come from the rule itself, so the boundary cases stay one millisecond either
// side of them if the limits change; the words "week" and "thirty days" in the case names would
// then need changing by hand.
constexpr std::int64_t kWeek = kLeastAgeMs;
constexpr std::int64_t kMonth = kLeastSinceLastAskMs;

// One field of the wrong kind discards the whole record, so a bad `times` beside a valid `done` of
// true still reads as not done. A missing field takes its default and an unknown key is ignored.
// `times` ends at 4294967295, so 4294967296 is refused instead of wrapping to 0, and 1.0 is
// refused for `lastMs` although its value is whole.
TEST(RatingRecord, AnythingButTheRecordReadsAsNeverWritten) {
  struct Case {
    json settings;
    Asked asked;
  };
  const std::vector<Case> cases = {
      {json::object(), {}},
      {{{"storeRating", {{"times", 1}, {"lastMs", -5}, {"done", true}, {"other", "x"}}}}, {1, -5, true}},
      {{{"storeRating", {{"times", 1}}}}, {1, 0, false}},
      {{{"storeRating", {{"times", 4294967295u}}}}, {4294967295u, 0, false}},
      {{{"storeRating", {{"times", 4294967296u}, {"done", true}}}}, {}},
      {{{"storeRating", {{"times", -1}, {"done", true}}}}, {}},
      {{{"storeRating", {{"times", 1.5}, {"done", true}}}}, {}},
      {{{"storeRating", {{"times", "1"}, {"done", true}}}}, {}},
      {{{"storeRating", {{"lastMs", 1.0}, {"done", true}}}}, {}},
      {{{"storeRating", {{"done", 1}}}}, {}},
      {{{"storeRating", json::array({1, 2})}}, {}},
      {{{"storeRating", nullptr}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_asked(c.settings), c.asked) << c.settings.dump();
}

// Both limits are inclusive. An oldest message at kNow - kWeek + 1 has an age of kWeek - 1 and is
// not due, while one at kNow - kWeek is. The second ask also needs kMonth since the first, and
// `done` blocks even when no ask was counted. In the last case kNow - INT64_MIN does not fit in 64
// bits; wrapped, it would be negative and the answer would turn to false.
TEST(RatingRule, TheAskComesLateAndAtMostTwice) {
  struct Case {
    const char* what;
    Asked asked;
    history::UsageSpan span;
    std::int64_t now;
    bool due;
  };
  // The time of the oldest message comes first, then the number of messages. This span just meets
  // both limits, so the cases that use it depend on the asks record and `now` alone.
  const history::UsageSpan used{kNow - kWeek, 15};
  const std::vector<Case> cases = {
      {"fifteen messages, the oldest a week old to the millisecond", {}, used, kNow, true},
      {"fourteen messages", {}, {kNow - kWeek, 14}, kNow, false},
      {"the oldest a millisecond short of a week", {}, {kNow - kWeek + 1, 15}, kNow, false},
      {"no message", {}, {std::nullopt, 0}, kNow, false},
      {"thirty days after the first ask", {1, kNow - kMonth, false}, used, kNow, true},
      {"a millisecond earlier", {1, kNow - kMonth + 1, false}, used, kNow, false},
      {"one ask without a time", {1, 0, false}, used, kNow, true},
      {"asked twice", {2, 0, false}, used, kNow, false},
      {"done", {0, 0, true}, used, kNow, false},
      {"the last ask in the future", {1, kNow + 1000, false}, used, kNow, false},
      {"the oldest message in the future", {}, {kNow + 1000, 20}, kNow, false},
      {"a record from the far future does not wrap", {1, INT64_MAX, false}, used, INT64_MIN + 5, false},
      {"an ask at the far past does not wrap", {1, INT64_MIN, false}, {0, 20}, kNow, true},
  };
  for (const auto& c : cases) EXPECT_EQ(due(c.asked, c.span, c.now), c.due) << c.what;
}

// Puts a real history file, a settings file and the core services into the simulated shell's
// states, then installs the rating commands. The tests keep their own shared pointers, so they can
// change the same objects the commands read.
class RatingCommand : public ::testing::Test {
 protected:
  RatingCommand() {
    // Messages are stamped from `filed_at`, not from the virtual clock, so they are already
    // exactly a week old when the clock starts at kNow.
    auto opened = history::History::open(dir.path() / "history.db", [this] { return filed_at; });
    EXPECT_TRUE(opened);
    history = std::shared_ptr<history::History>(std::move(*opened));
    sim.app().states().manage(history);
    store = std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::load(dir.path() / "settings.json", {}));
    sim.app().states().manage(store);
    sim.app().states().manage(core);
    install_rating_commands(sim.table());
  }

  // Files `count` messages in one new thread. It returns void because the ASSERT_ macros need
  // that.
  void file_messages(int count) {
    auto conversation = history->conversation_for("other", "", "", "A");
    ASSERT_TRUE(conversation);
    auto thread = history->add_thread(*conversation, "t");
    ASSERT_TRUE(thread);
    for (int i = 0; i < count; ++i) {
      history::NewMessage message;
      message.direction = "ja_vi";
      message.source = "x";
      ASSERT_TRUE(history->add_message(*thread, message));
    }
  }

  // A failing command is a test failure here, so a false answer means that the command succeeded
  // and said "not due".
  bool asked_due() {
    auto reply = sim.call("rating_due");
    EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    return reply["value"].get<bool>();
  }

  // Declared first so that it is destroyed last, after the members that use files in it.
  test::TempDir dir;
  // Must stay above `sim`, whose initialiser copies this pointer; members are initialised in the
  // order of declaration.
  std::shared_ptr<clock::VirtualClock> clock = std::make_shared<clock::VirtualClock>(kNow);
  shell::testing::SimShell sim{shell::AppOptions{.clock = clock}};
  std::int64_t filed_at = kNow - kWeek;
  std::shared_ptr<history::History> history;
  std::shared_ptr<settings::SettingsStore> store;
  std::shared_ptr<services::CoreServices> core = std::make_shared<services::CoreServices>();
  log::Capture logs;
};

TEST_F(RatingCommand, OnlyAPackagedBuildAsksAndAFailedQueryIsNotDue) {
  file_messages(15);
  EXPECT_FALSE(asked_due()) << "not a package";
  core->packaged = true;
  EXPECT_TRUE(asked_due());
  // The last ask is kMonth - 1 ago on the virtual clock, so the single millisecond added below
  // reaches the limit.
  ASSERT_TRUE(store->set_key("storeRating", json{{"times", 1}, {"lastMs", kNow - kMonth + 1}}));
  EXPECT_FALSE(asked_due());
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(asked_due()) << "thirty days after the last ask, on the program's clock";

  // A second connection to the same file removes the table while the history stays open, which
  // makes its next usage query fail.
  auto db = history::sqlite::Database::open(dir.path() / "history.db");
  ASSERT_TRUE(db);
  // With foreign keys on, SQLite deletes a table's rows before dropping it, and rows that refer to
  // them could stop that.
  ASSERT_TRUE(db->exec("PRAGMA foreign_keys = OFF; DROP TABLE review_issues; DROP TABLE messages;"));
  EXPECT_FALSE(asked_due());
  EXPECT_TRUE(logs.contains("warning tolvenmarch_lib::rating: could not read how much the app was used: no such table: messages"));
}

TEST(RatingOpen, OpensTheStoreReviewPageAndPassesTheOpenersFailureOn) {
  shell::testing::SimShell sim;
  install_rating_commands(sim.table());
  // No services are in the states yet, so there is nothing to open the page with.
  EXPECT_EQ(sim.call("rating_open")["error"], "rating_open has no opener");
  auto services = std::make_shared<services::CoreServices>();
  std::vector<std::string> opened;
  services->language = [] { return std::string("ja"); };
  // The first call succeeds and the second fails, so one opener shows both a null value and an
  // error text passed on unchanged.
  services->open_path = [&](const std::string& address, const std::string& language) -> Result<void> {
    opened.push_back(address + " " + language);
    if (opened.size() > 1) return fail("開けません (2)");
    return {};
  };
  sim.app().states().manage(services);
  EXPECT_EQ(sim.call("rating_open")["value"], nullptr);
  EXPECT_EQ(sim.call("rating_open")["error"], "開けません (2)");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], std::string(kStoreReviewAddress) + " ja");
}

}  // namespace
}  // namespace tolvenmarch::rating
