/*
 * Writes the update records as JSON for the pages and guards the state that the check and the
 * install share. The status and the held update have separate locks, so changing both is two steps
 * and not one.
 */
#include "updates/update_state.h"

namespace tolvenmarch::updates {

namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  // A default-made JSON value is null, so the key stays in the object.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

}  // namespace

nlohmann::ordered_json to_json(const UpdateInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = info.version;
  out["notes"] = info.notes;
  out["date"] = or_null(info.date);
  return out;
}

nlohmann::ordered_json to_json(const UpdateStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["current"] = status.current;
  out["configured"] = status.configured;
  out["store"] = status.store;
  out["available"] = status.available ? to_json(*status.available) : nlohmann::ordered_json();
  out["checkedAt"] = or_null(status.checkedAt);
  out["error"] = or_null(status.error);
  return out;
}

nlohmann::ordered_json to_json(const UpdateEvent& event) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // This form has the type alone; the byte counts belong to progress.
  if (event.type == UpdateEvent::Type::installing) {
    out["type"] = "installing";
    return out;
  }
  out["type"] = "progress";
  out["downloaded"] = event.downloaded;
  out["total"] = or_null(event.total);
  return out;
}

UpdateInfo info_of(const Offered& offered) { return {offered.version.text(), offered.notes, offered.date}; }

UpdateStatus UpdateState::last_status() const {
  std::lock_guard lock(status_mutex_);
  // Copied while the lock is held, so the caller's status no longer changes.
  return status_;
}

void UpdateState::hold(std::optional<Offered> update) {
  std::lock_guard lock(held_mutex_);
  held_ = std::move(update);
}

std::optional<Offered> UpdateState::take() {
  std::lock_guard lock(held_mutex_);
  // The exchange empties the slot under the same lock, so two callers cannot get the same update.
  // A plain move would leave the optional still holding a moved-from value.
  return std::exchange(held_, std::nullopt);
}

}  // namespace tolvenmarch::updates
