/*
 * Decides whether the user may be asked for a store rating, and opens the review page on request.
 * The `rating_due` command gathers the stored record of earlier asks, the history's usage span and
 * the clock, and passes them to a rule that depends on its arguments alone. A missing service or
 * unreadable usage counts as not due, whereas `rating_open` reports an error. The record is only
 * read here, not updated.
 */
#include "rating/rating.h"

#include <limits>

#include "services/services.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "util/log.h"

namespace tolvenmarch::rating {
namespace {

auto logger() { return log::get("tolvenmarch_lib::rating"); }

// A missing member keeps its default, but one of the wrong type or range voids the whole record. A
// float such as 1.0 is not an integer here, so it is rejected too.
std::optional<Asked> read_record(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  Asked asked;
  if (auto times = value.find("times"); times != value.end()) {
    if (!times->is_number_integer()) return std::nullopt;
    // Signed and unsigned JSON integers are read apart, since a huge unsigned value read as signed
    // could wrap. 4294967295 is accepted, 4294967296 and -1 are not.
    if (times->is_number_unsigned()) {
      auto n = times->get<std::uint64_t>();
      if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      asked.times = static_cast<std::uint32_t>(n);
    } else {
      auto n = times->get<std::int64_t>();
      if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      asked.times = static_cast<std::uint32_t>(n);
    }
  }
  if (auto last = value.find("lastMs"); last != value.end()) {
    if (!last->is_number_integer()) return std::nullopt;
    // From 9223372036854775808 upwards the value does not fit the signed field and would turn
    // negative.
    if (last->is_number_unsigned() && last->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
      return std::nullopt;
    asked.last_ms = last->get<std::int64_t>();
  }
  if (auto done = value.find("done"); done != value.end()) {
    if (!done->is_boolean()) return std::nullopt;
    asked.done = done->get<bool>();
  }
  return asked;
}

// a − b without overflow: the differences of the rule are signed, and a clock set far back or a
// record written far ahead must not wrap into a large positive age.
std::int64_t difference(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Overflow gives the limit on the true result's side: the smallest value minus 1 stays the
  // smallest.
  if (__builtin_sub_overflow(a, b, &out)) return a < b ? std::numeric_limits<std::int64_t>::min()
                                                       : std::numeric_limits<std::int64_t>::max();
  return out;
}

}  // namespace

Asked read_asked(const nlohmann::json& settings) {
  if (!settings.is_object()) return {};
  auto member = settings.find("storeRating");
  if (member == settings.end()) return {};
  // An unusable record counts as a default one, as if none had been stored.
  return read_record(*member).value_or(Asked{});
}

bool due(const Asked& asked, const history::UsageSpan& span, std::int64_t now_ms) {
  if (!span.oldest || span.count == 0) return false;
  if (asked.times >= kMostAsks || asked.done) return false;
  if (span.count < kLeastMessages) return false;
  if (difference(now_ms, *span.oldest) < kLeastAgeMs) return false;
  // `last_ms` means nothing before the first ask, so it is not looked at.
  if (asked.times == 0) return true;
  // For integers this is "at least": exactly kLeastSinceLastAskMs after the last ask is already
  // due.
  return difference(now_ms, asked.last_ms) > kLeastSinceLastAskMs - 1;
}

void install_rating_commands(shell::CommandTable& table) {
  table.set_body("rating_due", [](shell::CommandContext& c, const shell::Args&) -> Result<shell::WireJson> {
    auto core = c.app.states().get<services::CoreServices>();
    if (!core || !core->packaged) return shell::WireJson(false);
    auto store = c.app.states().get<settings::SettingsStore>();
    auto history = c.app.states().get<history::History>();
    if (!store || !history) return shell::WireJson(false);
    Asked asked = read_asked(store->get());
    auto span = history->usage_span();
    if (!span) {
      logger()->warn("could not read how much the app was used: {}", span.error());
      return shell::WireJson(false);
    }
    // A clock before 1970 counts as 0.
    const std::int64_t now_ms = std::max<std::int64_t>(c.app.clock().system_ms(), 0);
    return shell::WireJson(due(asked, *span, now_ms));
  });
  table.set_body("rating_open", [](shell::CommandContext& c, const shell::Args&) -> Result<shell::WireJson> {
    auto core = c.app.states().get<services::CoreServices>();
    // Both callables are tested before they are called below.
    if (!core || !core->language || !core->open_path) return fail("rating_open has no opener");
    auto opened = core->open_path(std::string(kStoreReviewAddress), core->language());
    if (!opened) return fail(opened.error());
    return shell::WireJson();
  });
}

}  // namespace tolvenmarch::rating
