// What the usage-number tests share: a file in a fresh folder, a virtual clock that starts at
// 23:59 on 2026-12-15 in a fixed zone seven hours ahead of UTC, and the usage state over them.
#pragma once

#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "support/read_file.h"
#include "support/temp_dir.h"
#include "telemetry/usage.h"
#include "util/clock.h"

namespace tolvenmarch::telemetry::testing {

inline constexpr std::int64_t kBeforeMidnight = 1'797'353'940'000;  // 2026-12-15T16:59:00Z, 23:59 local

inline LocalTime utc_plus_seven(std::int64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000 + 7 * 3600);
  std::tm t{};
  gmtime_r(&seconds, &t);
  return {fmt::format("{:04}-{:02}-{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday),
          static_cast<std::uint16_t>(t.tm_hour * 60 + t.tm_min)};
}

struct UsageHarness {
  explicit UsageHarness(Saved saved = {}, std::function<bool()> proxy = [] { return false; }) {
    Usage::Options options;
    options.file = file;
    options.clock = clock;
    options.local_time = utc_plus_seven;
    options.proxy_in_use = std::move(proxy);
    usage = std::make_shared<Usage>(std::move(options), std::move(saved));
  }

  Saved on_disk() const { return load(file); }

  test::TempDir dir;
  std::filesystem::path file = dir.path() / "telemetry.json";
  std::shared_ptr<clock::VirtualClock> clock = std::make_shared<clock::VirtualClock>(kBeforeMidnight);
  std::shared_ptr<Usage> usage;
};

}  // namespace tolvenmarch::telemetry::testing
