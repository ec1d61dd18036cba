// Records the notices shown; can be made to fail.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/notices.h"

namespace tolvenmarch::platform::sim {

// Stores the title and body of each successful notice as owned strings, in the order shown, so
// they outlive the caller's views.
class Notices final : public platform::Notices {
 public:
  Result<void> show(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mutex_);
    // A failing notice is not recorded; setting the error to none lets later ones succeed.
    if (error_) return fail(*error_);
    shown_.emplace_back(title, body);
    return {};
  }
  void fail_with(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  std::vector<std::pair<std::string, std::string>> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  // Mutable so that the const reader can lock it too.
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

}  // namespace tolvenmarch::platform::sim
