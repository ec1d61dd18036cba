/*
 * Turns the retention setting into deletions and a wipe's outcome into an answer, calling
 * `changed` only when rows were deleted or a wipe went through. The setting is read leniently,
 * falling back to the default, and the resulting cutoff drives the prune.
 */
#include "history/upkeep.h"

#include <limits>

#include "util/log.h"

namespace tolvenmarch::history {

namespace {

auto core_log() { return log::get("tolvenmarch_lib"); }

}  // namespace

std::int64_t retention_months(const nlohmann::json& settings) {
  if (!settings.is_object()) return kDefaultRetentionMonths;
  auto found = settings.find("retentionMonths");
  if (found == settings.end()) return kDefaultRetentionMonths;
  // The unsigned case comes first because is_number_integer is also true for it, and a value above
  // the signed maximum would wrap: 9223372036854775808 gives 3 instead.
  if (found->is_number_unsigned()) {
    auto months = found->get<std::uint64_t>();
    if (months > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return kDefaultRetentionMonths;
    return static_cast<std::int64_t>(months);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return kDefaultRetentionMonths;
}

void retention_cleanup(history::History& history, const nlohmann::json& settings, std::int64_t now_ms,
                       const HistoryChanged& changed) {
  std::int64_t months = retention_months(settings);
  // Zero or a negative number keeps everything; a missing key does not, since it counts as 3.
  if (months <= 0) return;
  auto deleted = history.prune(history::cutoff_before(now_ms, months, kMonthMs));
  if (!deleted) {
    core_log()->warn("could not delete old messages: {}", deleted.error());
    return;
  }
  if (*deleted == 0) return;
  core_log()->info("deleted {} messages older than {} months", *deleted, months);
  changed();
}

Result<void> data_wipe(history::History& history, history::MessageLang lang, const HistoryChanged& changed) {
  return answer_wipe(history.wipe(lang), changed);
}

Result<void> answer_wipe(const Result<void, history::WipeFailure>& wiped, const HistoryChanged& changed) {
  if (wiped) {
    changed();
    return {};
  }
  // The rows went but a later stage failed, so the pages are told and the caller still gets the
  // error.
  if (wiped.error().deleted) {
    core_log()->warn("could not compact the history after wiping it: {}", wiped.error().text);
    changed();
  }
  return fail(wiped.error().text);
}

std::int64_t writing_stats_cutoff(std::int64_t now_ms, std::optional<std::int64_t> days) {
  // No time lies before the smallest value, so nothing is left out.
  if (!days) return std::numeric_limits<std::int64_t>::min();
  return history::cutoff_before(now_ms, *days, kDayMs);
}

}  // namespace tolvenmarch::history
