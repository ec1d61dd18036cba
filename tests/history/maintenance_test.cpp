/*
 * Exercises pruning, wiping, backing up and restoring a History on a real file. Rows are mostly
 * set up and inspected through separate raw connections, while the operation under test runs on
 * the History's own. The restore tests make a candidate file first and file a `live` message
 * afterwards, so that the message tells whether the live data was replaced or left alone. Failures
 * are provoked through SQLite itself, by a limit on attached databases, a column left in place or
 * an overwritten page, and the tests then check what is left behind.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "history/history.h"
#include "history/schema.h"
#include "history_fixture.h"

namespace tolvenmarch::history {
namespace {

// The tests compare whole messages, so a change to the wording in the restore code has to be
// repeated here.
constexpr const char* kNotABackupVi = "File không phải bản sao lưu của Tolvenmarch";
constexpr const char* kNotABackupJa = "Tolvenmarch のバックアップファイルではありません";
constexpr const char* kNewerVi = "Bản sao lưu được tạo bằng phiên bản app mới hơn; hãy cập nhật app trước";
constexpr const char* kNewerJa = "このバックアップは新しいバージョンのアプリで作成されています。先にアプリを更新してください";

// Reads in binary so that the bytes come back unchanged. A file that can't be opened gives an
// empty string, not an error.
std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MaintenanceTest : public test::HistoryTest {
 protected:
  // The base class opens the History first, which creates the tables these rows go into. Each test
  // then starts with conversation 1 and thread 1, which the later inserts refer to by number.
  void SetUp() override {
    HistoryTest::SetUp();
    exec("INSERT INTO conversations (id, app, name, last_active) VALUES (1, 'other', 'A', 1);"
         "INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES (1, 1, 't', 1, 1);");
  }

  // Inserts past the History so that a test can choose the exact time. The row id has to be read
  // from the same connection that did the insert, because SQLite keeps the last one per
  // connection.
  std::int64_t message(std::int64_t thread, std::int64_t at, const std::string& source = "s") {
    auto db = raw();
    auto done = sqlite::execute(db,
                                "INSERT INTO messages (thread_id, direction, source, result, created_at) "
                                "VALUES (?1, 'ja_vi', ?2, 'r', ?3)",
                                thread, source, at);
    EXPECT_TRUE(done) << done.error();
    return db.last_insert_rowid();
  }

  // A database file made with `sql` through a connection of its own.
  std::filesystem::path make_file(const std::string& name, const std::string& sql) {
    auto path = dir.path() / name;
    auto db = sqlite::Database::open(path);
    EXPECT_TRUE(db) << db.error();
    auto done = db->exec(sql);
    EXPECT_TRUE(done) << done.error();
    return path;
  }

  // A backup of the current history, turned back into an older version: the tables and columns of
  // the later versions removed. `keep_verdict` leaves a column that the upgrade then adds twice.
  std::filesystem::path version_7_backup(bool keep_verdict) {
    auto path = dir.path() / (keep_verdict ? "broken7.db" : "v7.db");
    EXPECT_TRUE(history->backup_to(path));
    auto db = sqlite::Database::open(path);
    // SQLite refuses to drop a column that an index still uses, so the indexes go before the
    // change to `messages`. The version number is what makes a restore run the upgrade steps after
    // 7; with `verdict` still there, the step that adds it fails.
    auto done = db->exec(std::string("DROP TABLE meeting_sentences; DROP TABLE meetings; DROP TABLE review_issues;"
                                     "DROP TABLE writing_advice; DROP INDEX messages_reviews; DROP INDEX messages_by_time;"
                                     "DROP TABLE review_tallies; DROP TABLE issue_kind_tallies; DROP TABLE wrong_groups;"
                                     "ALTER TABLE conversations DROP COLUMN targets;") +
                         (keep_verdict ? "" : "ALTER TABLE messages DROP COLUMN verdict;") + "PRAGMA user_version = 7;");
    EXPECT_TRUE(done) << done.error();
    return path;
  }
};

TEST_F(MaintenanceTest, PruneIsStrictAndTakesReviewsAndEmptyThreads) {
  exec("INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES (2, 1, 'old', 1, 1),"
       "(3, 1, 'new and empty', 5000, 5000);");
  // The cut-off below is 1000: a message at exactly 1000 stays and one at 999 goes.
  std::int64_t kept = message(1, 1000);
  std::int64_t gone = message(2, 999);
  exec("INSERT INTO review_issues (message_id, lang, kind, created_at) VALUES (" + std::to_string(gone) + ", 'ja', 'k', 999);");
  auto deleted = history->prune(1000);
  ASSERT_TRUE(deleted) << deleted.error();
  // Only messages are counted, not the issue and the two threads that go with them. Thread 3 goes
  // although its own time, 5000, is after the cut-off, because it has no messages.
  EXPECT_EQ(*deleted, 1u);
  EXPECT_EQ(integer("SELECT id FROM messages"), kept);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM review_issues"), 0);
  EXPECT_EQ(text("SELECT group_concat(id) FROM threads"), "1") << "every thread without messages goes";
  EXPECT_EQ(integer("SELECT COUNT(*) FROM conversations"), 1);
}

TEST_F(MaintenanceTest, PruneOfOnlyMeetingsLeavesEmptyThreads) {
  exec("INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES (2, 1, 'empty', 1, 1);"
       "INSERT INTO meetings (id, app, started_at, listen) VALUES (1, '', 10, 'soniox'), (2, '', 2000, 'soniox');"
       "INSERT INTO meeting_sentences (meeting_id, start_ms, end_ms, lang, source) VALUES (1, 0, 1, '', 'x');");
  auto deleted = history->prune(1000);
  ASSERT_TRUE(deleted) << deleted.error();
  // Meeting 1, started at 10, goes with its sentence, yet the answer is 0 because meetings aren't
  // counted. With no message deleted the threads aren't tidied either, so thread 1 from the set-up
  // and thread 2 both stay, empty as they are.
  EXPECT_EQ(*deleted, 0u);
  EXPECT_EQ(text("SELECT group_concat(id) FROM meetings"), "2");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM meeting_sentences"), 0);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM threads"), 2);
}

TEST_F(MaintenanceTest, WipeEmptiesTheTablesChildrenFirst) {
  // This is the first message in a fresh file, so it gets id 1, which the issue inserted below
  // refers to.
  message(1, 1);
  exec("INSERT INTO glossary_terms (ja, vi, created_at) VALUES ('a', 'b', 1);"
       "INSERT INTO writing_advice (lang, items, created_at) VALUES ('ja', '[]', 1);"
       "INSERT INTO thread_corrections (conversation_id, to_thread, created_at) VALUES (1, 1, 1);"
       "INSERT INTO review_issues (message_id, lang, kind, created_at) VALUES (1, 'ja', 'k', 1);"
       "INSERT INTO meetings (id, app, started_at, listen) VALUES (1, '', 1, 'soniox');"
       "INSERT INTO meeting_sentences (meeting_id, start_ms, end_ms, lang, source) VALUES (1, 0, 1, '', 'x');"
       "CREATE TABLE wipe_log (name TEXT);");
  // Each of the nine tables holds exactly one row, so each trigger fires once and the log lists
  // the tables in the order they were emptied. A table added to the wipe needs a row above as well
  // as a trigger here, or it would not show up in the log.
  for (const char* table : {"meeting_sentences", "meetings", "thread_corrections", "review_issues", "writing_advice",
                            "messages", "threads", "conversations", "glossary_terms"})
    exec(std::string("CREATE TRIGGER log_") + table + " AFTER DELETE ON " + table +
         " BEGIN INSERT INTO wipe_log VALUES ('" + table + "'); END;");
  auto wiped = history->wipe(MessageLang::vi);
  ASSERT_TRUE(wiped) << wiped.error().text;
  EXPECT_EQ(text("SELECT group_concat(name, ',') FROM wipe_log"),
            "meeting_sentences,meetings,thread_corrections,review_issues,writing_advice,messages,threads,"
            "conversations,glossary_terms");
  EXPECT_EQ(integer("SELECT (SELECT COUNT(*) FROM glossary_terms) + (SELECT COUNT(*) FROM writing_advice) + "
                    "(SELECT COUNT(*) FROM conversations) + (SELECT COUNT(*) FROM meetings)"),
            0);
  // The History's connection is closed before the file is opened again, so the check covers a
  // fresh start on a wiped file.
  history.reset();
  auto reopened = History::open(file());
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(integer("PRAGMA user_version"), kSchemaVersion);
}

TEST_F(MaintenanceTest, WipedTextLeavesTheFileAndItsLog) {
  const std::string secret = "confidential-wiped-sentence-4711";
  for (int i = 0; i < 50; ++i) message(1, 1, secret);
  ASSERT_TRUE(history->wipe(MessageLang::vi));
  // SQLite may leave the bytes of deleted rows in free space, where no query finds them, so the
  // raw file is searched instead of the tables.
  EXPECT_EQ(file_bytes(file()).find(secret), std::string::npos);
  // The write-ahead log can hold copies of pages written earlier. The History is still open here,
  // so the log is not removed by a last connection closing; if there is none, it reads as empty.
  EXPECT_EQ(file_bytes(file().string() + "-wal").find(secret), std::string::npos);
}

TEST_F(MaintenanceTest, AWipeWhoseCompactionFailsHasStillDeleted) {
  message(1, 1);
  // The compaction works through an attached copy, which this limit forbids.
  history->locked([](sqlite::Database& db, std::int64_t) { sqlite3_limit(db.handle(), SQLITE_LIMIT_ATTACHED, 0); });
  auto wiped = history->wipe(MessageLang::vi);
  ASSERT_FALSE(wiped);
  // `deleted` tells the caller that the rows are gone although an error came back. A wipe that is
  // refused before it starts reports false here.
  EXPECT_TRUE(wiped.error().deleted);
  EXPECT_EQ(wiped.error().text, "too many attached databases - max 0");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM messages"), 0);
}

TEST_F(MaintenanceTest, BackupReplacesAnOlderFileAndRestoreBringsItBack) {
  message(1, 1, "kept in the backup");
  auto target = dir.path() / "backup.db";
  { std::ofstream(target) << "an older file"; }
  ASSERT_TRUE(history->backup_to(target));
  // Filed after the backup, so it must be gone once the restore is done: a restore replaces the
  // live data and doesn't merge into it.
  message(1, 2, "written after the backup");
  auto restored = history->restore_from(target, MessageLang::vi);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(text("SELECT group_concat(source, '|') FROM messages"), "kept in the backup");
  EXPECT_EQ(integer("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(text("PRAGMA journal_mode"), "wal") << "the live file keeps its write-ahead log";
  // The backup is first written under the name with `.partial`, and neither that file nor the
  // restore's own working file may outlast a success.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "backup.db.partial"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "history.db.restoring"));
}

TEST_F(MaintenanceTest, ARestoredMeetingIsCountedFromItsSentences) {
  auto meeting = history->start_meeting("soniox");
  ASSERT_TRUE(meeting) << meeting.error();
  ASSERT_TRUE(history->add_sentence(*meeting, 0, 1, "ja", "a"));
  ASSERT_TRUE(history->add_sentence(*meeting, 1, 2, "ja", "b"));
  // The meeting has to be ended, since a restore is refused while one is being recorded.
  ASSERT_TRUE(history->end_meeting(*meeting));
  auto backup = dir.path() / "backup.db";
  ASSERT_TRUE(history->backup_to(backup));
  {
    auto db = sqlite::Database::open(backup);
    ASSERT_TRUE(db) << db.error();
    // The stored count is made wrong in the backup alone. After the restore the list must say 2,
    // the number of sentence rows, which shows that the count was worked out again and not copied.
    ASSERT_TRUE(db->exec("UPDATE meetings SET sentence_count = 99"));
  }
  ASSERT_TRUE(history->restore_from(backup, MessageLang::vi));
  auto list = history->meetings();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].sentences, 2);
}

TEST_F(MaintenanceTest, BackupPathBytesAreKept) {
  std::string name = "backup-\xff\xfe.db";  // not UTF-8
  // A conversion of the path to text and back would change these two bytes, and the file would
  // then not be found under its original name.
  ASSERT_TRUE(history->backup_to(dir.path() / name));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / name));
}

TEST_F(MaintenanceTest, BackupIntoAMissingFolderFails) {
  auto failed = history->backup_to(dir.path() / "missing" / "b.db");
  ASSERT_FALSE(failed);
  // The error names the `.partial` file because that is the one the backup tries to open, not the
  // target itself.
  EXPECT_EQ(failed.error(), "unable to open database: " + (dir.path() / "missing" / "b.db.partial").string());
}

TEST_F(MaintenanceTest, AFailedBackupLeavesTheEarlierOneAsItWas) {
  auto target = dir.path() / "backup.db";
  ASSERT_TRUE(history->backup_to(target));
  std::string earlier = file_bytes(target);
  // The limit is set only after the first backup has succeeded, as writing a backup also needs an
  // attached database. From here on each backup on this connection fails.
  history->locked([](sqlite::Database& db, std::int64_t) { sqlite3_limit(db.handle(), SQLITE_LIMIT_ATTACHED, 0); });
  ASSERT_FALSE(history->backup_to(target));
  // Comparing the bytes shows that the earlier backup was neither truncated nor partly overwritten
  // by the failed attempt.
  EXPECT_EQ(file_bytes(target), earlier);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "backup.db.partial"));
}

TEST_F(MaintenanceTest, RestoreOfAnOlderVersionIsUpgraded) {
  message(1, 1, "from version 7");
  // Taken between the two messages, so the backup holds the first and not the one marked `live`.
  auto backup = version_7_backup(false);
  message(1, 2, "live");
  auto restored = history->restore_from(backup, MessageLang::vi);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(integer("PRAGMA user_version"), kSchemaVersion);
  // The upgrade adds `verdict` as an empty string, so nothing follows the colon. Were it NULL, the
  // joined text would be NULL too and group_concat would skip the row.
  EXPECT_EQ(text("SELECT group_concat(source || ':' || verdict, '|') FROM messages"), "from version 7:");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM meetings"), 0);
  EXPECT_TRUE(history->start_meeting("soniox")) << "the restored file has every table";
  // Five names are asked for and each must exist once, so a single table or index that the upgrade
  // leaves out gives 4.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('messages_reviews', 'review_tallies', "
                    "'issue_kind_tallies', 'wrong_groups', 'review_issues_by_wrong')"),
            5)
      << "and the statistics' tallies and indexes";
}

TEST_F(MaintenanceTest, ARestoreWhoseUpgradeFailsLeavesTheLiveData) {
  auto backup = version_7_backup(true);
  message(1, 2, "live");
  auto restored = history->restore_from(backup, MessageLang::vi);
  ASSERT_FALSE(restored);
  // This is SQLite's own text, passed on untranslated: the backup kept `verdict`, and the upgrade
  // tries to add it again.
  EXPECT_EQ(restored.error(), "duplicate column name: verdict");
  // The backup was taken before any message was filed, so finding `live` shows that the failed
  // upgrade never reached the live file.
  EXPECT_EQ(text("SELECT group_concat(source, '|') FROM messages"), "live");
  EXPECT_EQ(integer("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'meetings'"), 1);
}

// How a refused file is made: from SQL, as a text file, or as a real backup of the live history
// with one page of the glossary overwritten by garbage.
enum class Made { sql, text, damaged_backup };

// `name` becomes the test's suffix and, for SQL cases, the file name, so it must be unique and
// made of letters, digits and underscores. `sql` is read only when `made` is `sql`, which is the
// default, so those cases leave the last field out.
struct RefusedCase {
  std::string name;
  std::string sql;
  MessageLang lang;
  std::string message;
  Made made = Made::sql;
};

// GoogleTest finds this by its argument type and prints the case's name in its output; without it
// the struct would be shown as raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test beside the one MaintenanceTest already has.
class RefusedRestore : public MaintenanceTest, public ::testing::WithParamInterface<RefusedCase> {
 protected:
  // A backup of the live history, which has a glossary of several pages, with the glossary's root
  // page overwritten: every header and the schema are intact, only SQLite's own check can tell.
  std::filesystem::path damaged_backup() {
    // The notes alone come to 200 × 100 = 20,000 bytes, which is more than four pages at SQLite's
    // default size of 4096. The terms go into the live history and stay there after the backup.
    for (int i = 0; i < 200; ++i)
      EXPECT_TRUE(history->upsert_term("用語" + std::to_string(i), "thuật ngữ " + std::to_string(i),
                                       std::string(100, 'n'), records::TermKind::term));
    auto path = dir.path() / "damaged.db";
    EXPECT_TRUE(history->backup_to(path));
    std::int64_t page = 0;
    std::int64_t page_size = 0;
    {
      // Opened for reading only, and closed at the end of the block, so that SQLite has let go of
      // the file before its bytes are changed by hand.
      auto db = sqlite::Database::open(path, sqlite::Database::Mode::read_only);
      page = sqlite::query_integer(*db, "SELECT rootpage FROM sqlite_master WHERE name = 'glossary_terms'").value_or(0);
      page_size = sqlite::query_integer(*db, "PRAGMA page_size").value_or(0);
      EXPECT_GT(sqlite::query_integer(*db, "PRAGMA page_count").value_or(0), page + 1) << "the glossary spans pages";
    }
    // Page 1 holds the file header and the schema, which must stay intact. A failed query gives 0
    // and is caught here too.
    EXPECT_GT(page, 1);
    // Opening for both reading and writing keeps the existing contents; writing alone would
    // truncate the file.
    std::fstream bytes(path, std::ios::in | std::ios::out | std::ios::binary);
    // SQLite numbers pages from 1, so page 5 of 4096 bytes starts at 4 × 4096 = 16384. Exactly one
    // page is overwritten from there.
    bytes.seekp((page - 1) * page_size);
    bytes << std::string(static_cast<std::size_t>(page_size), '\xa5');
    return path;
  }
};

TEST_P(RefusedRestore, AnswersInTheUsersLanguageAndChangesNothing) {
  const auto& c = GetParam();
  std::filesystem::path candidate;
  switch (c.made) {
    case Made::text:
      candidate = dir.path() / "notes.txt";
      std::ofstream(candidate) << "just some text, long enough to be more than a header of anything at all.......";
      break;
    case Made::sql: candidate = make_file(c.name + ".db", c.sql); break;
    case Made::damaged_backup: candidate = damaged_backup(); break;
  }
  // Filed only after the candidate is made, because the damaged backup is taken from this same
  // history and must not contain the message.
  message(1, 2, "live");
  // Read after the switch, since making the damaged backup adds its terms to the live glossary.
  const auto terms_before = history->terms();
  ASSERT_TRUE(terms_before) << terms_before.error();
  auto restored = history->restore_from(candidate, c.lang);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), c.message);
  EXPECT_EQ(text("SELECT source FROM messages"), "live");
  // Checks the live file, not the candidate: a refused restore must not have carried any damage
  // over.
  EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
  auto terms_after = history->terms();
  ASSERT_TRUE(terms_after) << terms_after.error();
  EXPECT_EQ(terms_after->size(), terms_before->size());
  EXPECT_TRUE(history->add_message(1, NewMessage{"ja_vi", "s", "r"}).has_value()) << "later filing still works";
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "history.db.restoring"));
}

// Version 10 by its number and every table name of that version, but tables of someone else's
// making: the upgrade to the current version finds the columns it needs and nothing more.
const std::string kForeignColumns =
    "CREATE TABLE conversations (id INTEGER PRIMARY KEY, title TEXT);"
    "CREATE TABLE threads (id INTEGER PRIMARY KEY, conversation INTEGER);"
    "CREATE TABLE messages (id INTEGER PRIMARY KEY, thread_id INTEGER, direction TEXT, body TEXT, created_at INTEGER,"
    "  verdict TEXT);"
    "CREATE TABLE thread_corrections (id INTEGER PRIMARY KEY);"
    "CREATE TABLE glossary_terms (id INTEGER PRIMARY KEY, word TEXT);"
    "CREATE TABLE review_issues (id INTEGER PRIMARY KEY, message_id INTEGER, lang TEXT, kind TEXT, wrong TEXT,"
    "  created_at INTEGER);"
    "CREATE TABLE writing_advice (lang TEXT PRIMARY KEY);"
    "CREATE TABLE meetings (id INTEGER PRIMARY KEY);"
    "CREATE TABLE meeting_sentences (id INTEGER PRIMARY KEY);"
    "INSERT INTO conversations VALUES (1, 'not ours');"
    "PRAGMA user_version = 10;";

// No version is set here, so a case that uses this text alone gets SQLite's default of 0.
const std::string kThreeTables =
    "CREATE TABLE conversations (id INTEGER PRIMARY KEY); CREATE TABLE threads (id INTEGER PRIMARY KEY);"
    "CREATE TABLE messages (id INTEGER PRIMARY KEY);";
// The version a file of the next version of the program has.
const std::string kNewerVersion = "PRAGMA user_version = " + std::to_string(kSchemaVersion + 1) + ";";

// A file is called newer only if it has the three basic tables: `newer_vi` gets the advice to
// update, while `newer_without_tables`, with the same version number, is no backup at all. A
// version of -1 counts as newer, not as old. Triggers, views and tables or indexes with unknown
// names are refused as well. Cases that differ only in language check that both wordings are
// reached.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedRestore,
    ::testing::Values(
        RefusedCase{"text_vi", "", MessageLang::vi, kNotABackupVi, Made::text},
        RefusedCase{"text_ja", "", MessageLang::ja, kNotABackupJa, Made::text},
        RefusedCase{"version_0", kThreeTables, MessageLang::vi, kNotABackupVi},
        RefusedCase{"missing_table", "CREATE TABLE conversations (id); CREATE TABLE threads (id); PRAGMA user_version = 11;",
                    MessageLang::ja, kNotABackupJa},
        RefusedCase{"newer_vi", kThreeTables + kNewerVersion, MessageLang::vi, kNewerVi},
        RefusedCase{"newer_ja", kThreeTables + kNewerVersion, MessageLang::ja, kNewerJa},
        RefusedCase{"negative_is_newer", kThreeTables + "PRAGMA user_version = -1;", MessageLang::vi, kNewerVi},
        RefusedCase{"newer_without_tables", "CREATE TABLE x (id); " + kNewerVersion, MessageLang::vi,
                    kNotABackupVi},
        RefusedCase{"trigger", kThreeTables + "CREATE TRIGGER t AFTER INSERT ON messages BEGIN DELETE FROM threads; END;"
                                              "PRAGMA user_version = 11;",
                    MessageLang::vi, kNotABackupVi},
        RefusedCase{"view", kThreeTables + "CREATE VIEW v AS SELECT 1; PRAGMA user_version = 11;", MessageLang::ja,
                    kNotABackupJa},
        RefusedCase{"unknown_table", kThreeTables + "CREATE TABLE extra (x); PRAGMA user_version = 11;", MessageLang::vi,
                    kNotABackupVi},
        RefusedCase{"unknown_index", kThreeTables + "CREATE INDEX odd ON messages (id); PRAGMA user_version = 11;",
                    MessageLang::vi, kNotABackupVi},
        RefusedCase{"damaged_page_vi", "", MessageLang::vi, kNotABackupVi, Made::damaged_backup},
        RefusedCase{"damaged_page_ja", "", MessageLang::ja, kNotABackupJa, Made::damaged_backup},
        RefusedCase{"foreign_columns", kForeignColumns, MessageLang::vi, kNotABackupVi},
        // The three tables and the version of a real file, but not the other tables of that version.
        RefusedCase{"current_version_missing_tables_vi", kThreeTables + "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";", MessageLang::vi,
                    kNotABackupVi},
        RefusedCase{"current_version_missing_tables_ja", kThreeTables + "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";", MessageLang::ja,
                    kNotABackupJa},
        RefusedCase{"older_version_missing_tables", kThreeTables + "PRAGMA user_version = 7;", MessageLang::vi,
                    kNotABackupVi}),
    [](const auto& info) { return info.param.name; });

TEST_F(MaintenanceTest, AFileThatCannotBeOpenedNamesTheError) {
  auto vi = history->restore_from(dir.path() / "nowhere.db", MessageLang::vi);
  ASSERT_FALSE(vi);
  // Only the opening words are in the user's language; what follows the colon is SQLite's own
  // text. A missing file is thus told apart from one that is no backup.
  EXPECT_EQ(vi.error(), "Không mở được file: unable to open database file");
  auto ja = history->restore_from(dir.path() / "nowhere.db", MessageLang::ja);
  ASSERT_FALSE(ja);
  EXPECT_EQ(ja.error(), "ファイルを開けません: unable to open database file");
}

TEST_F(MaintenanceTest, NoRestoreWhileAMeetingIsRecorded) {
  auto backup = dir.path() / "backup.db";
  // Made before the meeting starts, so the file itself holds nothing that could cause the refusal.
  ASSERT_TRUE(history->backup_to(backup));
  auto meeting = history->start_meeting("soniox");
  ASSERT_TRUE(meeting);
  auto vi = history->restore_from(backup, MessageLang::vi);
  ASSERT_FALSE(vi);
  EXPECT_EQ(vi.error(), "Đang ghi lại cuộc họp; hãy dừng nghe rồi mới khôi phục");
  auto ja = history->restore_from(backup, MessageLang::ja);
  ASSERT_FALSE(ja);
  EXPECT_EQ(ja.error(), "会議を記録中です。聞き取りを止めてから復元してください");
  ASSERT_TRUE(history->end_meeting(*meeting));
  // The same file is accepted once the meeting has ended, which shows that only the recording
  // stood in the way.
  EXPECT_TRUE(history->restore_from(backup, MessageLang::vi));
}

}  // namespace
}  // namespace tolvenmarch::history
