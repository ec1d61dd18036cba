/*
 * Passes each call to the SQLite C API and turns its result codes into Result values. A Database
 * owns the connection and prepares SQL into Statements, which borrow its pointer to read error
 * messages. A Statement is bound, stepped to a row, read column by column, and reset before it is
 * bound again. A failed bind is held back until the next step, so binds can be chained without a
 * check after each. A move leaves a null handle behind, which the destructors skip.
 */
#include "history/sqlite.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace tolvenmarch::history::sqlite {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// A relative path beginning with "file:" is made to start with "./" so that no SQLite build, even
// one with URI names turned on globally, can read it as a URI.
std::string plain_file_name(const std::filesystem::path& path) {
  std::string name = path.string();
  if (path.is_relative() && name.rfind("file:", 0) == 0) name = "./" + name;
  return name;
}

const char* storage_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

Result<Database> Database::open(const std::filesystem::path& path, Mode mode) {
  int flags = SQLITE_OPEN_NOMUTEX;
  // Without the create flag, read_only mode fails on a missing file instead of leaving a new
  // database behind.
  flags |= mode == Mode::read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(plain_file_name(path).c_str(), &raw, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails, so it is wrapped before the check
  // and the destructor closes it on the error path. It is null only when no memory could be had
  // for it; the message then comes from the code alone.
  Database db(raw);
  if (rc != SQLITE_OK) {
    if (raw == nullptr) return fail(sqlite3_errstr(rc));
    return fail(db.error_text());
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return db;
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Database::~Database() {
  // The v2 close puts off freeing the connection while prepared statements remain, so a Statement
  // may be destroyed after its Database.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Result<void> Database::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise. It stops at the
  // first failing statement, and outside a transaction the earlier ones stay applied.
  std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail(error_text());
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(error_text());
  }
  return Statement(db_, stmt);
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Database::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::string Database::error_text() const { return sqlite3_errmsg(db_); }

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), bind_error_(std::move(other.bind_error_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    bind_error_ = std::move(other.bind_error_);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK && !bind_error_) bind_error_ = sqlite3_errmsg(db_);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's string may be gone by
  // the time the statement is stepped.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK &&
      !bind_error_) {
    bind_error_ = sqlite3_errmsg(db_);
  }
  return *this;
}

Statement& Statement::bind(int index, std::optional<std::int64_t> value) {
  if (value) return bind(index, *value);
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK && !bind_error_) bind_error_ = sqlite3_errmsg(db_);
  return *this;
}

Result<bool> Statement::step() {
  // Running anyway would treat the parameter that failed to bind as NULL.
  if (bind_error_) return fail(*bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(db_));
}

Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bound values; clearing them makes a parameter left unbound in the next
  // run NULL rather than the previous run's value.
  sqlite3_clear_bindings(stmt_);
  bind_error_.reset();
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// For the integer 7 in column 2, named lang, text(2) gives "Invalid column type Integer at index:
// 2, name: lang".
Error Statement::type_error(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return fmt::format("Invalid column type {} at index: {}, name: {}", storage_name(sqlite3_column_type(stmt_, column)),
                     column, name != nullptr ? name : "");
}

Result<std::int64_t> Statement::integer(int column) const {
  // The type is checked before reading because SQLite would convert silently: the text 'abc' would
  // read as 0.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return fail(type_error(column));
  return sqlite3_column_int64(stmt_, column);
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>();
  if (type != SQLITE_INTEGER) return fail(type_error(column));
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::string> Statement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return fail(type_error(column));
  // The byte count is asked for after the text pointer and passed on, so text with embedded zero
  // bytes is kept whole.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
  auto value = text(column);
  if (!value) return fail(value.error());
  return std::optional<std::string>(std::move(*value));
}

void rollback_quietly(Database& db) { (void)db.exec("ROLLBACK"); }

}  // namespace tolvenmarch::history::sqlite
