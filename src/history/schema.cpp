#include "history/schema.h"

#include <array>
#include <string>

#include <fmt/format.h>

#include "history/writing_tallies.h"
#include "util/log.h"
#include "util/unicode.h"

namespace tolvenmarch::history {

namespace {

using sqlite::Database;

Result<void> step_1(Database& db) {
  return db.exec(R"sql(
    CREATE TABLE conversations (
      id INTEGER PRIMARY KEY,
      app TEXT NOT NULL,
      name TEXT NOT NULL,
      workspace TEXT NOT NULL DEFAULT '',
      last_active INTEGER NOT NULL,
      UNIQUE (app, name, workspace)
    );
    CREATE TABLE threads (
      id INTEGER PRIMARY KEY,
      conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
      title TEXT NOT NULL,
      pinned INTEGER NOT NULL DEFAULT 0,
      created_at INTEGER NOT NULL,
      last_active INTEGER NOT NULL
    );
    CREATE INDEX threads_by_conversation ON threads (conversation_id, last_active DESC);
    CREATE TABLE messages (
      id INTEGER PRIMARY KEY,
      thread_id INTEGER NOT NULL REFERENCES threads(id) ON DELETE CASCADE,
      direction TEXT NOT NULL,
      source TEXT NOT NULL,
      result TEXT NOT NULL,
      back TEXT NOT NULL DEFAULT '',
      model TEXT NOT NULL DEFAULT '',
      prompt_version INTEGER NOT NULL DEFAULT 0,
      first_token_ms INTEGER,
      total_ms INTEGER,
      created_at INTEGER NOT NULL
    );
    CREATE INDEX messages_by_thread ON messages (thread_id, created_at);
    CREATE TABLE thread_corrections (
      id INTEGER PRIMARY KEY,
      conversation_id INTEGER NOT NULL,
      from_thread INTEGER,
      to_thread INTEGER NOT NULL,
      created_at INTEGER NOT NULL
    );
  )sql");
}

Result<void> step_2(Database& db) {
  return db.exec(R"sql(
    CREATE TABLE glossary_terms (
      id INTEGER PRIMARY KEY,
      ja TEXT NOT NULL,
      vi TEXT NOT NULL,
      note TEXT NOT NULL DEFAULT '',
      created_at INTEGER NOT NULL,
      UNIQUE (ja, vi)
    );
  )sql");
}

Result<void> step_3(Database& db) {
  return db.exec(R"sql(
    ALTER TABLE threads ADD COLUMN archived INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE threads ADD COLUMN summary TEXT NOT NULL DEFAULT '';
    ALTER TABLE threads ADD COLUMN summary_messages INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE conversations ADD COLUMN keigo TEXT NOT NULL DEFAULT '';
    ALTER TABLE conversations ADD COLUMN note TEXT NOT NULL DEFAULT '';
  )sql");
}

Result<void> step_4(Database& db) {
  return db.exec("ALTER TABLE messages ADD COLUMN feedback INTEGER NOT NULL DEFAULT 0;");
}

// Until this version every user was Vietnamese, so a Japanese source came from the other side.
Result<void> step_5(Database& db) {
  return db.exec(R"sql(
    ALTER TABLE messages ADD COLUMN mine INTEGER NOT NULL DEFAULT 1;
    UPDATE messages SET mine = 0 WHERE direction = 'ja_vi';
  )sql");
}

// Teams conversations used to be named after their team with the organisation as workspace; they
// become chats of the organisation, marked legacy until the team's first channel takes them over.
Result<void> step_6(Database& db) {
  return db.exec(R"sql(
    CREATE TABLE conversations_new (
      id INTEGER PRIMARY KEY,
      app TEXT NOT NULL,
      org TEXT NOT NULL DEFAULT '',
      workspace TEXT NOT NULL DEFAULT '',
      name TEXT NOT NULL,
      last_active INTEGER NOT NULL,
      keigo TEXT NOT NULL DEFAULT '',
      note TEXT NOT NULL DEFAULT '',
      legacy INTEGER NOT NULL DEFAULT 0,
      UNIQUE (app, org, workspace, name)
    );
    INSERT INTO conversations_new (id, app, org, workspace, name, last_active, keigo, note, legacy)
      SELECT id, app,
             CASE WHEN app = 'teams' THEN workspace ELSE '' END,
             CASE WHEN app = 'teams' THEN '' ELSE workspace END,
             name, last_active, keigo, note,
             CASE WHEN app = 'teams' THEN 1 ELSE 0 END
        FROM conversations;
    DROP TABLE conversations;
    ALTER TABLE conversations_new RENAME TO conversations;
  )sql");
}

// Conversation notes move into the glossary as people; the pin flag is retired.
Result<void> move_notes_to_people(Database& db) {
  auto select = db.prepare("SELECT name, note, keigo, last_active FROM conversations ORDER BY id");
  if (!select) return fail(select.error());
  auto insert = db.prepare(
      "INSERT OR IGNORE INTO glossary_terms (ja, vi, note, created_at, kind) VALUES (?1, ?1, ?2, ?3, 'person')");
  if (!insert) return fail(insert.error());
  for (;;) {
    auto row = select->step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    auto name = select->text(0);
    auto note = select->text(1);
    auto keigo = select->text(2);
    auto last_active = select->integer(3);
    if (!name) return fail(name.error());
    if (!note) return fail(note.error());
    if (!keigo) return fail(keigo.error());
    if (!last_active) return fail(last_active.error());
    std::string person_note = unicode::trim(*note);
    if (person_note.empty()) continue;
    if (!keigo->empty()) person_note += "\nKeigo: " + *keigo;
    insert->bind(1, *name).bind(2, person_note).bind(3, *last_active);
    if (auto done = insert->run(); !done) return done;
    insert->reset();
  }
}

Result<void> step_7(Database& db) {
  if (auto added = db.exec(R"sql(
        ALTER TABLE glossary_terms ADD COLUMN kind TEXT NOT NULL DEFAULT 'term';
        UPDATE threads SET pinned = 0;
      )sql");
      !added) {
    return added;
  }
  if (auto moved = move_notes_to_people(db); !moved) return moved;
  return db.exec(R"sql(
    ALTER TABLE messages ADD COLUMN input_tokens INTEGER;
    ALTER TABLE messages ADD COLUMN cached_tokens INTEGER;
    ALTER TABLE messages ADD COLUMN output_tokens INTEGER;
  )sql");
}

Result<void> step_8(Database& db) {
  return db.exec(R"sql(
    ALTER TABLE messages ADD COLUMN verdict TEXT NOT NULL DEFAULT '';
    CREATE TABLE review_issues (
      id INTEGER PRIMARY KEY,
      message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
      lang TEXT NOT NULL,
      kind TEXT NOT NULL,
      wrong TEXT NOT NULL DEFAULT '',
      fix TEXT NOT NULL DEFAULT '',
      explanation TEXT NOT NULL DEFAULT '',
      created_at INTEGER NOT NULL
    );
    CREATE INDEX review_issues_by_lang ON review_issues (lang, created_at);
    CREATE TABLE writing_advice (
      lang TEXT PRIMARY KEY,
      items TEXT NOT NULL,
      created_at INTEGER NOT NULL
    );
  )sql");
}

Result<void> step_9(Database& db) {
  return db.exec("ALTER TABLE conversations ADD COLUMN targets TEXT NOT NULL DEFAULT '';");
}

Result<void> step_10(Database& db) {
  return db.exec(R"sql(
    CREATE TABLE meetings (
      id INTEGER PRIMARY KEY,
      app TEXT NOT NULL,
      started_at INTEGER NOT NULL,
      ended_at INTEGER,
      listen TEXT NOT NULL,
      translator TEXT NOT NULL DEFAULT ''
    );
    CREATE TABLE meeting_sentences (
      id INTEGER PRIMARY KEY,
      meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
      start_ms INTEGER NOT NULL,
      end_ms INTEGER NOT NULL,
      lang TEXT NOT NULL,
      source TEXT NOT NULL,
      translation TEXT
    );
    CREATE INDEX meeting_sentences_by_meeting ON meeting_sentences (meeting_id, start_ms);
  )sql");
}

// Indexes for the writing statistics, so that their counts read indexes alone: the reviews with a
// verdict by direction and time, and the review issues by kind and by `wrong` with ASCII letters
// folded (NOCASE folds exactly the letters SQLite's lower() does, so the groups are the same).
Result<void> step_11(Database& db) {
  return db.exec(R"sql(
    CREATE INDEX messages_reviews ON messages (direction, created_at, verdict) WHERE verdict != '';
    CREATE INDEX review_issues_by_kind ON review_issues (lang, kind, created_at);
    CREATE INDEX review_issues_by_wrong ON review_issues (lang, wrong COLLATE NOCASE, created_at);
  )sql");
}

// The running counts the writing statistics read (see writing_tallies.h), filled from the rows
// already there. The issues are found by their message when a prune deletes messages, and the
// messages by their time; the per-kind index gives way to the tallies.
Result<void> step_12(Database& db) {
  if (auto made = db.exec(R"sql(
        CREATE TABLE review_tallies (
          direction TEXT NOT NULL,
          bucket INTEGER NOT NULL,
          reviews INTEGER NOT NULL,
          clean INTEGER NOT NULL,
          PRIMARY KEY (direction, bucket)
        ) WITHOUT ROWID;
        CREATE TABLE issue_kind_tallies (
          lang TEXT NOT NULL,
          bucket INTEGER NOT NULL,
          kind TEXT NOT NULL,
          n INTEGER NOT NULL,
          PRIMARY KEY (lang, bucket, kind)
        ) WITHOUT ROWID;
        CREATE TABLE wrong_groups (
          lang TEXT NOT NULL,
          folded TEXT NOT NULL,
          n INTEGER NOT NULL,
          PRIMARY KEY (lang, folded)
        ) WITHOUT ROWID;
        CREATE INDEX wrong_groups_by_size ON wrong_groups (lang, n);
        DROP INDEX review_issues_by_kind;
        CREATE INDEX review_issues_by_message ON review_issues (message_id);
        CREATE INDEX messages_by_time ON messages (created_at);
      )sql");
      !made) {
    return made;
  }
  return tallies::rebuild(db);
}

// Meeting and sentence ids are never given out again: a deleted meeting's id (or its sentences')
// reused by the next meeting would show the deleted meeting's lines as the new one's. The tables are
// made again with AUTOINCREMENT, rows and ids kept.
Result<void> step_13(Database& db) {
  return db.exec(R"sql(
    CREATE TABLE meetings_next (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      app TEXT NOT NULL,
      started_at INTEGER NOT NULL,
      ended_at INTEGER,
      listen TEXT NOT NULL,
      translator TEXT NOT NULL DEFAULT ''
    );
    INSERT INTO meetings_next (id, app, started_at, ended_at, listen, translator)
      SELECT id, app, started_at, ended_at, listen, translator FROM meetings;
    CREATE TABLE meeting_sentences_next (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
      start_ms INTEGER NOT NULL,
      end_ms INTEGER NOT NULL,
      lang TEXT NOT NULL,
      source TEXT NOT NULL,
      translation TEXT
    );
    INSERT INTO meeting_sentences_next (id, meeting_id, start_ms, end_ms, lang, source, translation)
      SELECT id, meeting_id, start_ms, end_ms, lang, source, translation FROM meeting_sentences;
    DROP TABLE meeting_sentences;
    DROP TABLE meetings;
    ALTER TABLE meetings_next RENAME TO meetings;
    ALTER TABLE meeting_sentences_next RENAME TO meeting_sentences;
    CREATE INDEX meeting_sentences_by_meeting ON meeting_sentences (meeting_id, start_ms);
  )sql");
}

// The Meetings tab follows a running meeting without reading the rest of the history: each meeting
// keeps the count of its sentences, and a meeting's sentences are found by their ids, so that "those
// filed since" is a range of one meeting's index instead of every later sentence of every meeting.
Result<void> step_14(Database& db) {
  if (auto made = db.exec(R"sql(
        ALTER TABLE meetings ADD COLUMN sentence_count INTEGER NOT NULL DEFAULT 0;
        CREATE INDEX meeting_sentences_by_id ON meeting_sentences (meeting_id, id);
      )sql");
      !made) {
    return made;
  }
  return count_meeting_sentences(db);
}

using Step = Result<void> (*)(Database&);
constexpr std::array<Step, kSchemaVersion> kSteps = {step_1,  step_2,  step_3,  step_4,  step_5,
                                                     step_6,  step_7,  step_8,  step_9,  step_10,
                                                     step_11, step_12, step_13, step_14};

// The file's user_version, which a file of this program never holds below 0.
Result<std::int64_t> read_version(Database& db) {
  auto version = sqlite::query_integer(db, "PRAGMA user_version");
  if (!version) return version;
  if (*version < 0) return fail(fmt::format("Integer {} out of range at index 0", *version));
  return version;
}

// Applies the step after the file's version, reading that version inside the step's own write
// transaction: another connection upgrading the same file at the same time (a second start of the
// program) has either committed the step already, which is then not run again, or waits until this
// one has. Answers the version the file is at afterwards.
Result<std::int64_t> apply_next_step(Database& db) {
  return sqlite::immediate_transaction(db, [&]() -> Result<std::int64_t> {
    auto version = read_version(db);
    if (!version || *version >= kSchemaVersion) return version;
    const auto next = static_cast<int>(*version) + 1;
    if (auto done = kSteps[static_cast<std::size_t>(next - 1)](db); !done) return fail(done.error());
    if (auto set = db.exec(fmt::format("PRAGMA user_version = {}", next)); !set) return fail(set.error());
    return next;
  });
}

Result<void> apply_steps(Database& db) {
  for (;;) {
    auto version = apply_next_step(db);
    if (!version) return fail(version.error());
    if (*version >= kSchemaVersion) break;
  }
  auto dangling = sqlite::query_integer(db, "SELECT COUNT(*) FROM pragma_foreign_key_check");
  if (!dangling) return fail(dangling.error());
  if (*dangling > 0) {
    log::get("tolvenmarch_lib::history")->warn("history: {} rows refer to missing rows after migrating", *dangling);
  }
  return {};
}

// Appends the rows of the statement, each a single text column.
Result<void> add_lines(Result<sqlite::Statement> stmt, std::vector<std::string>& lines) {
  if (!stmt) return fail(stmt.error());
  auto rows = sqlite::collect<std::string>(*stmt, [](const sqlite::Statement& row) { return row.text(0); });
  if (!rows) return fail(rows.error());
  lines.insert(lines.end(), rows->begin(), rows->end());
  return {};
}

// Every object but SQLite's own (its internal tables and the indexes of UNIQUE and PRIMARY KEY
// constraints, which the tables' index lists cover).
constexpr std::string_view kObjects =
    "SELECT type || ' ' || name || ' on ' || tbl_name FROM sqlite_master "
    "WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY type, name";
constexpr std::string_view kTables =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name";
constexpr std::string_view kColumns =
    "SELECT ?1 || ' column ' || cid || ' ' || quote(name) || ' ' || quote(type) || ' ' || \"notnull\" || ' ' || "
    "quote(dflt_value) || ' ' || pk FROM pragma_table_info(?1) ORDER BY cid";
constexpr std::string_view kForeignKeys =
    "SELECT ?1 || ' foreign key ' || id || ' ' || seq || ' ' || quote(\"from\") || ' ' || quote(\"table\") || ' ' || "
    "quote(\"to\") || ' ' || on_update || ' ' || on_delete || ' ' || \"match\" "
    "FROM pragma_foreign_key_list(?1) ORDER BY id, seq";
// An index as its table's structure: how it came to be, whether unique or partial, the name only
// when CREATE INDEX gave it one, and its key columns with their collation and order.
constexpr std::string_view kIndexes =
    "SELECT ?1 || ' index ' || l.origin || ' ' || l.\"unique\" || ' ' || l.partial || ' ' || "
    "CASE l.origin WHEN 'c' THEN l.name ELSE '' END || ' (' || "
    "coalesce((SELECT group_concat(quote(x.name) || ' ' || x.coll || ' ' || x.\"desc\", ', ') "
    "   FROM (SELECT name, coll, \"desc\" FROM pragma_index_xinfo(l.name) WHERE key = 1 ORDER BY seqno) AS x), '') || ')' "
    "FROM pragma_index_list(?1) AS l ORDER BY 1";

}  // namespace

Result<void> count_meeting_sentences(Database& db) {
  return db.exec(
      "UPDATE meetings SET sentence_count = "
      "(SELECT COUNT(*) FROM meeting_sentences WHERE meeting_id = meetings.id)");
}

Result<void> migrate(Database& db) {
  // Versions only go up, so a file that is already current needs no write lock to tell.
  auto version = read_version(db);
  if (!version) return fail(version.error());
  if (*version >= kSchemaVersion) return {};

  if (auto off = db.exec("PRAGMA foreign_keys = OFF"); !off) return off;
  auto upgraded = apply_steps(db);
  if (auto on = db.exec("PRAGMA foreign_keys = ON"); !on) return on;
  return upgraded;
}

Result<std::vector<std::string>> schema_shape(Database& db) {
  std::vector<std::string> shape;
  if (auto listed = add_lines(db.prepare(kObjects), shape); !listed) return fail(listed.error());
  std::vector<std::string> tables;
  if (auto listed = add_lines(db.prepare(kTables), tables); !listed) return fail(listed.error());
  for (const auto& table : tables) {
    for (auto sql : {kColumns, kForeignKeys, kIndexes}) {
      if (auto added = add_lines(sqlite::prepare_bound(db, sql, table), shape); !added) return fail(added.error());
    }
  }
  return shape;
}

Result<std::vector<std::string>> tables_of_version(int version) {
  auto fresh = Database::open(":memory:");
  if (!fresh) return fail(fresh.error());
  for (;;) {
    auto at = read_version(*fresh);
    if (!at) return fail(at.error());
    if (*at >= version) break;
    if (auto next = apply_next_step(*fresh); !next) return fail(next.error());
  }
  std::vector<std::string> tables;
  if (auto listed = add_lines(fresh->prepare(kTables), tables); !listed) return fail(listed.error());
  return tables;
}

Result<std::vector<std::string>> current_schema_shape() {
  auto fresh = Database::open(":memory:");
  if (!fresh) return fail(fresh.error());
  if (auto migrated = migrate(*fresh); !migrated) return fail(migrated.error());
  return schema_shape(*fresh);
}

}  // namespace tolvenmarch::history
