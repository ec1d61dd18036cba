// A History on a fresh file in a temp folder, with a clock the test sets, plus a raw second
// connection for looking at the rows directly.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "history/history.h"
#include "history/sqlite.h"
#include "support/temp_dir.h"

namespace tolvenmarch::test {

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = history::History::open(file(), [this] { return now_ms.load(); });
    ASSERT_TRUE(opened) << opened.error();
    history = std::move(*opened);
  }

  std::filesystem::path file() const { return dir.path() / "history.db"; }

  // A separate connection to the same file.
  history::sqlite::Database raw() const {
    auto db = history::sqlite::Database::open(file());
    EXPECT_TRUE(db) << db.error();
    return std::move(*db);
  }

  std::int64_t integer(const std::string& sql) const {
    auto db = raw();
    auto value = history::sqlite::query_integer(db, sql);
    EXPECT_TRUE(value) << sql << ": " << value.error();
    return value.value_or(-1);
  }

  std::string text(const std::string& sql) const {
    auto db = raw();
    auto stmt = db.prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error();
    auto row = stmt->step();
    EXPECT_TRUE(row && *row) << sql;
    auto value = stmt->text(0);
    EXPECT_TRUE(value) << sql << ": " << value.error();
    return value.value_or("<error>");
  }

  void exec(const std::string& sql) const {
    auto db = raw();
    auto done = db.exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error();
  }

  TempDir dir;
  std::atomic<std::int64_t> now_ms{1'700'000'000'000};
  std::unique_ptr<history::History> history;
};

}  // namespace tolvenmarch::test
