// The Store rating ask: whether a packaged build should ask its user, this time, to rate it. The
// record of past asks is the settings' `storeRating`, written by the popup page; this side only
// reads it, with how long and how much the history says the program has been used.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "history/history.h"
#include "util/result.h"

namespace tolvenmarch::shell {
class CommandTable;
}

namespace tolvenmarch::rating {

// The Store review page of this product.
inline constexpr std::string_view kStoreReviewAddress = "ms-windows-store://review/?ProductId=9NTOLVENMRCH";

inline constexpr std::uint32_t kMostAsks = 2;
inline constexpr std::int64_t kLeastMessages = 15;
inline constexpr std::int64_t kLeastAgeMs = 604'800'000;         // 7 days
inline constexpr std::int64_t kLeastSinceLastAskMs = 2'592'000'000;  // 30 days

struct Asked {
  std::uint32_t times = 0;
  std::int64_t last_ms = 0;
  bool done = false;
  bool operator==(const Asked&) const = default;
};

// The settings' `storeRating` member; a value that is not such a record (not an object, a member
// of the wrong type, a negative or fractional "times") reads as never written.
Asked read_asked(const nlohmann::json& settings);

// The rule itself, given what the command gathered. `span` is the history's usage span.
bool due(const Asked& asked, const history::UsageSpan& span, std::int64_t now_ms);

// `rating_due`: false unless packaged; a failing usage query is logged and gives false.
// `rating_open`: the Store review page through the desktop, the failure in the user's language.
void install_rating_commands(shell::CommandTable& table);

}  // namespace tolvenmarch::rating
