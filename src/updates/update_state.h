// The update feature's records and its one managed state: the status of the last check with the
// update it offered (`UpdateStatus`, `UpdateInfo`), the install's progress messages
// (`UpdateEvent`), and `UpdateState`, which keeps the status and the update held for the install.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "updates/release.h"

namespace tolvenmarch::updates {

struct UpdateInfo {
  std::string version;
  std::string notes;
  std::optional<std::string> date;
  bool operator==(const UpdateInfo&) const = default;
};

struct UpdateStatus {
  std::string current;
  bool configured = false;
  bool store = false;
  std::optional<UpdateInfo> available;
  std::optional<std::int64_t> checkedAt;
  std::optional<std::string> error;
  bool operator==(const UpdateStatus&) const = default;
};

// One message on an install's progress channel: "progress" (bytes so far, the announced size) or
// "installing" (the last byte is in; verifying and installing follow).
struct UpdateEvent {
  enum class Type { progress, installing };
  Type type = Type::progress;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
};

// The JSON forms, keys in declared order, absent values as null.
nlohmann::ordered_json to_json(const UpdateInfo& info);
nlohmann::ordered_json to_json(const UpdateStatus& status);
nlohmann::ordered_json to_json(const UpdateEvent& event);

UpdateInfo info_of(const Offered& offered);

// Managed before any window exists. Each part has its own lock, held only to copy, change, replace
// or take out; never across a request.
class UpdateState {
 public:
  UpdateStatus last_status() const;
  // Files the outcome of a check into the last status.
  template <class Change>
  void change_status(Change&& change) {
    std::lock_guard lock(status_mutex_);
    change(status_);
  }

  void hold(std::optional<Offered> update);
  // The held update, leaving none behind.
  std::optional<Offered> take();

 private:
  mutable std::mutex status_mutex_;
  UpdateStatus status_;
  std::mutex held_mutex_;
  std::optional<Offered> held_;
};

}  // namespace tolvenmarch::updates
