// Upkeep of history.db as a whole: the age limit, the wipe, and backing up and restoring the file.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "history/history.h"
#include "history/schema.h"
#include "history/writing_tallies.h"
#include "util/atomic_file.h"
#include "util/log.h"

namespace tolvenmarch::history {

namespace {

using sqlite::Database;

auto history_log() { return log::get("tolvenmarch_lib::history"); }

// Children before their parents.
constexpr std::array<std::string_view, 9> kWipedTables = {
    "meeting_sentences", "meetings", "thread_corrections", "review_issues", "writing_advice",
    "messages",          "threads",  "conversations",      "glossary_terms"};

// The writing statistics' running counts, emptied with the rows they count.
constexpr std::array<std::string_view, 3> kTallyTables = {"review_tallies", "issue_kind_tallies", "wrong_groups"};

// Every named index any schema version of this program creates; its tables are the wiped ones and
// the tallies.
constexpr std::array<std::string_view, 11> kKnownIndexes = {
    "threads_by_conversation",  "messages_by_thread",    "review_issues_by_lang",  "meeting_sentences_by_meeting",
    "messages_reviews",         "review_issues_by_kind", "review_issues_by_wrong", "wrong_groups_by_size",
    "review_issues_by_message", "messages_by_time",      "meeting_sentences_by_id"};
// SQLite's own bookkeeping tables, which hold no code.
constexpr std::array<std::string_view, 3> kInternalTables = {"sqlite_sequence", "sqlite_stat1", "sqlite_stat4"};

constexpr int kPagesPerStep = 100;
constexpr int kBusyTries = 3;
constexpr auto kBusyPause = std::chrono::milliseconds(100);

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  for (auto known : names)
    if (known == name) return true;
  return false;
}

bool known_table(std::string_view name) { return among(kWipedTables, name) || among(kTallyTables, name); }

void remove_quietly(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

// A database file and the journals SQLite may leave next to it.
void remove_database_files(const std::filesystem::path& file) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) remove_quietly(file.string() + suffix);
}

std::filesystem::path neighbour(const std::filesystem::path& file, std::string_view suffix) {
  auto name = file.filename().native();
  name += suffix;
  return file.parent_path() / name;
}

struct Texts {
  std::string_view cannot_open;
  std::string_view not_a_backup;
  std::string_view newer_version;
  std::string_view cannot_restore;
  std::string_view meeting_recording;
  std::string_view meeting_recording_wipe;
};

constexpr Texts kVietnamese = {
    "Không mở được file",
    "File không phải bản sao lưu của Tolvenmarch",
    "Bản sao lưu được tạo bằng phiên bản app mới hơn; hãy cập nhật app trước",
    "Không khôi phục được",
    "Đang ghi lại cuộc họp; hãy dừng nghe rồi mới khôi phục",
    "Đang ghi lại cuộc họp; hãy dừng nghe rồi mới xóa dữ liệu",
};

constexpr Texts kJapanese = {
    "ファイルを開けません",
    "Tolvenmarch のバックアップファイルではありません",
    "このバックアップは新しいバージョンのアプリで作成されています。先にアプリを更新してください",
    "復元できません",
    "会議を記録中です。聞き取りを止めてから復元してください",
    "会議を記録中です。聞き取りを止めてからデータを削除してください",
};

Error with_detail(std::string_view prefix, std::string_view detail) {
  std::string text(prefix);
  text += ": ";
  text += detail;
  return text;
}

// Whether every object in the file's schema is a table or index this program makes: a trigger, a
// view or anything else would run its own SQL inside the live database once restored.
Result<bool> only_known_objects(Database& db) {
  auto stmt = db.prepare("SELECT type, name, tbl_name, sql IS NULL FROM sqlite_master");
  if (!stmt) return fail(stmt.error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return true;
    auto type = stmt->text(0);
    auto name = stmt->text(1);
    auto table = stmt->text(2);
    auto no_sql = stmt->integer(3);
    if (!type || !name || !table || !no_sql) return false;
    if (*type == "table") {
      if (!known_table(*name) && !among(kInternalTables, *name)) return false;
    } else if (*type == "index") {
      bool automatic = *no_sql != 0 && name->rfind("sqlite_autoindex_", 0) == 0;
      if (!among(kKnownIndexes, *name) && !automatic) return false;
      if (!known_table(*table)) return false;
    } else {
      return false;
    }
  }
}

// Whether the file holds every table a file of its version has: a file that only names a few of them
// is no backup, whatever its version says.
Result<bool> has_tables_of_version(Database& db, int version) {
  auto expected = tables_of_version(version);
  if (!expected) return fail(expected.error());
  auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
  if (!stmt) return fail(stmt.error());
  auto present = sqlite::collect<std::string>(*stmt, [](const sqlite::Statement& row) { return row.text(0); });
  if (!present) return fail(present.error());
  for (const auto& table : *expected)
    if (std::find(present->begin(), present->end(), table) == present->end()) return false;
  return true;
}

// Checks, on a read-only connection of its own, that the file is a backup this version can restore.
Result<void> check_backup(const std::filesystem::path& file, const Texts& texts) {
  auto db = Database::open(file, Database::Mode::read_only);
  if (!db) return fail(with_detail(texts.cannot_open, db.error()));
  auto version = sqlite::query_integer(*db, "PRAGMA user_version");
  if (!version) return fail(std::string(texts.not_a_backup));
  auto tables = sqlite::query_integer(*db,
                                      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' "
                                      "AND name IN ('conversations', 'threads', 'messages')");
  if (*version == 0 || !tables || *tables != 3) return fail(std::string(texts.not_a_backup));
  if (static_cast<std::uint64_t>(*version) > static_cast<std::uint64_t>(kSchemaVersion))
    return fail(std::string(texts.newer_version));
  auto known = only_known_objects(*db);
  if (!known || !*known) return fail(std::string(texts.not_a_backup));
  auto complete = has_tables_of_version(*db, static_cast<int>(*version));
  if (!complete || !*complete) return fail(std::string(texts.not_a_backup));
  return {};
}

Error backup_code_error(sqlite3* into, int code) {
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return sqlite3_errstr(code);
  return sqlite3_errmsg(into);
}

// Copies the whole "main" database of `from` over that of `into` with SQLite's online backup, a
// hundred pages a step, waiting briefly while the source is busy. A copy that does not finish
// leaves `into` as it was.
Result<void> copy_database(Database& from, Database& into) {
  sqlite3_backup* backup = sqlite3_backup_init(into.handle(), "main", from.handle(), "main");
  if (backup == nullptr) return fail(into.error_text());
  int busy = 0;
  int code = SQLITE_OK;
  for (;;) {
    code = sqlite3_backup_step(backup, kPagesPerStep);
    if (code == SQLITE_OK) continue;
    if (code == SQLITE_BUSY && ++busy < kBusyTries) {
      std::this_thread::sleep_for(kBusyPause);
      continue;
    }
    break;
  }
  Error error = code == SQLITE_DONE ? Error() : backup_code_error(into.handle(), code);
  sqlite3_backup_finish(backup);
  if (code != SQLITE_DONE) return fail(error);
  return {};
}

// What keeps the upgraded scratch copy from replacing the live data, or an empty text when nothing
// does: SQLite finds a damaged page, a row refers to a missing one, or an object, column, foreign
// key or index differs from those a new file gets.
Result<std::string> copy_problem(Database& copy) {
  auto integrity = copy.prepare("PRAGMA integrity_check");
  if (!integrity) return fail(integrity.error());
  auto found = sqlite::collect<std::string>(*integrity, [](const sqlite::Statement& row) { return row.text(0); });
  if (!found) return fail(found.error());
  if (found->empty()) return std::string("damaged: no answer to the check");
  if (*found != std::vector<std::string>{"ok"}) return "damaged: " + found->front();
  auto dangling = sqlite::query_integer(copy, "SELECT COUNT(*) FROM pragma_foreign_key_check");
  if (!dangling) return fail(dangling.error());
  if (*dangling != 0) return fmt::format("{} rows refer to missing rows", *dangling);
  auto shape = schema_shape(copy);
  if (!shape) return fail(shape.error());
  auto expected = current_schema_shape();
  if (!expected) return fail(expected.error());
  if (*shape != *expected) return std::string("its tables are not those of this version");
  return std::string();
}

// Whether the upgraded scratch copy may replace the live data. Why not is logged; the user reads
// only that the file is not a backup.
bool sound_copy(Database& copy) {
  auto problem = copy_problem(copy);
  if (problem && problem->empty()) return true;
  history_log()->warn("refused to restore a backup: {}", problem ? *problem : problem.error());
  return false;
}

// SQLite's words for a statement that names a table or column the file does not have.
bool lacks_our_schema(const std::string& error) {
  return error.starts_with("no such table") || error.starts_with("no such column");
}

// Brings a scratch copy of the backup to the current schema, so the live data is replaced only by a
// complete, upgraded database that passes `sound_copy`. Copy failures carry the restore prefix; a
// failed upgrade its own text.
Result<void> restore_through_scratch(Database& live, const std::filesystem::path& backup,
                                     const std::filesystem::path& scratch_file, const Texts& texts) {
  auto source = Database::open(backup, Database::Mode::read_only);
  if (!source) return fail(with_detail(texts.cannot_restore, source.error()));
  auto scratch = Database::open(scratch_file);
  if (!scratch) return fail(with_detail(texts.cannot_restore, scratch.error()));
  if (auto copied = copy_database(*source, *scratch); !copied)
    return fail(with_detail(texts.cannot_restore, copied.error()));
  // A file whose tables lack what the upgrade or the recount reads is no backup of ours.
  if (auto migrated = migrate(*scratch); !migrated)
    return fail(lacks_our_schema(migrated.error()) ? std::string(texts.not_a_backup) : migrated.error());
  // The backup's own running counts are not trusted: they are counted again from its rows.
  auto recount = [&]() -> Result<void> {
    if (auto meetings = count_meeting_sentences(*scratch); !meetings) return meetings;
    return tallies::rebuild(*scratch);
  };
  if (auto counted = sqlite::transaction(*scratch, recount); !counted)
    return fail(lacks_our_schema(counted.error()) ? std::string(texts.not_a_backup) : counted.error());
  if (!sound_copy(*scratch)) return fail(std::string(texts.not_a_backup));
  if (auto copied = copy_database(*scratch, live); !copied)
    return fail(with_detail(texts.cannot_restore, copied.error()));
  return {};
}

}  // namespace

Result<std::uint64_t> History::prune(std::int64_t cutoff_ms) {
  std::lock_guard lock(mutex_);
  return sqlite::transaction(db_, [&]() -> Result<std::uint64_t> {
    if (auto meetings = sqlite::execute(db_, "DELETE FROM meetings WHERE started_at < ?1", cutoff_ms); !meetings)
      return fail(meetings.error());
    if (auto uncounted = tallies::uncount_messages_before(db_, cutoff_ms); !uncounted) return fail(uncounted.error());
    if (auto messages = sqlite::execute(db_, "DELETE FROM messages WHERE created_at < ?1", cutoff_ms); !messages)
      return fail(messages.error());
    auto deleted = static_cast<std::uint64_t>(sqlite3_changes64(db_.handle()));
    if (deleted == 0) return deleted;
    auto threads = db_.exec("DELETE FROM threads WHERE NOT EXISTS (SELECT 1 FROM messages WHERE thread_id = threads.id)");
    if (!threads) return fail(threads.error());
    return deleted;
  });
}

Result<void, WipeFailure> History::wipe(MessageLang lang) {
  std::lock_guard lock(mutex_);
  // A meeting being recorded goes on filing sentences under its row.
  if (!recording_.empty()) {
    const Texts& texts = lang == MessageLang::ja ? kJapanese : kVietnamese;
    return tl::unexpected(WipeFailure{false, std::string(texts.meeting_recording_wipe)});
  }
  auto deleted = sqlite::transaction(db_, [&]() -> Result<void> {
    for (auto table : kWipedTables) {
      if (auto done = db_.exec("DELETE FROM " + std::string(table)); !done) return done;
    }
    return tallies::clear(db_);
  });
  if (!deleted) return tl::unexpected(WipeFailure{false, deleted.error()});
  auto vacuumed = db_.exec("VACUUM");
  // The log still holds the pages as they were before the deletes until it is folded back.
  if (auto folded = db_.exec("PRAGMA wal_checkpoint(TRUNCATE)"); !folded)
    history_log()->warn("could not fold the write-ahead log after wiping: {}", folded.error());
  if (!vacuumed) return tl::unexpected(WipeFailure{true, vacuumed.error()});
  return {};
}

Result<void> History::backup_to(const std::filesystem::path& target) {
  std::lock_guard lock(mutex_);
  const auto partial = neighbour(target, ".partial");
  remove_quietly(partial);
  // The path goes to SQLite as the very bytes the file system uses.
  if (auto written = sqlite::execute(db_, "VACUUM INTO ?1", std::string_view(partial.native())); !written) {
    remove_quietly(partial);
    return written;
  }
  // On disk before it takes the old backup's name, so a power cut leaves one whole file or the other.
  if (auto placed = atomic_file::replace_with(partial, target); !placed) {
    remove_quietly(partial);
    return placed;
  }
  return {};
}

Result<void> History::restore_from(const std::filesystem::path& backup, MessageLang lang) {
  const Texts& texts = lang == MessageLang::ja ? kJapanese : kVietnamese;
  if (auto checked = check_backup(backup, texts); !checked) return checked;
  std::lock_guard lock(mutex_);
  // A meeting being recorded holds ids into this database.
  if (!recording_.empty()) return fail(std::string(texts.meeting_recording));
  const auto scratch = neighbour(path_, ".restoring");
  remove_database_files(scratch);
  auto restored = restore_through_scratch(db_, backup, scratch, texts);
  remove_database_files(scratch);
  return restored;
}

}  // namespace tolvenmarch::history
