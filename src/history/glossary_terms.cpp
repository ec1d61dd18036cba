// The personal glossary (glossary_terms).
#include "history/history.h"
#include "util/unicode.h"

namespace tolvenmarch::history {

// The trimmed pair (ja, vi) is the key. Filing a known pair again replaces its note and kind but
// keeps its id and created_at, so it does not move up in `terms()`; RETURNING gives the row's id
// in both cases.
Result<std::int64_t> History::upsert_term(std::string_view ja, std::string_view vi, std::string_view note,
                                          TermKind kind) {
  std::string ja_trimmed = unicode::trim(ja);
  std::string vi_trimmed = unicode::trim(vi);
  std::string note_trimmed = unicode::trim(note);
  std::lock_guard lock(mutex_);
  return sqlite::query_integer(
      db_,
      "INSERT INTO glossary_terms (ja, vi, note, created_at, kind) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT (ja, vi) DO UPDATE SET note = excluded.note, kind = excluded.kind RETURNING id",
      ja_trimmed, vi_trimmed, note_trimmed, now(), records::word(kind));
}

// Leaves kind and created_at as they were. The pair is unique, as the ON CONFLICT in `upsert_term`
// requires, so changing a term to a pair another row holds is an error here, not a merge. An id
// without a row matches nothing, which SQLite does not count as an error.
Result<void> History::update_term(std::int64_t id, std::string_view ja, std::string_view vi, std::string_view note) {
  std::string ja_trimmed = unicode::trim(ja);
  std::string vi_trimmed = unicode::trim(vi);
  std::string note_trimmed = unicode::trim(note);
  std::lock_guard lock(mutex_);
  return sqlite::execute(db_, "UPDATE glossary_terms SET ja = ?2, vi = ?3, note = ?4 WHERE id = ?1", id, ja_trimmed,
                         vi_trimmed, note_trimmed);
}

Result<void> History::delete_term(std::int64_t id) {
  std::lock_guard lock(mutex_);
  return sqlite::execute(db_, "DELETE FROM glossary_terms WHERE id = ?1", id);
}

Result<std::vector<GlossaryTerm>> History::terms() {
  std::lock_guard lock(mutex_);
  // The id settles the order of terms filed in the same millisecond.
  auto stmt = db_.prepare("SELECT id, ja, vi, note, kind FROM glossary_terms ORDER BY created_at DESC, id DESC");
  if (!stmt) return fail(stmt.error());
  return sqlite::collect<GlossaryTerm>(*stmt, [](const sqlite::Statement& row) -> Result<GlossaryTerm> {
    auto id = row.integer(0);
    auto ja = row.text(1);
    auto vi = row.text(2);
    auto note = row.text(3);
    auto kind = row.text(4);
    if (!id) return fail(id.error());
    if (!ja) return fail(ja.error());
    if (!vi) return fail(vi.error());
    if (!note) return fail(note.error());
    if (!kind) return fail(kind.error());
    // A stored word that names no known kind reads as a plain term, so it does not fail the list.
    return GlossaryTerm{*id, std::move(*ja), std::move(*vi), std::move(*note),
                        records::from_word<TermKind>(*kind).value_or(TermKind::term)};
  });
}

}  // namespace tolvenmarch::history
