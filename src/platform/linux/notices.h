// Desktop notifications through libnotify (the freedesktop notification service on the session bus).
#pragma once

#include "platform/notices.h"

namespace tolvenmarch::platform::linux {

class Notices final : public platform::Notices {
 public:
  Result<void> show(std::string_view title, std::string_view body) override;
};

}  // namespace tolvenmarch::platform::linux
