/*
 * Checks the SQLite wrapper against a database file: how a statement reports errors, how strictly
 * columns are read, and what a transaction leaves behind. Each test opens the file and starts with
 * an empty table t. Failures come back as results, so the tests compare error texts.
 */
#include <gtest/gtest.h>

#include "history/sqlite.h"
#include "support/temp_dir.h"

namespace tolvenmarch::history::sqlite {
namespace {

// Turns success into a fixed text, so a result that should have failed shows up as a plain
// mismatch and error() is not read from a success.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "(no error)" : result.error();
}

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(dir.path() / "t.db");
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
    ASSERT_TRUE(db.exec("CREATE TABLE t (a INTEGER, b TEXT)"));
  }

  std::int64_t rows() {
    auto count = query_integer(db, "SELECT COUNT(*) FROM t");
    EXPECT_TRUE(count) << count.error();
    return count.value_or(-1);
  }

  // Declared before db because members are destroyed in reverse order, so the database goes first
  // and the directory after it.
  test::TempDir dir;
  Database db;
};

TEST_F(SqliteTest, BindFailureSurfacesAtTheNextStepAndResetClearsIt) {
  auto insert = db.prepare("INSERT INTO t VALUES (?1, ?2)");
  ASSERT_TRUE(insert);
  // The statement has only parameters 1 and 2. The failed bind of 3 is remembered through the good
  // bind of 2 that follows, and run() reports it without inserting a row.
  insert->bind(1, 5).bind(3, "no such parameter").bind(2, "kept");
  auto ran = insert->run();
  EXPECT_EQ(error_of(ran), "column index out of range");
  EXPECT_EQ(rows(), 0);

  insert->reset();
  ASSERT_TRUE(insert->run());  // bindings are cleared too: a row of NULLs
  insert->reset();
  ASSERT_TRUE(insert->bind(1, 6).bind(2, "six").run());
  EXPECT_EQ(query_integer(db, "SELECT COUNT(*) FROM t WHERE a IS NULL AND b IS NULL").value_or(-1), 1);
  EXPECT_EQ(query_integer(db, "SELECT a FROM t WHERE b = 'six'").value_or(-1), 6);
}

TEST_F(SqliteTest, ColumnReadersRefuseOtherStorageTypes) {
  auto row = db.prepare("SELECT 1.5 AS fraction, NULL AS empty, 'x' AS word, 7 AS number");
  ASSERT_TRUE(row) << row.error();
  ASSERT_TRUE(row->step().value_or(false));
  EXPECT_EQ(error_of(row->integer(0)), "Invalid column type Real at index: 0, name: fraction");
  EXPECT_EQ(error_of(row->integer(1)), "Invalid column type Null at index: 1, name: empty");
  // NULL is a valid answer for the optional reader and gives nullopt, but text is still refused.
  EXPECT_EQ(row->optional_integer(1).value(), std::nullopt);
  EXPECT_EQ(error_of(row->optional_integer(2)), "Invalid column type Text at index: 2, name: word");
  EXPECT_EQ(error_of(row->text(3)), "Invalid column type Integer at index: 3, name: number");
  EXPECT_EQ(row->optional_integer(3).value(), 7);
  EXPECT_EQ(row->text(2).value(), "x");

  // The table is empty here. The plain query needs a row and fails, while the optional one answers
  // nullopt.
  auto none = query_integer(db, "SELECT a FROM t");
  EXPECT_EQ(error_of(none), "Query returned no rows");
  EXPECT_EQ(query_optional_integer(db, "SELECT a FROM t WHERE b = ?1", "missing").value(), std::nullopt);
}

TEST_F(SqliteTest, TransactionCommitsTheBodyOrRollsItBackWithItsError) {
  // The insert succeeds before the body fails, so zero rows afterwards show that it was rolled
  // back.
  auto failed = transaction(db, [&]() -> Result<void> {
    if (auto inserted = execute(db, "INSERT INTO t VALUES (?1, ?2)", 1, "one"); !inserted) return inserted;
    return fail("stopped");
  });
  EXPECT_EQ(error_of(failed), "stopped");
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(rows(), 0);

  auto id = transaction(db, [&]() -> Result<std::int64_t> {
    if (auto inserted = execute(db, "INSERT INTO t VALUES (?1, ?2)", 2, "two"); !inserted) return fail(inserted.error());
    return db.last_insert_rowid();
  });
  ASSERT_TRUE(id) << id.error();
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(query_optional_integer(db, "SELECT rowid FROM t WHERE a = ?1", 2).value(), *id);
}

}  // namespace
}  // namespace tolvenmarch::history::sqlite
