#include <sqlite3.h>

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "history/history.h"
#include "history/schema.h"
#include "history/sqlite.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace tolvenmarch::history {
namespace {

using sqlite::Database;

// Opens the file without going through History, so no upgrade runs. The tests use it both to lay
// down old files and to look at the outcome.
Database open_raw(const std::filesystem::path& path) {
  auto db = Database::open(path);
  EXPECT_TRUE(db) << db.error();
  return std::move(*db);
}

// A failed query is recorded with its SQL and then gives -1, so the caller's comparison still runs
// and the test goes on.
std::int64_t integer(Database& db, const std::string& sql) {
  auto value = sqlite::query_integer(db, sql);
  EXPECT_TRUE(value) << sql << ": " << value.error();
  return value.value_or(-1);
}

// Rows of a query as text lines, columns joined by "|" (NULL as "NULL").
std::vector<std::string> rows(Database& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << sql << ": " << stmt.error();
  std::vector<std::string> lines;
  // The failure is already recorded above; returning here keeps step() from being called on a
  // statement that was not prepared.
  if (!stmt) return lines;
  for (;;) {
    auto row = stmt->step();
    EXPECT_TRUE(row) << row.error();
    // An error and the end of the rows both end the loop. After an error the lines read so far are
    // returned, and the failed expectation has marked the test.
    if (!row || !*row) return lines;
    std::string line;
    for (int column = 0; column < stmt->column_count(); ++column) {
      // Text is tried first, then integer; a column that yields neither is written as NULL. An
      // empty string therefore stays distinct from NULL: it adds nothing between the bars.
      auto as_text = stmt->text(column);
      auto as_integer = stmt->optional_integer(column);
      if (as_text) {
        line += *as_text;
      } else if (as_integer && *as_integer) {
        line += std::to_string(**as_integer);
      } else {
        line += "NULL";
      }
      // The bar follows the last column too, so a one-column row 'wal' becomes "wal|". The
      // expected strings in this file all end that way.
      line += '|';
    }
    lines.push_back(line);
  }
}

// The structure of the file: objects, columns, keys, unique constraints and indexes, one per line.
std::vector<std::string> describe(Database& db) {
  std::vector<std::string> out;
  // The autoindexes that SQLite makes for UNIQUE and PRIMARY KEY have generated names, so they are
  // left out here. They still appear below, in the index lines of their table.
  for (auto& object : rows(db, "SELECT type, name, tbl_name FROM sqlite_master "
                               "WHERE name NOT LIKE 'sqlite_autoindex%' ORDER BY type, name")) {
    out.push_back("object " + object);
  }
  for (auto& table : rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    std::string name = table.substr(0, table.size() - 1);
    // cid is the column's position, so two tables with the same columns in a different order do
    // not compare equal. An upgrade that adds columns has to end in the same order as a new file.
    for (auto& column : rows(db, fmt::format("SELECT cid, name, type, \"notnull\", dflt_value, pk "
                                             "FROM pragma_table_info('{}') ORDER BY cid", name))) {
      out.push_back(name + " column " + column);
    }
    for (auto& key : rows(db, fmt::format("SELECT \"from\", \"table\", \"to\", on_delete "
                                          "FROM pragma_foreign_key_list('{}')", name))) {
      out.push_back(name + " foreign key " + key);
    }
    // key = 1 keeps the indexed columns and drops the row id that SQLite appends. Collation and
    // direction are written only when they differ from the default, as in "lang,wrong
    // NOCASE,created_at". The name is shown only for origin c, a CREATE INDEX, because the others
    // have generated names. Sorting by the third column, the column list, makes the result
    // independent of the order in which the indexes were created.
    for (auto& index : rows(db, fmt::format("SELECT l.origin, l.\"unique\", "
                                            "(SELECT group_concat(name || CASE coll WHEN 'BINARY' THEN '' ELSE ' ' || coll END "
                                            "|| CASE desc WHEN 1 THEN ' DESC' ELSE '' END, ',') "
                                            " FROM pragma_index_xinfo(l.name) WHERE key = 1 ORDER BY seqno), "
                                            "CASE l.origin WHEN 'c' THEN l.name ELSE '' END, l.partial "
                                            "FROM pragma_index_list('{}') l ORDER BY 3", name))) {
      out.push_back(name + " index " + index);
    }
  }
  return out;
}

// The current schema, written out column by column: cid|name|type|notnull|default|pk.
const std::vector<std::string> kCurrentSchema = {
    "object index|meeting_sentences_by_id|meeting_sentences|",
    "object index|meeting_sentences_by_meeting|meeting_sentences|",
    "object index|messages_by_thread|messages|",
    "object index|messages_by_time|messages|",
    "object index|messages_reviews|messages|",
    "object index|review_issues_by_lang|review_issues|",
    "object index|review_issues_by_message|review_issues|",
    "object index|review_issues_by_wrong|review_issues|",
    "object index|threads_by_conversation|threads|",
    "object index|wrong_groups_by_size|wrong_groups|",
    "object table|conversations|conversations|",
    "object table|glossary_terms|glossary_terms|",
    "object table|issue_kind_tallies|issue_kind_tallies|",
    "object table|meeting_sentences|meeting_sentences|",
    "object table|meetings|meetings|",
    "object table|messages|messages|",
    "object table|review_issues|review_issues|",
    "object table|review_tallies|review_tallies|",
    "object table|sqlite_sequence|sqlite_sequence|",  // meeting and sentence ids are never reused
    "object table|thread_corrections|thread_corrections|",
    "object table|threads|threads|",
    "object table|writing_advice|writing_advice|",
    "object table|wrong_groups|wrong_groups|",
    "conversations column 0|id|INTEGER|0|NULL|1|",
    "conversations column 1|app|TEXT|1|NULL|0|",
    "conversations column 2|org|TEXT|1|''|0|",
    "conversations column 3|workspace|TEXT|1|''|0|",
    "conversations column 4|name|TEXT|1|NULL|0|",
    "conversations column 5|last_active|INTEGER|1|NULL|0|",
    "conversations column 6|keigo|TEXT|1|''|0|",
    "conversations column 7|note|TEXT|1|''|0|",
    "conversations column 8|legacy|INTEGER|1|0|0|",
    "conversations column 9|targets|TEXT|1|''|0|",
    "conversations index u|1|app,org,workspace,name||0|",
    "glossary_terms column 0|id|INTEGER|0|NULL|1|",
    "glossary_terms column 1|ja|TEXT|1|NULL|0|",
    "glossary_terms column 2|vi|TEXT|1|NULL|0|",
    "glossary_terms column 3|note|TEXT|1|''|0|",
    "glossary_terms column 4|created_at|INTEGER|1|NULL|0|",
    "glossary_terms column 5|kind|TEXT|1|'term'|0|",
    "glossary_terms index u|1|ja,vi||0|",
    "issue_kind_tallies column 0|lang|TEXT|1|NULL|1|",
    "issue_kind_tallies column 1|bucket|INTEGER|1|NULL|2|",
    "issue_kind_tallies column 2|kind|TEXT|1|NULL|3|",
    "issue_kind_tallies column 3|n|INTEGER|1|NULL|0|",
    "issue_kind_tallies index pk|1|lang,bucket,kind||0|",
    "meeting_sentences column 0|id|INTEGER|0|NULL|1|",
    "meeting_sentences column 1|meeting_id|INTEGER|1|NULL|0|",
    "meeting_sentences column 2|start_ms|INTEGER|1|NULL|0|",
    "meeting_sentences column 3|end_ms|INTEGER|1|NULL|0|",
    "meeting_sentences column 4|lang|TEXT|1|NULL|0|",
    "meeting_sentences column 5|source|TEXT|1|NULL|0|",
    "meeting_sentences column 6|translation|TEXT|0|NULL|0|",
    "meeting_sentences foreign key meeting_id|meetings|id|CASCADE|",
    "meeting_sentences index c|0|meeting_id,id|meeting_sentences_by_id|0|",
    "meeting_sentences index c|0|meeting_id,start_ms|meeting_sentences_by_meeting|0|",
    "meetings column 0|id|INTEGER|0|NULL|1|",
    "meetings column 1|app|TEXT|1|NULL|0|",
    "meetings column 2|started_at|INTEGER|1|NULL|0|",
    "meetings column 3|ended_at|INTEGER|0|NULL|0|",
    "meetings column 4|listen|TEXT|1|NULL|0|",
    "meetings column 5|translator|TEXT|1|''|0|",
    "meetings column 6|sentence_count|INTEGER|1|0|0|",
    "messages column 0|id|INTEGER|0|NULL|1|",
    "messages column 1|thread_id|INTEGER|1|NULL|0|",
    "messages column 2|direction|TEXT|1|NULL|0|",
    "messages column 3|source|TEXT|1|NULL|0|",
    "messages column 4|result|TEXT|1|NULL|0|",
    "messages column 5|back|TEXT|1|''|0|",
    "messages column 6|model|TEXT|1|''|0|",
    "messages column 7|prompt_version|INTEGER|1|0|0|",
    "messages column 8|first_token_ms|INTEGER|0|NULL|0|",
    "messages column 9|total_ms|INTEGER|0|NULL|0|",
    "messages column 10|created_at|INTEGER|1|NULL|0|",
    "messages column 11|feedback|INTEGER|1|0|0|",
    "messages column 12|mine|INTEGER|1|1|0|",
    "messages column 13|input_tokens|INTEGER|0|NULL|0|",
    "messages column 14|cached_tokens|INTEGER|0|NULL|0|",
    "messages column 15|output_tokens|INTEGER|0|NULL|0|",
    "messages column 16|verdict|TEXT|1|''|0|",
    "messages foreign key thread_id|threads|id|CASCADE|",
    "messages index c|0|created_at|messages_by_time|0|",
    "messages index c|0|direction,created_at,verdict|messages_reviews|1|",
    "messages index c|0|thread_id,created_at|messages_by_thread|0|",
    "review_issues column 0|id|INTEGER|0|NULL|1|",
    "review_issues column 1|message_id|INTEGER|1|NULL|0|",
    "review_issues column 2|lang|TEXT|1|NULL|0|",
    "review_issues column 3|kind|TEXT|1|NULL|0|",
    "review_issues column 4|wrong|TEXT|1|''|0|",
    "review_issues column 5|fix|TEXT|1|''|0|",
    "review_issues column 6|explanation|TEXT|1|''|0|",
    "review_issues column 7|created_at|INTEGER|1|NULL|0|",
    "review_issues foreign key message_id|messages|id|CASCADE|",
    "review_issues index c|0|lang,created_at|review_issues_by_lang|0|",
    "review_issues index c|0|lang,wrong NOCASE,created_at|review_issues_by_wrong|0|",
    "review_issues index c|0|message_id|review_issues_by_message|0|",
    "review_tallies column 0|direction|TEXT|1|NULL|1|",
    "review_tallies column 1|bucket|INTEGER|1|NULL|2|",
    "review_tallies column 2|reviews|INTEGER|1|NULL|0|",
    "review_tallies column 3|clean|INTEGER|1|NULL|0|",
    "review_tallies index pk|1|direction,bucket||0|",
    "sqlite_sequence column 0|name||0|NULL|0|",
    "sqlite_sequence column 1|seq||0|NULL|0|",
    "thread_corrections column 0|id|INTEGER|0|NULL|1|",
    "thread_corrections column 1|conversation_id|INTEGER|1|NULL|0|",
    "thread_corrections column 2|from_thread|INTEGER|0|NULL|0|",
    "thread_corrections column 3|to_thread|INTEGER|1|NULL|0|",
    "thread_corrections column 4|created_at|INTEGER|1|NULL|0|",
    "threads column 0|id|INTEGER|0|NULL|1|",
    "threads column 1|conversation_id|INTEGER|1|NULL|0|",
    "threads column 2|title|TEXT|1|NULL|0|",
    "threads column 3|pinned|INTEGER|1|0|0|",
    "threads column 4|created_at|INTEGER|1|NULL|0|",
    "threads column 5|last_active|INTEGER|1|NULL|0|",
    "threads column 6|archived|INTEGER|1|0|0|",
    "threads column 7|summary|TEXT|1|''|0|",
    "threads column 8|summary_messages|INTEGER|1|0|0|",
    "threads foreign key conversation_id|conversations|id|CASCADE|",
    "threads index c|0|conversation_id,last_active DESC|threads_by_conversation|0|",
    "writing_advice column 0|lang|TEXT|0|NULL|1|",
    "writing_advice column 1|items|TEXT|1|NULL|0|",
    "writing_advice column 2|created_at|INTEGER|1|NULL|0|",
    "writing_advice index pk|1|lang||0|",
    "wrong_groups column 0|lang|TEXT|1|NULL|1|",
    "wrong_groups column 1|folded|TEXT|1|NULL|2|",
    "wrong_groups column 2|n|INTEGER|1|NULL|0|",
    "wrong_groups index pk|1|lang,folded||0|",
    "wrong_groups index c|0|lang,n|wrong_groups_by_size|0|",
};

// A file as an older version of the program left it at `version`, written table by table in that
// version's final form.
void write_old_schema(Database& db, int version) {
  // Statements are collected first and run in order at the end. Version 0 adds no table, so such a
  // file carries only its version number.
  std::vector<std::string> sql;
  if (version >= 1) {
    std::string extra = version >= 3 ? ", keigo TEXT NOT NULL DEFAULT '', note TEXT NOT NULL DEFAULT ''" : "";
    // Before version 6 there is no org column and the unique key is (app, name, workspace). From 6
    // on, org and legacy exist and the key is (app, org, workspace, name). SQLite cannot alter a
    // table's UNIQUE constraint in place, so a file from before 6 needs its table rebuilt to reach
    // the current form.
    if (version < 6) {
      sql.push_back("CREATE TABLE conversations (id INTEGER PRIMARY KEY, app TEXT NOT NULL, name TEXT NOT NULL, "
                    "workspace TEXT NOT NULL DEFAULT '', last_active INTEGER NOT NULL" + extra +
                    ", UNIQUE (app, name, workspace))");
    } else {
      sql.push_back("CREATE TABLE conversations (id INTEGER PRIMARY KEY, app TEXT NOT NULL, org TEXT NOT NULL DEFAULT '', "
                    "workspace TEXT NOT NULL DEFAULT '', name TEXT NOT NULL, last_active INTEGER NOT NULL" + extra +
                    ", legacy INTEGER NOT NULL DEFAULT 0" +
                    (version >= 9 ? ", targets TEXT NOT NULL DEFAULT ''" : "") + ", UNIQUE (app, org, workspace, name))");
    }
    // Version 3 brought archived and the two summary columns, along with keigo and note on
    // conversations.
    sql.push_back(std::string("CREATE TABLE threads (id INTEGER PRIMARY KEY, conversation_id INTEGER NOT NULL "
                              "REFERENCES conversations(id) ON DELETE CASCADE, title TEXT NOT NULL, pinned INTEGER NOT "
                              "NULL DEFAULT 0, created_at INTEGER NOT NULL, last_active INTEGER NOT NULL") +
                  (version >= 3 ? ", archived INTEGER NOT NULL DEFAULT 0, summary TEXT NOT NULL DEFAULT '', "
                                  "summary_messages INTEGER NOT NULL DEFAULT 0"
                                : "") +
                  ")");
    sql.push_back("CREATE INDEX threads_by_conversation ON threads(conversation_id, last_active DESC)");
    // The optional columns stand in the order of the versions that brought them: feedback with 4,
    // mine with 5, the token counts with 7, verdict with 8. The current schema has the same order,
    // and describe() compares positions.
    sql.push_back(std::string("CREATE TABLE messages (id INTEGER PRIMARY KEY, thread_id INTEGER NOT NULL REFERENCES "
                              "threads(id) ON DELETE CASCADE, direction TEXT NOT NULL, source TEXT NOT NULL, result "
                              "TEXT NOT NULL, back TEXT NOT NULL DEFAULT '', model TEXT NOT NULL DEFAULT '', "
                              "prompt_version INTEGER NOT NULL DEFAULT 0, first_token_ms INTEGER, total_ms INTEGER, "
                              "created_at INTEGER NOT NULL") +
                  (version >= 4 ? ", feedback INTEGER NOT NULL DEFAULT 0" : "") +
                  (version >= 5 ? ", mine INTEGER NOT NULL DEFAULT 1" : "") +
                  (version >= 7 ? ", input_tokens INTEGER, cached_tokens INTEGER, output_tokens INTEGER" : "") +
                  (version >= 8 ? ", verdict TEXT NOT NULL DEFAULT ''" : "") + ")");
    sql.push_back("CREATE INDEX messages_by_thread ON messages(thread_id, created_at)");
    sql.push_back("CREATE TABLE thread_corrections (id INTEGER PRIMARY KEY, conversation_id INTEGER NOT NULL, "
                  "from_thread INTEGER, to_thread INTEGER NOT NULL, created_at INTEGER NOT NULL)");
  }
  if (version >= 2) {
    // kind arrives with version 7. The UNIQUE (ja, vi) pair is there from the start, and it
    // matters when notes are turned into terms: a pair can be filed only once.
    sql.push_back(std::string("CREATE TABLE glossary_terms (id INTEGER PRIMARY KEY, ja TEXT NOT NULL, vi TEXT NOT "
                              "NULL, note TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL") +
                  (version >= 7 ? ", kind TEXT NOT NULL DEFAULT 'term'" : "") + ", UNIQUE (ja, vi))");
  }
  if (version >= 8) {
    // A file at version 7 or below has neither this table nor writing_advice. The failing-step
    // tests below use such gaps to put a table of the wrong form in the way.
    sql.push_back("CREATE TABLE review_issues (id INTEGER PRIMARY KEY, message_id INTEGER NOT NULL REFERENCES "
                  "messages(id) ON DELETE CASCADE, lang TEXT NOT NULL, kind TEXT NOT NULL, wrong TEXT NOT NULL "
                  "DEFAULT '', fix TEXT NOT NULL DEFAULT '', explanation TEXT NOT NULL DEFAULT '', created_at "
                  "INTEGER NOT NULL)");
    sql.push_back("CREATE INDEX review_issues_by_lang ON review_issues(lang, created_at)");
    sql.push_back("CREATE TABLE writing_advice (lang TEXT PRIMARY KEY, items TEXT NOT NULL, created_at INTEGER NOT NULL)");
  }
  if (version >= 10) {
    // From version 13 on, meeting and sentence ids are never given out again.
    const std::string key = version >= 13 ? "id INTEGER PRIMARY KEY AUTOINCREMENT" : "id INTEGER PRIMARY KEY";
    // No version written here has a sentence_count column on meetings or the index
    // meeting_sentences_by_id. Both are in the current schema, so the upgrade has to add them even
    // to a version 13 file.
    sql.push_back("CREATE TABLE meetings (" + key + ", app TEXT NOT NULL, started_at INTEGER NOT NULL, "
                  "ended_at INTEGER, listen TEXT NOT NULL, translator TEXT NOT NULL DEFAULT '')");
    sql.push_back("CREATE TABLE meeting_sentences (" + key + ", meeting_id INTEGER NOT NULL REFERENCES "
                  "meetings(id) ON DELETE CASCADE, start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL, lang TEXT NOT "
                  "NULL, source TEXT NOT NULL, translation TEXT)");
    sql.push_back("CREATE INDEX meeting_sentences_by_meeting ON meeting_sentences(meeting_id, start_ms)");
  }
  if (version >= 11) {
    sql.push_back("CREATE INDEX messages_reviews ON messages (direction, created_at, verdict) WHERE verdict != ''");
    // Created for version 11 and dropped again in the version 12 block below, so only a version 11
    // file really holds this index. The upgrade from 11 has to remove it, as the current schema
    // does not list it.
    sql.push_back("CREATE INDEX review_issues_by_kind ON review_issues (lang, kind, created_at)");
    sql.push_back("CREATE INDEX review_issues_by_wrong ON review_issues (lang, wrong COLLATE NOCASE, created_at)");
  }
  if (version >= 12) {
    sql.push_back("CREATE TABLE review_tallies (direction TEXT NOT NULL, bucket INTEGER NOT NULL, reviews INTEGER NOT "
                  "NULL, clean INTEGER NOT NULL, PRIMARY KEY (direction, bucket)) WITHOUT ROWID");
    sql.push_back("CREATE TABLE issue_kind_tallies (lang TEXT NOT NULL, bucket INTEGER NOT NULL, kind TEXT NOT NULL, "
                  "n INTEGER NOT NULL, PRIMARY KEY (lang, bucket, kind)) WITHOUT ROWID");
    sql.push_back("CREATE TABLE wrong_groups (lang TEXT NOT NULL, folded TEXT NOT NULL, n INTEGER NOT NULL, "
                  "PRIMARY KEY (lang, folded)) WITHOUT ROWID");
    sql.push_back("CREATE INDEX wrong_groups_by_size ON wrong_groups (lang, n)");
    sql.push_back("DROP INDEX review_issues_by_kind");
    sql.push_back("CREATE INDEX review_issues_by_message ON review_issues (message_id)");
    sql.push_back("CREATE INDEX messages_by_time ON messages (created_at)");
  }
  // Without this number the file would count as version 0, and the upgrade would try to create
  // tables that are already there.
  sql.push_back(fmt::format("PRAGMA user_version = {}", version));
  // ASSERT_TRUE returns from this function only, which is why the function is void. The calling
  // test carries on with whatever was written up to the failing statement.
  for (const auto& statement : sql) ASSERT_TRUE(db.exec(statement)) << statement << ": " << db.error_text();
}

class SchemaTest : public ::testing::Test {
 protected:
  // The fixture is built anew for each test, so each test has its own folder and this path starts
  // out without a file.
  std::filesystem::path file() const { return dir.path() / "history.db"; }
  test::TempDir dir;
};

TEST_F(SchemaTest, NewFileGetsTheCurrentSchemaAtTheCurrentVersion) {
  // Neither nested nor folder exists yet, so open has to create the folders as well as the file.
  auto opened = History::open(dir.path() / "nested" / "folder" / "history.db");
  ASSERT_TRUE(opened) << opened.error();
  auto db = open_raw(dir.path() / "nested" / "folder" / "history.db");
  EXPECT_EQ(integer(db, "PRAGMA user_version"), kSchemaVersion);
  // WAL mode is kept in the file itself, so this separate connection sees what History has set.
  EXPECT_EQ(rows(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal|"});
  EXPECT_EQ(describe(db), kCurrentSchema);
}

TEST_F(SchemaTest, EveryOlderVersionUpgradesToTheSameSchema) {
  // Goes from an empty file at version 0 up to the last version before the current one. Each round
  // has its own folder, and SCOPED_TRACE adds the version to a failure message.
  for (int version = 0; version < kSchemaVersion; ++version) {
    SCOPED_TRACE(version);
    test::TempDir folder;
    {
      // The inner scope closes the raw connection before History opens the file, so the upgrade
      // meets no second connection.
      auto db = open_raw(folder.path() / "old.db");
      write_old_schema(db, version);
    }
    auto opened = History::open(folder.path() / "old.db");
    ASSERT_TRUE(opened) << opened.error();
    auto db = open_raw(folder.path() / "old.db");
    EXPECT_EQ(integer(db, "PRAGMA user_version"), kSchemaVersion);
    EXPECT_EQ(describe(db), kCurrentSchema);
    // What a restore compares a backup with.
    EXPECT_EQ(schema_shape(db), current_schema_shape());
  }
}

TEST_F(SchemaTest, Version4FileConvertsMessagesConversationsAndNotes) {
  {
    auto db = open_raw(file());
    write_old_schema(db, 4);
    // The rows cover the cases of the conversion. Teams and Slack use workspace differently, and
    // the 'other' rows have a note with keigo, a note of blanks only (one of them a wide space), a
    // note without keigo, and a name that the glossary already holds.
    ASSERT_TRUE(db.exec(R"sql(
      INSERT INTO conversations (id, app, name, workspace, last_active, keigo, note) VALUES
        (1, 'teams', 'Sales', 'Contoso', 100, '', ''),
        (2, 'slack', 'general', 'acme', 200, '', ''),
        (3, 'other', 'Tanaka', '', 300, 'polite', '  Likes short answers '),
        (4, 'other', 'Suzuki', '', 400, 'formal', ' 　 '),
        (5, 'other', 'Sato', '', 500, '', 'Boss'),
        (6, 'other', 'Kato', '', 600, 'casual', 'Friend');
      INSERT INTO glossary_terms (ja, vi, note, created_at) VALUES ('Kato', 'Kato', 'kept', 50);
      INSERT INTO threads (id, conversation_id, title, pinned, created_at, last_active) VALUES (7, 1, 't', 1, 10, 20);
      INSERT INTO messages (id, thread_id, direction, source, result, created_at, feedback) VALUES
        (1, 7, 'ja_vi', 'a', 'b', 11, 1), (2, 7, 'vi_ja', 'c', 'd', 12, 0), (3, 7, 'review_ja', 'e', 'f', 13, 0);
    )sql"));
  }
  ASSERT_TRUE(History::open(file()));
  auto db = open_raw(file());

  // mine is derived from direction: the ja_vi message gets 0, while vi_ja and review_ja get 1. The
  // feedback of message 1 is carried over, and the new token column stays NULL.
  EXPECT_EQ(rows(db, "SELECT id, mine, feedback, verdict, input_tokens FROM messages ORDER BY id"),
            (std::vector<std::string>{"1|0|1||NULL|", "2|1|0||NULL|", "3|1|0||NULL|"}));
  // For Teams the old workspace 'Contoso' moves to org and the row is marked legacy. For Slack
  // 'acme' stays the workspace and legacy is 0.
  EXPECT_EQ(rows(db, "SELECT id, app, org, workspace, name, last_active, keigo, legacy, targets FROM conversations "
                     "WHERE id <= 2 ORDER BY id"),
            (std::vector<std::string>{"1|teams|Contoso||Sales|100||1||", "2|slack||acme|general|200||0||"}));
  // Notes become person terms dated with the conversation's last_active. Tanaka's note is trimmed
  // and gets a keigo line, Sato's stands alone. Suzuki's blank note makes no term although keigo
  // is set, and Kato's existing term is kept unchanged, so 'Friend' does not replace 'kept'.
  EXPECT_EQ(rows(db, "SELECT ja, vi, note, created_at, kind FROM glossary_terms ORDER BY ja"),
            (std::vector<std::string>{"Kato|Kato|kept|50|term|", "Sato|Sato|Boss|500|person|",
                                      "Tanaka|Tanaka|Likes short answers\nKeigo: polite|300|person|"}));
  // The thread survives the rebuild of its conversation and loses its pin.
  EXPECT_EQ(rows(db, "SELECT id, conversation_id, pinned FROM threads"), std::vector<std::string>{"7|1|0|"});
  // Rebuilding a parent table can leave children pointing at nothing; zero rows here means every
  // reference still finds its row.
  EXPECT_EQ(integer(db, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
}

TEST_F(SchemaTest, Version7FileRunsOnlyTheLaterSteps) {
  {
    auto db = open_raw(file());
    write_old_schema(db, 7);
    // These rows would come out differently if the earlier conversions ran again: a ja_vi message
    // marked mine, a pinned thread, and a conversation with both keigo and a note.
    ASSERT_TRUE(db.exec(R"sql(
      INSERT INTO conversations (id, app, org, workspace, name, last_active, keigo, note, legacy)
        VALUES (1, 'teams', 'Contoso', '', 'Sales', 100, 'polite', 'a note', 1);
      INSERT INTO threads (id, conversation_id, title, pinned, created_at, last_active) VALUES (2, 1, 't', 1, 10, 20);
      INSERT INTO messages (id, thread_id, direction, source, result, created_at, mine, input_tokens)
        VALUES (3, 2, 'ja_vi', 's', 'r', 30, 1, 42);
    )sql"));
  }
  ASSERT_TRUE(History::open(file()));
  auto db = open_raw(file());
  // Everything is as inserted; only targets is new, with its empty default.
  EXPECT_EQ(rows(db, "SELECT org, workspace, name, keigo, note, legacy, targets FROM conversations"),
            std::vector<std::string>{"Contoso||Sales|polite|a note|1||"});
  // The upgrade from version 4 clears pins and sets mine to 0 for ja_vi. Here the pin and the 1
  // survive, and no glossary term is made from the note, so those conversions belong to steps that
  // a version 7 file has already passed.
  EXPECT_EQ(rows(db, "SELECT pinned FROM threads"), std::vector<std::string>{"1|"});
  EXPECT_EQ(rows(db, "SELECT mine, input_tokens, verdict FROM messages"), std::vector<std::string>{"1|42||"});
  EXPECT_EQ(integer(db, "SELECT COUNT(*) FROM glossary_terms"), 0);
}

// A version 12 file's meetings keep their rows and ids; after the upgrade a deleted meeting's id,
// and its sentences' ids, are not given out again.
TEST_F(SchemaTest, Version12MeetingsKeepTheirIdsAndIdsAreNotReused) {
  {
    auto db = open_raw(file());
    write_old_schema(db, 12);
    // Meeting 9 and sentence 11 have the highest ids of their tables. Only the highest id shows
    // the difference, because a plain INTEGER PRIMARY KEY takes the largest id present plus one.
    ASSERT_TRUE(db.exec(R"sql(
      INSERT INTO meetings (id, app, started_at, ended_at, listen, translator) VALUES
        (4, 'zoom', 100, 200, 'soniox', 'gemini'), (9, 'teams', 300, 400, 'soniox', '');
      INSERT INTO meeting_sentences (id, meeting_id, start_ms, end_ms, lang, source, translation) VALUES
        (7, 4, 0, 10, 'ja', 'a', 'b'), (11, 9, 5, 6, 'vi', 'c', NULL);
    )sql"));
  }
  auto history = History::open(file());
  ASSERT_TRUE(history) << history.error();
  {
    // This connection is closed again before the deletion below, so that History works on the file
    // alone.
    auto db = open_raw(file());
    EXPECT_EQ(rows(db, "SELECT id, app, started_at, ended_at, listen, translator FROM meetings ORDER BY id"),
              (std::vector<std::string>{"4|zoom|100|200|soniox|gemini|", "9|teams|300|400|soniox||"}));
    EXPECT_EQ(rows(db, "SELECT id, meeting_id, source, translation FROM meeting_sentences ORDER BY id"),
              (std::vector<std::string>{"7|4|a|b|", "11|9|c|NULL|"}));
    EXPECT_TRUE(rows(db, "PRAGMA foreign_key_check").empty());
  }
  // Deleting meeting 9 takes its sentence 11 along, which leaves 4 and 7 as the largest ids.
  // Without AUTOINCREMENT the next ids would be 5 and 8; with it they follow the largest ever
  // used, giving 10 and 12.
  ASSERT_TRUE((*history)->delete_meeting(9, MessageLang::vi));
  auto next = (*history)->start_meeting("soniox");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, 10);
  auto sentence = (*history)->add_sentence(*next, 0, 1, "ja", "x");
  ASSERT_TRUE(sentence) << sentence.error();
  EXPECT_EQ(*sentence, 12);
}

TEST_F(SchemaTest, Version13MeetingsGetTheirSentenceCounts) {
  {
    auto db = open_raw(file());
    write_old_schema(db, 13);
    // The three meetings have two, one and no sentences. The one without any makes sure that a
    // count of 0 comes out and that the meeting is not dropped from the list.
    ASSERT_TRUE(db.exec(R"sql(
      INSERT INTO meetings (id, app, started_at, ended_at, listen, translator) VALUES
        (4, 'zoom', 100, 200, 'soniox', 'gemini'), (9, 'teams', 300, NULL, 'soniox', ''), (12, '', 500, 600, 'soniox', '');
      INSERT INTO meeting_sentences (id, meeting_id, start_ms, end_ms, lang, source, translation) VALUES
        (7, 4, 0, 10, 'ja', 'a', 'b'), (11, 9, 5, 6, 'vi', 'c', NULL), (13, 4, 20, 30, 'ja', 'd', NULL);
    )sql"));
  }
  auto history = History::open(file());
  ASSERT_TRUE(history) << history.error();
  auto list = (*history)->meetings();
  ASSERT_TRUE(list) << list.error();
  std::vector<std::string> counts;
  for (const auto& meeting : *list) counts.push_back(fmt::format("{}:{}", meeting.id, meeting.sentences));
  // The list runs from the latest meeting to the earliest, so 12 comes first and 4 last.
  EXPECT_EQ(counts, (std::vector<std::string>{"12:0", "9:1", "4:2"}));
  // Sentences filed from now on are counted as they come.
  ASSERT_TRUE((*history)->add_sentence(9, 7, 8, "vi", "e"));
  // The second argument is a sentence id to start after: sentence 11 is left out and only the one
  // just added comes back.
  auto fresh = (*history)->meeting(9, 11);
  ASSERT_TRUE(fresh && *fresh);
  ASSERT_EQ((*fresh)->size(), 1u);
  EXPECT_EQ((**fresh)[0].source, "e");
  // Index 1 is meeting 9, whose count has gone from 1 to 2.
  EXPECT_EQ((*(*history)->meetings())[1].sentences, 2);
}

TEST_F(SchemaTest, FailingStepKeepsEarlierStepsAndTurnsForeignKeysBackOn) {
  auto db = open_raw(file());
  write_old_schema(db, 7);
  // A table of this name stands in the way of the step from 7 to 8, which creates its own
  // review_issues.
  ASSERT_TRUE(db.exec("CREATE TABLE review_issues (x INTEGER)"));

  auto migrated = migrate(db);
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error(), "table review_issues already exists");
  // The version stays at 7 and messages has no verdict column, so nothing of the failed step is
  // left in the file. A version raised too early would make the next start skip the step.
  EXPECT_EQ(integer(db, "PRAGMA user_version"), 7);
  // With enforcement left off, later deletions on this connection would no longer cascade to
  // threads, messages and sentences.
  EXPECT_EQ(integer(db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(integer(db, "SELECT COUNT(*) FROM pragma_table_info('messages') WHERE name = 'verdict'"), 0);

  // Nothing has moved since the first attempt, so opening through History meets the same table and
  // passes on the same SQLite text.
  auto opened = History::open(file());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "table review_issues already exists");
}

TEST_F(SchemaTest, FailingLaterStepKeepsTheStepsBeforeIt) {
  auto db = open_raw(file());
  write_old_schema(db, 5);
  // meetings is first created by the step to version 10, so the steps to 6, 7, 8 and 9 succeed
  // before this table gets in the way.
  ASSERT_TRUE(db.exec("CREATE TABLE meetings (x INTEGER)"));
  ASSERT_FALSE(migrate(db));
  // Each step is kept on its own: the file stands at 9, with the targets column that version 9
  // brought, and not back at 5.
  EXPECT_EQ(integer(db, "PRAGMA user_version"), 9);
  EXPECT_EQ(integer(db, "SELECT COUNT(*) FROM pragma_table_info('conversations') WHERE name = 'targets'"), 1);
}

TEST_F(SchemaTest, DanglingRowsAfterUpgradeAreOnlyLogged) {
  {
    auto db = open_raw(file());
    write_old_schema(db, 9);
    // There is no conversation 99. The insert succeeds because this raw connection does not
    // enforce foreign keys.
    ASSERT_TRUE(db.exec("INSERT INTO threads (conversation_id, title, created_at, last_active) VALUES (99, 't', 1, 1)"));
  }
  // Has to exist before the open, because the warning is written while the file is being migrated.
  log::Capture capture;
  ASSERT_TRUE(History::open(file()));
  EXPECT_TRUE(capture.contains("warning tolvenmarch_lib::history: history: 1 rows refer to missing rows after migrating"))
      << fmt::format("{}", fmt::join(capture.lines(), "\n"));
  auto db = open_raw(file());
  // The dangling thread is reported but not deleted, and it does not make the open fail.
  EXPECT_EQ(integer(db, "SELECT COUNT(*) FROM threads"), 1);
}

// Stands in for SQLite's busy wait on one connection: the first time the file is locked, tells the
// test and waits until the test lets it go on; after that, short pauses.
class HeldBusyWait {
 public:
  // SQLite keeps one busy handler per connection and stores this object's address with it. The
  // object must therefore stay in place for as long as the connection may run into a lock.
  explicit HeldBusyWait(Database& db) { sqlite3_busy_handler(db.handle(), &HeldBusyWait::busy, this); }

  void wait_until_busy() {
    std::unique_lock lock(mutex_);
    // busy_ is never reset, so the call returns at once if the lock was hit before the test got
    // here.
    changed_.wait(lock, [this] { return busy_; });
  }
  void go_on() {
    std::lock_guard lock(mutex_);
    // Stays true from here on, so later calls of the handler pass their wait without stopping.
    go_on_ = true;
    changed_.notify_all();
  }

 private:
  // SQLite calls this on the thread whose statement met the lock. tries is the number of earlier
  // calls for the same lock, so it is 0 the first time. Returning 1 makes SQLite try again, and 0
  // makes the statement fail as busy.
  static int busy(void* self, int tries) {
    auto& wait = *static_cast<HeldBusyWait*>(self);
    std::unique_lock lock(wait.mutex_);
    wait.busy_ = true;
    wait.changed_.notify_all();
    // Waiting releases the mutex, which is what lets wait_until_busy() and go_on() get in from the
    // test's thread.
    wait.changed_.wait(lock, [&wait] { return wait.go_on_; });
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // With a pause of at least 1 ms from the second call on, this gives up after about five
    // seconds or more, so a lock that is never released cannot hang the test once go_on() has been
    // called.
    return tries < 5000 ? 1 : 0;
  }

  // Guards both flags, which are shared between the test's thread and the thread that runs the
  // handler.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false;
  bool go_on_ = false;
};

TEST_F(SchemaTest, TwoConnectionsUpgradingAFreshFileAtOnceTakeTurns) {
  auto first = open_raw(file());
  // In WAL mode a writer does not block readers, so the second connection can still read the file
  // while the first holds the write lock. It is stopped only when it wants to write.
  ASSERT_TRUE(first.exec("PRAGMA journal_mode = WAL"));
  auto second = open_raw(file());
  HeldBusyWait second_waits(second);
  // The first start holds the write lock when the second begins: the second has to wait.
  ASSERT_TRUE(first.exec("BEGIN IMMEDIATE"));
  // Written by the thread and read only after join(), so it needs no lock of its own.
  Result<void> second_migrated;
  std::thread second_start([&] { second_migrated = migrate(second); });
  // From here on the second connection is known to be parked inside its busy handler, so the order
  // of events does not depend on timing.
  second_waits.wait_until_busy();
  // While the second waits, the first upgrades the whole file.
  EXPECT_TRUE(first.exec("ROLLBACK"));
  // The file goes from empty to current while the second is held. If the second relied on a
  // version it had read before waiting, it would now try to create tables that exist, and fail.
  auto first_migrated = migrate(first);
  // Must come before join(), since the thread cannot end while its handler waits. The results are
  // asserted only after the join: an early return with the thread still joinable would end the
  // whole program.
  second_waits.go_on();
  second_start.join();
  ASSERT_TRUE(first_migrated) << first_migrated.error();
  ASSERT_TRUE(second_migrated) << second_migrated.error();
  EXPECT_EQ(integer(second, "PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(describe(second), kCurrentSchema);
}

TEST_F(SchemaTest, TwoFirstStartsAtOnceBothOpenTheHistory) {
  // Here nothing steers the order of the two starts, so the race is run twenty times, each time on
  // a fresh folder.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    test::TempDir folder;
    // The profile folder is missing as well, so the two starts also meet while creating it.
    const auto path = folder.path() / "profile" / "history.db";
    // Holds each thread until both have arrived, so that the two opens begin as close together as
    // possible.
    std::barrier start(2);
    Result<std::unique_ptr<History>> opened[2];
    std::vector<std::thread> starts;
    for (auto& result : opened) {
      // result refers to a separate array element for each thread, so the two never write to the
      // same object.
      starts.emplace_back([&start, &result, &path] {
        start.arrive_and_wait();
        result = History::open(path);
      });
    }
    // Both threads must be finished before the results are read and before the barrier and path
    // they refer to go away.
    for (auto& thread : starts) thread.join();
    for (const auto& result : opened) ASSERT_TRUE(result) << result.error();
    auto db = open_raw(path);
    EXPECT_EQ(describe(db), kCurrentSchema);
  }
}

TEST_F(SchemaTest, CurrentAndNewerFilesAreLeftAlone) {
  // The second value stands for a file written by a later program. It has to open without being
  // changed or taken back to the current version.
  for (int version : {kSchemaVersion, kSchemaVersion + 1}) {
    SCOPED_TRACE(version);
    test::TempDir folder;
    {
      auto db = open_raw(folder.path() / "h.db");
      // Tables the steps would create, in forms they would not, and a dangling row.
      ASSERT_TRUE(db.exec(fmt::format("CREATE TABLE threads (id INTEGER PRIMARY KEY, conversation_id INTEGER "
                                      "REFERENCES conversations(id)); INSERT INTO threads VALUES (1, 5); "
                                      "PRAGMA user_version = {}",
                                      version)));
    }
    log::Capture capture;
    ASSERT_TRUE(History::open(folder.path() / "h.db"));
    // Thread 1 refers to a conversation 5 that does not exist. No warning about it shows that the
    // search for dangling rows is skipped when there was nothing to migrate.
    EXPECT_TRUE(capture.lines().empty());
    auto db = open_raw(folder.path() / "h.db");
    EXPECT_EQ(integer(db, "PRAGMA user_version"), version);
    // Only the table made above is there, so no step has added its own tables or indexes.
    EXPECT_EQ(rows(db, "SELECT name FROM sqlite_master ORDER BY name"), std::vector<std::string>{"threads|"});
  }
}

TEST_F(SchemaTest, NegativeVersionFailsTheOpen) {
  {
    auto db = open_raw(file());
    // A negative number is below every step's version, yet it must not be treated like the 0 of a
    // new file.
    ASSERT_TRUE(db.exec("PRAGMA user_version = -3"));
  }
  auto opened = History::open(file());
  ASSERT_FALSE(opened);
  auto db = open_raw(file());
  // The refused open leaves the file without tables: the version was turned down before any step
  // ran.
  EXPECT_EQ(rows(db, "SELECT name FROM sqlite_master"), std::vector<std::string>{});
}

TEST_F(SchemaTest, UnopenableFileReportsSqliteText) {
  // The path exists but is a folder, so creating missing parent folders succeeds and it is SQLite
  // that fails. Its own text must reach the caller.
  std::filesystem::create_directories(dir.path() / "a-folder");
  auto opened = History::open(dir.path() / "a-folder");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "unable to open database file");
}

TEST_F(SchemaTest, FileNamesAreNeverUris) {
  auto previous = std::filesystem::current_path();
  // The name has to begin with "file:" to look like a URI, so it is given as a relative path, and
  // the working directory decides where the file lands.
  std::filesystem::current_path(dir.path());
  auto opened = History::open("file:backup.db?mode=memory");
  // Put back before the first assertion, because a failing ASSERT returns at once and would leave
  // the following tests in the temporary folder.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(opened) << opened.error();
  // Read as a URI, the name would mean a database in memory and leave nothing on disk. A file with
  // the whole literal name, question mark included, shows that it was taken as a plain path.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "file:backup.db?mode=memory"));
}

}  // namespace
}  // namespace tolvenmarch::history
