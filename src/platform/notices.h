// Desktop notifications: one call shows a title and a body; it returns once the desktop took it.
#pragma once

#include <string_view>

#include "util/result.h"

namespace tolvenmarch::platform {

class Notices {
 public:
  virtual ~Notices() = default;
  virtual Result<void> show(std::string_view title, std::string_view body) = 0;
};

}  // namespace tolvenmarch::platform
