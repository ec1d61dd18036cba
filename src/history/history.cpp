#include "history/history.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>

#include "history/schema.h"
#include "util/clock.h"

namespace tolvenmarch::history {

std::int64_t system_now_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

// Pieces that are not exactly "xx=yy" with two known codes are skipped; a later piece for the same
// source wins.
TargetMap parse_targets(std::string_view stored) {
  TargetMap targets;
  for (;;) {
    std::size_t comma = stored.find(',');
    std::string_view piece = stored.substr(0, comma);
    std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos) {
      auto source = records::from_word<TextLang>(piece.substr(0, equals));
      auto target = records::from_word<TextLang>(piece.substr(equals + 1));
      if (source && target) targets[*source] = *target;
    }
    if (comma == std::string_view::npos) break;
    stored.remove_prefix(comma + 1);
  }
  return targets;
}

std::string format_targets(const TargetMap& targets) {
  std::string stored;
  for (const auto& [source, target] : targets) {
    if (!stored.empty()) stored += ',';
    stored += records::word(source);
    stored += '=';
    stored += records::word(target);
  }
  return stored;
}

std::int64_t cutoff_before(std::int64_t now, std::int64_t count, std::int64_t unit_ms) {
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  std::int64_t span = 0;
  std::int64_t cutoff = 0;
  if (__builtin_mul_overflow(count, unit_ms, &span)) return (count > 0) == (unit_ms > 0) ? lowest : highest;
  if (__builtin_sub_overflow(now, span, &cutoff)) return span > 0 ? lowest : highest;
  return cutoff;
}

namespace {

constexpr int kWalTries = 50;
constexpr auto kWalPause = std::chrono::milliseconds(100);

// Turns on the write-ahead log. Turning it on needs the file to itself, and SQLite answers "database
// is locked" at once, without its busy wait, while another connection has the file open: a second
// start of the program at the same moment. That wait is done here, as long as the busy timeout.
Result<void> use_write_ahead_log(sqlite::Database& db) {
  for (int tries = 1;; ++tries) {
    auto wal = db.exec("PRAGMA journal_mode = WAL");
    if (wal || tries == kWalTries || (sqlite3_extended_errcode(db.handle()) & 0xff) != SQLITE_BUSY) return wal;
    std::this_thread::sleep_for(kWalPause);
  }
}

}  // namespace

Result<std::unique_ptr<History>> History::open(const std::filesystem::path& path, NowMs now) {
  if (path.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
  }
  auto db = sqlite::Database::open(path);
  if (!db) return fail(db.error());
  if (auto wal = use_write_ahead_log(*db); !wal) return fail(wal.error());
  if (auto keys = db->exec("PRAGMA foreign_keys = ON"); !keys) return fail(keys.error());
  // In WAL mode a commit then waits for no disk flush (the WAL is flushed at checkpoints): the popup's
  // capture job writes the conversation's last activity, and a busy disk held it up by up to 0.4 s.
  // A crash of the program loses nothing; a power cut may lose the last commits, never the file.
  if (auto sync = db->exec("PRAGMA synchronous = NORMAL"); !sync) return fail(sync.error());
  // Room for the indexes the writing statistics read, so that a large history is not read from the
  // file again on every call (SQLite's default is 2 MiB; the cache only grows as pages are used).
  if (auto cache = db->exec("PRAGMA cache_size = -32768"); !cache) return fail(cache.error());
  if (auto upgraded = migrate(*db); !upgraded) return fail(upgraded.error());
  return std::unique_ptr<History>(new History(std::move(*db), path, std::move(now)));
}

Result<std::unique_ptr<History>> History::open(const std::filesystem::path& path, const clock::Clock& clock) {
  return open(path, [&clock] { return clock.system_ms(); });
}

std::int64_t History::now() const { return std::max<std::int64_t>(0, now_()); }

}  // namespace tolvenmarch::history
