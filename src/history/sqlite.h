// A thin RAII layer over the SQLite C API: one connection (`Database`), prepared statements
// (`Statement`) and the transaction helper. Errors are SQLite's own message texts, unchanged;
// a column of an unexpected storage type gives a conversion error instead of a silent default.
// Nothing here locks: the owner of a connection serialises its use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tolvenmarch::history::sqlite {

class Statement;

class Database {
 public:
  enum class Mode { read_write_create, read_only };

  // Opens (or, in read_write_create mode, creates) the file with extended result codes on and a
  // 5,000 ms busy timeout. File names are never taken as URIs, so a path beginning with "file:"
  // is an ordinary file.
  static Result<Database> open(const std::filesystem::path& path, Mode mode = Mode::read_write_create);

  Database() = default;
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs one or more statements that return no rows the caller wants.
  Result<void> exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;
  // The connection's latest error message.
  std::string error_text() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// A prepared statement. Parameters are numbered from 1, columns from 0.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, std::optional<std::int64_t> value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }

  // Advances one row: true when a row is ready, false when the statement has finished.
  Result<bool> step();
  // Steps until the statement has finished, ignoring any rows.
  Result<void> run();
  // Makes the statement ready to run again with new parameters.
  void reset();

  int column_count() const;
  // Column readers. A NULL or a value of another storage type is a conversion error.
  Result<std::int64_t> integer(int column) const;
  Result<std::optional<std::int64_t>> optional_integer(int column) const;
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Error type_error(int column) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  // The first bind failure, reported by the next step.
  std::optional<Error> bind_error_;
};

// Issues ROLLBACK and ignores its outcome.
void rollback_quietly(Database& db);

// Runs `body` (returning some Result) between `begin` and "COMMIT". A failure of the body rolls back
// and returns the body's error; a failing COMMIT rolls back when the connection is still inside the
// transaction and returns the COMMIT error.
template <class Body>
auto transaction_from(Database& db, std::string_view begin, Body&& body) -> decltype(body()) {
  if (auto begun = db.exec(begin); !begun) return tl::unexpected(begun.error());
  auto result = std::forward<Body>(body)();
  if (!result) {
    rollback_quietly(db);
    return result;
  }
  if (auto committed = db.exec("COMMIT"); !committed) {
    if (db.in_transaction()) rollback_quietly(db);
    return tl::unexpected(committed.error());
  }
  return result;
}

// The body in a "BEGIN DEFERRED" transaction: the usual one.
template <class Body>
auto transaction(Database& db, Body&& body) -> decltype(body()) {
  return transaction_from(db, "BEGIN DEFERRED", std::forward<Body>(body));
}

// The body in a "BEGIN IMMEDIATE" transaction: the write lock is taken (waiting out the busy
// timeout) before the body reads anything, so what it reads no other connection changes before
// the commit.
template <class Body>
auto immediate_transaction(Database& db, Body&& body) -> decltype(body()) {
  return transaction_from(db, "BEGIN IMMEDIATE", std::forward<Body>(body));
}

// Prepares `sql` with the parameters bound to ?1, ?2, … in order.
template <class... Params>
Result<Statement> prepare_bound(Database& db, std::string_view sql, const Params&... params) {
  auto stmt = db.prepare(sql);
  if (!stmt) return stmt;
  int index = 0;
  (stmt->bind(++index, params), ...);
  return stmt;
}

// Runs one statement with bound parameters to its end.
template <class... Params>
Result<void> execute(Database& db, std::string_view sql, const Params&... params) {
  auto stmt = prepare_bound(db, sql, params...);
  if (!stmt) return fail(stmt.error());
  return stmt->run();
}

// Reads the next row with `read_row(const Statement&) -> Result<T>`, or none when there is no row.
template <class T, class ReadRow>
Result<std::optional<T>> first_row(Statement& stmt, ReadRow&& read_row) {
  auto row = stmt.step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<T>();
  auto value = read_row(static_cast<const Statement&>(stmt));
  if (!value) return fail(value.error());
  return std::optional<T>(std::move(*value));
}

// The first column of the first row as an integer, or none when there is no row.
template <class... Params>
Result<std::optional<std::int64_t>> query_optional_integer(Database& db, std::string_view sql,
                                                           const Params&... params) {
  auto stmt = prepare_bound(db, sql, params...);
  if (!stmt) return fail(stmt.error());
  return first_row<std::int64_t>(*stmt, [](const Statement& row) { return row.integer(0); });
}

// Reads a single integer, such as a pragma value, a count or a returned id; no row is an error.
template <class... Params>
Result<std::int64_t> query_integer(Database& db, std::string_view sql, const Params&... params) {
  auto value = query_optional_integer(db, sql, params...);
  if (!value) return fail(value.error());
  if (!*value) return fail("Query returned no rows");
  return **value;
}

// Reads every remaining row with `read_row(const Statement&) -> Result<T>`.
template <class T, class ReadRow>
Result<std::vector<T>> collect(Statement& stmt, ReadRow&& read_row) {
  std::vector<T> rows;
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(row.error());
    if (!*row) return rows;
    auto value = read_row(static_cast<const Statement&>(stmt));
    if (!value) return fail(value.error());
    rows.push_back(std::move(*value));
  }
}

}  // namespace tolvenmarch::history::sqlite
