#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "history/history.h"
#include "history/schema.h"
#include "history_fixture.h"
#include "util/json_writer.h"

namespace tolvenmarch::history {
namespace {

using MeetingsTest = test::HistoryTest;

std::int64_t must(const Result<std::int64_t>& id) {
  EXPECT_TRUE(id) << id.error();
  return id.value_or(-1);
}

TEST_F(MeetingsTest, NothingHeardLeavesNoMeeting) {
  auto id = must(history->start_meeting("soniox"));
  ASSERT_TRUE(history->end_meeting(id));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM meetings"), 0);
}

TEST_F(MeetingsTest, AMeetingWithASentenceEndsAtTheEndCall) {
  now_ms = 1000;
  auto id = must(history->start_meeting("soniox"));
  ASSERT_TRUE(history->set_meeting_app(id, "zoom"));
  must(history->add_sentence(id, 0, 900, "ja", "こんにちは"));
  now_ms = 9000;
  ASSERT_TRUE(history->end_meeting(id));
  EXPECT_EQ(text("SELECT app || '|' || started_at || '|' || ended_at || '|' || listen || '|' || translator FROM meetings"),
            "zoom|1000|9000|soniox|");
}

TEST_F(MeetingsTest, SentencesComeInTimeThenIdOrder) {
  auto id = must(history->start_meeting("soniox"));
  auto empty = history->meeting(id);
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->empty());
  auto later = must(history->add_sentence(id, 500, 600, "vi", "b"));
  auto first = must(history->add_sentence(id, 100, 200, "", "a"));
  auto same_start = must(history->add_sentence(id, 500, 700, "vi", "c"));
  auto sentences = history->meeting(id);
  ASSERT_TRUE(sentences && *sentences);
  ASSERT_EQ((*sentences)->size(), 3u);
  EXPECT_EQ((**sentences)[0].id, first);
  EXPECT_EQ((**sentences)[1].id, later);
  EXPECT_EQ((**sentences)[2].id, same_start);
  EXPECT_EQ(json::to_text((**sentences)[0]),
            R"({"id":)" + std::to_string(first) + R"(,"startMs":100,"endMs":200,"lang":"","source":"a","translation":null})");
  auto missing = history->meeting(id + 100);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing) << "no meeting is absent, not an empty list";
}

TEST_F(MeetingsTest, SentencesAfterAnIdAreThoseOfThatMeetingFiledLater) {
  auto id = must(history->start_meeting("soniox"));
  auto first = must(history->add_sentence(id, 100, 200, "ja", "a"));
  auto other = must(history->start_meeting("soniox"));
  auto elsewhere = must(history->add_sentence(other, 0, 50, "ja", "x"));
  auto second = must(history->add_sentence(id, 900, 950, "ja", "b"));
  auto earlier = must(history->add_sentence(id, 300, 400, "vi", "c"));  // heard before, filed after
  ASSERT_TRUE(history->set_translation(first, "A", "soniox"));
  struct Case {
    std::optional<std::int64_t> after;
    std::vector<std::int64_t> ids;
  };
  for (const Case& c : {Case{std::nullopt, {first, earlier, second}}, Case{0, {first, earlier, second}},
                        Case{first, {earlier, second}}, Case{second, {earlier}}, Case{earlier, {}},
                        Case{first - 1, {first, earlier, second}}}) {
    auto sentences = history->meeting(id, c.after);
    ASSERT_TRUE(sentences && *sentences);
    std::vector<std::int64_t> ids;
    for (const auto& sentence : **sentences) ids.push_back(sentence.id);
    EXPECT_EQ(ids, c.ids) << "after " << c.after.value_or(-1);
  }
  EXPECT_EQ((**history->meeting(id, first - 1))[0].translation, "A");
  auto others = history->meeting(other, first);
  ASSERT_TRUE(others && *others);
  ASSERT_EQ((*others)->size(), 1u);
  EXPECT_EQ((**others)[0].id, elsewhere);
  auto missing = history->meeting(other + 100, 0);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(MeetingsTest, ListNewestFirstWithCounts) {
  now_ms = 100;
  auto older = must(history->start_meeting("soniox"));
  now_ms = 200;
  auto a = must(history->start_meeting("soniox"));
  auto b = must(history->start_meeting("soniox"));  // same millisecond, higher id
  must(history->add_sentence(a, 0, 1, "ja", "x"));
  auto s = must(history->add_sentence(a, 1, 2, "ja", "y"));
  ASSERT_TRUE(history->set_translation(s, "yy", "openai"));
  now_ms = 300;
  must(history->add_sentence(older, 0, 1, "ja", "z"));
  ASSERT_TRUE(history->end_meeting(older));
  auto list = history->meetings();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, b);
  EXPECT_EQ((*list)[1].id, a);
  EXPECT_EQ((*list)[1].sentences, 2);
  EXPECT_EQ(json::to_text((*list)[0]), R"({"id":)" + std::to_string(b) + R"(,"app":"","startedAt":200,"endedAt":null,"sentences":0})");
  EXPECT_EQ(json::to_text((*list)[2]),
            R"({"id":)" + std::to_string(older) + R"(,"app":"","startedAt":100,"endedAt":300,"sentences":1})");
}

// How many SQLite virtual-machine steps `read` takes on the History's own connection: the work a read
// does, whatever the machine's speed.
template <class Read>
int vm_steps(History& history, Read&& read) {
  int steps = 0;
  auto count = [](void* counted) {
    ++*static_cast<int*>(counted);
    return 0;
  };
  history.locked([&](sqlite::Database& db, std::int64_t) { sqlite3_progress_handler(db.handle(), 1, count, &steps); });
  read();
  history.locked([](sqlite::Database& db, std::int64_t) { sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr); });
  return steps;
}

// Files `count` sentences under the meeting in one transaction.
void file_sentences(History& history, std::int64_t meeting, int count) {
  auto filed = history.locked([&](sqlite::Database& db, std::int64_t) {
    return sqlite::transaction(db, [&]() -> Result<void> {
      for (int n = 0; n < count; ++n) {
        auto added = sqlite::execute(db,
                                     "INSERT INTO meeting_sentences (meeting_id, start_ms, end_ms, lang, source) "
                                     "VALUES (?1, ?2, ?2, 'ja', 'x')",
                                     meeting, std::int64_t{n});
        if (!added) return added;
      }
      return sqlite::execute(db, "UPDATE meetings SET sentence_count = sentence_count + ?2 WHERE id = ?1", meeting,
                             std::int64_t{count});
    });
  });
  ASSERT_TRUE(filed) << filed.error();
}

// What the Meetings tab reads while a meeting runs (the list, and the sentences of the meeting it
// shows filed since the last it holds) costs the same whether the history holds a few sentences of
// other meetings or thousands.
TEST_F(MeetingsTest, ReadingWhatIsNewDoesNotGrowWithTheHistory) {
  auto shown = must(history->start_meeting("soniox"));
  must(history->add_sentence(shown, 0, 1, "ja", "a"));
  auto last = must(history->add_sentence(shown, 1, 2, "ja", "b"));
  ASSERT_TRUE(history->end_meeting(shown));
  auto running = must(history->start_meeting("soniox"));
  struct Steps {
    int ended_meeting = 0;
    int running_meeting = 0;
    int list = 0;
  };
  auto reads = [&]() -> Steps {
    Steps steps;
    auto newest = history->meeting(running, std::nullopt);
    if (!newest || !*newest || (*newest)->empty()) {
      ADD_FAILURE() << "the running meeting has no sentences";
      return steps;
    }
    std::int64_t held = 0;  // the highest id held, as the tab keeps it
    for (const auto& sentence : **newest) held = std::max(held, sentence.id);
    must(history->add_sentence(running, 1'000'000, 1'000'001, "ja", "new"));
    steps.ended_meeting = vm_steps(*history, [&] {
      auto fresh = history->meeting(shown, last);
      EXPECT_TRUE(fresh && *fresh && (*fresh)->empty());
    });
    steps.running_meeting = vm_steps(*history, [&] {
      auto fresh = history->meeting(running, held);
      EXPECT_TRUE(fresh && *fresh && (*fresh)->size() == 1u);
    });
    steps.list = vm_steps(*history, [&] { EXPECT_TRUE(history->meetings()); });
    return steps;
  };
  file_sentences(*history, running, 3);
  auto small = reads();
  file_sentences(*history, running, 5000);
  auto large = reads();
  // A larger index may take a step or two more to seek in; a walk over the rows takes thousands.
  EXPECT_LE(large.ended_meeting, small.ended_meeting + 10);
  EXPECT_LE(large.running_meeting, small.running_meeting + 10);
  EXPECT_LE(large.list, small.list + 10);
  auto list = history->meetings();
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0].sentences, 5000 + 3 + 2) << "the running meeting's sentences, two of them filed by the reads";
  EXPECT_EQ((*list)[1].sentences, 2);
}

TEST_F(MeetingsTest, TheLaterTranslationWins) {
  auto id = must(history->start_meeting("soniox"));
  auto s = must(history->add_sentence(id, 0, 1, "ja", "x"));
  ASSERT_TRUE(history->set_translation(s, "first", "soniox"));
  ASSERT_TRUE(history->set_translation(s, "second", "claude"));
  EXPECT_EQ(text("SELECT translation FROM meeting_sentences"), "second");
  EXPECT_EQ(text("SELECT translator FROM meetings"), "claude");
  ASSERT_TRUE(history->set_translation(s + 50, "lost", "gemini")) << "a sentence that is gone is no error";
  EXPECT_EQ(text("SELECT translator FROM meetings"), "claude");
}

TEST_F(MeetingsTest, TranslationAndTranslatorChangeTogether) {
  auto id = must(history->start_meeting("soniox"));
  auto s = must(history->add_sentence(id, 0, 1, "ja", "x"));
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF translator ON meetings BEGIN SELECT RAISE(ABORT, 'no'); END;");
  auto refused = history->set_translation(s, "t", "claude");
  ASSERT_FALSE(refused);
  EXPECT_EQ(integer("SELECT translation IS NULL FROM meeting_sentences"), 1);
}

TEST_F(MeetingsTest, DeletingAMeetingRemovesItsSentences) {
  auto id = must(history->start_meeting("soniox"));
  must(history->add_sentence(id, 0, 1, "ja", "x"));
  ASSERT_TRUE(history->end_meeting(id));
  ASSERT_TRUE(history->delete_meeting(id, MessageLang::vi));
  ASSERT_TRUE(history->delete_meeting(id, MessageLang::vi)) << "deleting twice is no error";
  EXPECT_EQ(integer("SELECT COUNT(*) FROM meeting_sentences"), 0);
}

// Deleting or wiping the meeting being recorded would leave its later sentences nowhere to go: both
// are refused in the user's language, the meeting goes on filing, and once it has ended both work.
TEST_F(MeetingsTest, TheMeetingBeingRecordedCannotBeDeletedOrWiped) {
  auto id = must(history->start_meeting("soniox"));
  must(history->add_sentence(id, 0, 1, "ja", "x"));
  auto refused_vi = history->delete_meeting(id, MessageLang::vi);
  ASSERT_FALSE(refused_vi);
  EXPECT_EQ(refused_vi.error(), "Cuộc họp này đang được ghi; hãy dừng nghe rồi mới xóa");
  auto refused_ja = history->delete_meeting(id, MessageLang::ja);
  ASSERT_FALSE(refused_ja);
  EXPECT_EQ(refused_ja.error(), "この会議は記録中です。聞き取りを止めてから削除してください");
  auto wipe_vi = history->wipe(MessageLang::vi);
  ASSERT_FALSE(wipe_vi);
  EXPECT_FALSE(wipe_vi.error().deleted);
  EXPECT_EQ(wipe_vi.error().text, "Đang ghi lại cuộc họp; hãy dừng nghe rồi mới xóa dữ liệu");
  auto wipe_ja = history->wipe(MessageLang::ja);
  ASSERT_FALSE(wipe_ja);
  EXPECT_EQ(wipe_ja.error().text, "会議を記録中です。聞き取りを止めてからデータを削除してください");
  EXPECT_TRUE(history->add_sentence(id, 1, 2, "ja", "y")) << "the meeting goes on filing";
  EXPECT_EQ(integer("SELECT COUNT(*) FROM meeting_sentences"), 2);

  auto other = must(history->start_meeting("soniox"));
  ASSERT_TRUE(history->end_meeting(id));
  EXPECT_TRUE(history->delete_meeting(id, MessageLang::vi)) << "an ended meeting can go";
  EXPECT_FALSE(history->wipe(MessageLang::vi)) << "another meeting is still being recorded";
  ASSERT_TRUE(history->end_meeting(other));
  EXPECT_TRUE(history->wipe(MessageLang::vi));
}

// A new meeting never takes the id of a deleted one, nor its sentences' ids: the pages would show the
// deleted meeting's lines as the new one's.
TEST_F(MeetingsTest, IdsAreNeverReused) {
  auto first = must(history->start_meeting("soniox"));
  auto sentence = must(history->add_sentence(first, 0, 1, "ja", "secret"));
  ASSERT_TRUE(history->end_meeting(first));
  ASSERT_TRUE(history->delete_meeting(first, MessageLang::vi));
  auto second = must(history->start_meeting("soniox"));
  EXPECT_GT(second, first) << "after deleting the newest meeting";
  EXPECT_GT(must(history->add_sentence(second, 0, 1, "ja", "x")), sentence);
  auto empty = must(history->start_meeting("soniox"));
  ASSERT_TRUE(history->end_meeting(empty));  // nothing heard: removed
  EXPECT_GT(must(history->start_meeting("soniox")), empty) << "after an empty meeting was removed at its end";
  ASSERT_TRUE(history->end_meeting(second));
  ASSERT_TRUE(history->end_meeting(empty + 1));
  ASSERT_TRUE(history->wipe(MessageLang::vi));
  EXPECT_GT(must(history->start_meeting("soniox")), empty + 1) << "after a wipe";
}

TEST_F(MeetingsTest, StartUpClosesWhatACrashLeftOpen) {
  exec("INSERT INTO meetings (id, app, started_at, ended_at, listen) VALUES "
       "(1, 'zoom', 10000, NULL, 'soniox'), (2, '', 20000, NULL, 'soniox'), (3, 'teams', 30000, 31000, 'soniox');"
       "INSERT INTO meeting_sentences (meeting_id, start_ms, end_ms, lang, source) VALUES "
       "(1, 0, 5000, 'ja', 'a'), (1, 6000, 12500, 'ja', 'b'), (3, 0, 100, 'ja', 'c');");
  ASSERT_TRUE(history->close_open_meetings());
  EXPECT_EQ(integer("SELECT ended_at FROM meetings WHERE id = 1"), 22500);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM meetings WHERE id = 2"), 0) << "open without sentences: deleted";
  EXPECT_EQ(integer("SELECT ended_at FROM meetings WHERE id = 3"), 31000) << "a closed meeting is left alone";
}

// The sentence count of each listed meeting, by id.
std::map<std::int64_t, std::int64_t> listed_counts(History& history) {
  std::map<std::int64_t, std::int64_t> counts;
  auto list = history.meetings();
  EXPECT_TRUE(list) << list.error();
  if (list)
    for (const auto& meeting : *list) counts[meeting.id] = meeting.sentences;
  return counts;
}

void exec_on(const std::filesystem::path& file, const std::string& sql) {
  auto db = sqlite::Database::open(file);
  ASSERT_TRUE(db) << db.error();
  auto done = db->exec(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error();
}

// An earlier build, which keeps no counts, takes a file of a newer schema as it is: after going back
// to it from an update that had upgraded the file, it files its meetings there without counting their
// sentences, and the next update found them at 0 sentences for good. The next start counts them,
// also in a file of a schema newer than this build's, and only them.
TEST_F(MeetingsTest, StartUpCountsTheMeetingsAnEarlierBuildFiled) {
  for (int version : {kSchemaVersion, kSchemaVersion + 1}) {
    const auto path = dir.path() / std::to_string(version) / "history.db";
    std::int64_t counted = 0;
    {
      auto opened = History::open(path, [this] { return now_ms.load(); });
      ASSERT_TRUE(opened) << opened.error();
      counted = must((*opened)->start_meeting("soniox"));
      must((*opened)->add_sentence(counted, 0, 10, "ja", "a"));
      must((*opened)->add_sentence(counted, 10, 20, "ja", "b"));
      ASSERT_TRUE((*opened)->end_meeting(counted));
    }
    // A count kept as the sentences were filed is trusted: made wrong on purpose, it stays so.
    exec_on(path, "UPDATE meetings SET sentence_count = 7");
    // The earlier build's meetings: one it ended, one a crash left open.
    exec_on(path, fmt::format(
        "PRAGMA user_version = {};"
        "INSERT INTO meetings (id, app, started_at, ended_at, listen) VALUES (100, 'zoom', 1000, 9000, 'soniox');"
        "INSERT INTO meetings (id, app, started_at, listen) VALUES (101, 'teams', 20000, 'soniox');"
        "INSERT INTO meeting_sentences (meeting_id, start_ms, end_ms, lang, source) VALUES "
        "(100, 0, 1, 'ja', 'x'), (100, 1, 2, 'ja', 'y'), (100, 2, 3, 'vi', 'z'), "
        "(101, 0, 5, 'ja', 'u'), (101, 5, 7, 'ja', 'v');",
        version));
    auto started = History::open(path, [this] { return now_ms.load(); });
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE((*started)->close_open_meetings());
    EXPECT_EQ(listed_counts(**started), (std::map<std::int64_t, std::int64_t>{{counted, 7}, {100, 3}, {101, 2}}))
        << "schema " << version;
    auto kept = (*started)->locked(
        [](sqlite::Database& db, std::int64_t) { return sqlite::query_integer(db, "PRAGMA user_version"); });
    EXPECT_EQ(kept.value_or(-1), version) << "the file keeps its schema";
  }
}

// A start reads no more of a large history than of a small one: it counts no meeting whose count was
// kept as its sentences were filed.
TEST_F(MeetingsTest, StartUpDoesNotGrowWithTheHistory) {
  auto id = must(history->start_meeting("soniox"));
  must(history->add_sentence(id, 0, 1, "ja", "a"));
  must(history->add_sentence(id, 1, 2, "ja", "b"));
  ASSERT_TRUE(history->end_meeting(id));
  auto small = vm_steps(*history, [&] { EXPECT_TRUE(history->close_open_meetings()); });
  file_sentences(*history, id, 5000);
  auto large = vm_steps(*history, [&] { EXPECT_TRUE(history->close_open_meetings()); });
  // A larger index may take a step or two more to seek in; a count of the sentences takes thousands.
  EXPECT_LE(large, small + 10);
}

}  // namespace
}  // namespace tolvenmarch::history
