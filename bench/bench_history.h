// A history.db built once for a benchmark: a fresh temp folder, the History opened on it with a
// fixed "now", filled in one transaction by the benchmark's own rows, and removed at the end.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "history/history.h"
#include "history/sqlite.h"
#include "util/result.h"

namespace tolvenmarch::bench {

// Stops the benchmark when building its data failed.
inline void must(const Result<void>& done) {
  if (!done) {
    std::fprintf(stderr, "building the bench database: %s\n", done.error().c_str());
    std::abort();
  }
}

struct BenchHistory {
  template <class Fill>
  BenchHistory(std::int64_t now_ms, Fill&& fill) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvenmarch-bench-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    auto opened = history::History::open(folder / "history.db", [now_ms] { return now_ms; });
    if (!opened) must(fail(opened.error()));
    history = std::move(*opened);
    must(history->locked([&](history::sqlite::Database& db, std::int64_t) {
      return history::sqlite::transaction(db, [&] { return fill(db); });
    }));
  }
  ~BenchHistory() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  BenchHistory(const BenchHistory&) = delete;
  BenchHistory& operator=(const BenchHistory&) = delete;

  std::filesystem::path folder;
  std::unique_ptr<history::History> history;
};

}  // namespace tolvenmarch::bench
