// A scriptable start-at-sign-in entry that records every change asked of it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"

namespace tolvenmarch::platform::sim {

class Autostart final : public platform::Autostart {
 public:
  Result<void> enable() override;
  Result<void> disable() override;
  Result<bool> is_enabled() override;

  void set_enabled(bool enabled);
  // Every later call fails with the text.
  void fail_with(std::optional<std::string> error);
  // "enable" and "disable", in the order asked.
  std::vector<std::string> changes() const;

 private:
  // Records the request, then switches the entry unless calls fail.
  Result<void> change(bool on);

  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::optional<std::string> error_;
  std::vector<std::string> changes_;
};

}  // namespace tolvenmarch::platform::sim
