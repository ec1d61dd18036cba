// The record of the meetings listened to: one row per listening, one per sentence heard.
#include "history/history.h"

#include <sqlite3.h>

#include "util/log.h"

namespace tolvenmarch::history {

using sqlite::execute;
using sqlite::Statement;

Result<std::int64_t> History::start_meeting(std::string_view listen) {
  std::lock_guard lock(mutex_);
  auto inserted = execute(db_, "INSERT INTO meetings (app, started_at, listen) VALUES ('', ?1, ?2)", now(), listen);
  if (!inserted) return fail(inserted.error());
  std::int64_t id = db_.last_insert_rowid();
  recording_.insert(id);
  return id;
}

Result<void> History::set_meeting_app(std::int64_t meeting_id, std::string_view app) {
  std::lock_guard lock(mutex_);
  return execute(db_, "UPDATE meetings SET app = ?2 WHERE id = ?1", meeting_id, app);
}

Result<std::int64_t> History::add_sentence(std::int64_t meeting_id, std::int64_t start_ms, std::int64_t end_ms,
                                           std::string_view lang, std::string_view source) {
  std::lock_guard lock(mutex_);
  // The meeting's count goes up with its sentence, so that the list never counts rows.
  return sqlite::transaction(db_, [&]() -> Result<std::int64_t> {
    auto inserted = execute(db_,
                            "INSERT INTO meeting_sentences (meeting_id, start_ms, end_ms, lang, source) "
                            "VALUES (?1, ?2, ?3, ?4, ?5)",
                            meeting_id, start_ms, end_ms, lang, source);
    if (!inserted) return fail(inserted.error());
    const std::int64_t id = db_.last_insert_rowid();
    auto counted = execute(db_, "UPDATE meetings SET sentence_count = sentence_count + 1 WHERE id = ?1", meeting_id);
    if (!counted) return fail(counted.error());
    return id;
  });
}

Result<void> History::set_translation(std::int64_t sentence_id, std::string_view translation,
                                      std::string_view translator) {
  std::lock_guard lock(mutex_);
  return sqlite::transaction(db_, [&]() -> Result<void> {
    auto set = execute(db_, "UPDATE meeting_sentences SET translation = ?2 WHERE id = ?1", sentence_id, translation);
    if (!set) return set;
    return execute(db_,
                   "UPDATE meetings SET translator = ?2 "
                   "WHERE id = (SELECT meeting_id FROM meeting_sentences WHERE id = ?1)",
                   sentence_id, translator);
  });
}

Result<bool> History::has_sentence(std::int64_t sentence_id) {
  std::lock_guard lock(mutex_);
  auto found = sqlite::query_optional_integer(db_, "SELECT 1 FROM meeting_sentences WHERE id = ?1", sentence_id);
  if (!found) return fail(found.error());
  return found->has_value();
}

Result<void> History::end_meeting(std::int64_t meeting_id) {
  std::lock_guard lock(mutex_);
  recording_.erase(meeting_id);
  auto heard = sqlite::query_integer(db_, "SELECT EXISTS (SELECT 1 FROM meeting_sentences WHERE meeting_id = ?1)",
                                     meeting_id);
  if (!heard) return fail(heard.error());
  if (*heard != 0) return execute(db_, "UPDATE meetings SET ended_at = ?2 WHERE id = ?1", meeting_id, now());
  return execute(db_, "DELETE FROM meetings WHERE id = ?1", meeting_id);
}

Result<void> History::delete_meeting(std::int64_t meeting_id, MessageLang lang) {
  std::lock_guard lock(mutex_);
  // The running meeting's later sentences would have no row to be filed under.
  if (recording_.contains(meeting_id)) {
    return fail(lang == MessageLang::ja ? "この会議は記録中です。聞き取りを止めてから削除してください"
                                        : "Cuộc họp này đang được ghi; hãy dừng nghe rồi mới xóa");
  }
  return execute(db_, "DELETE FROM meetings WHERE id = ?1", meeting_id);
}

namespace {

Result<Statement> sentences_statement(sqlite::Database& db, std::int64_t meeting_id, std::optional<std::int64_t> after) {
  if (!after) {
    return sqlite::prepare_bound(db,
                                 "SELECT id, start_ms, end_ms, lang, source, translation FROM meeting_sentences "
                                 "WHERE meeting_id = ?1 ORDER BY start_ms, id",
                                 meeting_id);
  }
  // Read through the index of the meeting's ids: only its own new rows are visited, however many
  // sentences other meetings filed after them.
  return sqlite::prepare_bound(db,
                               "SELECT id, start_ms, end_ms, lang, source, translation FROM meeting_sentences "
                               "WHERE meeting_id = ?1 AND id > ?2 ORDER BY start_ms, id",
                               meeting_id, *after);
}

}  // namespace

Result<std::optional<std::vector<MeetingSentence>>> History::meeting(std::int64_t meeting_id,
                                                                     std::optional<std::int64_t> after) {
  std::lock_guard lock(mutex_);
  auto found = sqlite::query_optional_integer(db_, "SELECT 1 FROM meetings WHERE id = ?1", meeting_id);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<std::vector<MeetingSentence>>();
  auto stmt = sentences_statement(db_, meeting_id, after);
  if (!stmt) return fail(stmt.error());
  auto sentences = sqlite::collect<MeetingSentence>(*stmt, [](const Statement& row) -> Result<MeetingSentence> {
    auto id = row.integer(0);
    auto start = row.integer(1);
    auto end = row.integer(2);
    auto lang = row.text(3);
    auto source = row.text(4);
    if (!id) return fail(id.error());
    if (!start) return fail(start.error());
    if (!end) return fail(end.error());
    if (!lang) return fail(lang.error());
    if (!source) return fail(source.error());
    auto translation = row.optional_text(5);
    if (!translation) return fail(translation.error());
    return MeetingSentence{*id, *start, *end, std::move(*lang), std::move(*source), std::move(*translation)};
  });
  if (!sentences) return fail(sentences.error());
  return std::optional<std::vector<MeetingSentence>>(std::move(*sentences));
}

Result<std::vector<MeetingSummary>> History::meetings() {
  std::lock_guard lock(mutex_);
  auto stmt = db_.prepare(
      "SELECT m.id, m.app, m.started_at, m.ended_at, m.sentence_count "
      "FROM meetings m ORDER BY m.started_at DESC, m.id DESC");
  if (!stmt) return fail(stmt.error());
  return sqlite::collect<MeetingSummary>(*stmt, [](const Statement& row) -> Result<MeetingSummary> {
    auto id = row.integer(0);
    auto app = row.text(1);
    auto started = row.integer(2);
    auto ended = row.optional_integer(3);
    auto count = row.integer(4);
    if (!id) return fail(id.error());
    if (!app) return fail(app.error());
    if (!started) return fail(started.error());
    if (!ended) return fail(ended.error());
    if (!count) return fail(count.error());
    return MeetingSummary{*id, std::move(*app), *started, *ended, *count};
  });
}

namespace {

// An earlier build of the program, which keeps no counts, may have filed meetings into this file (it
// takes a file of a newer schema as it is: after going back to it from an update that had upgraded
// the file). Once meetings left open without a sentence are gone, every meeting has heard something,
// and one whose count is still 0 was filed by such a build: only those are counted. A build filing
// into a meeting always started that meeting itself, so a meeting's count is either kept from its
// first sentence on or not at all.
Result<void> count_uncounted_meetings(sqlite::Database& db) {
  auto counted = db.exec(
      "UPDATE meetings SET sentence_count = "
      "(SELECT COUNT(*) FROM meeting_sentences WHERE meeting_id = meetings.id) "
      "WHERE sentence_count = 0");
  if (!counted) return counted;
  if (auto recounted = sqlite3_changes64(db.handle()); recounted > 0)
    log::get("tolvenmarch_lib::history")->info("history: counted the sentences of {} meetings again", recounted);
  return {};
}

}  // namespace

Result<void> History::close_open_meetings() {
  std::lock_guard lock(mutex_);
  auto removed = db_.exec(
      "DELETE FROM meetings WHERE ended_at IS NULL "
      "AND NOT EXISTS (SELECT 1 FROM meeting_sentences WHERE meeting_id = meetings.id)");
  if (!removed) return removed;
  auto closed = db_.exec(
      "UPDATE meetings SET ended_at = started_at + "
      "(SELECT MAX(end_ms) FROM meeting_sentences WHERE meeting_id = meetings.id) "
      "WHERE ended_at IS NULL");
  if (!closed) return closed;
  return count_uncounted_meetings(db_);
}

void write_json(json::Writer& w, const MeetingSummary& meeting) {
  w.begin_object();
  w.field("id", meeting.id);
  w.field("app", meeting.app);
  w.field("startedAt", meeting.started_at);
  w.field("endedAt", meeting.ended_at);
  w.field("sentences", meeting.sentences);
  w.end_object();
}

void write_json(json::Writer& w, const MeetingSentence& sentence) {
  w.begin_object();
  w.field("id", sentence.id);
  w.field("startMs", sentence.start_ms);
  w.field("endMs", sentence.end_ms);
  w.field("lang", sentence.lang);
  w.field("source", sentence.source);
  w.field("translation", sentence.translation);
  w.end_object();
}

}  // namespace tolvenmarch::history
