// The plain installation's start-at-sign-in entry for the current user; it starts the program with
// the single argument "--background".
#pragma once

#include <string_view>

#include "util/result.h"

namespace tolvenmarch::platform {

inline constexpr std::string_view kAutostartArgument = "--background";

class Autostart {
 public:
  virtual ~Autostart() = default;

  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

}  // namespace tolvenmarch::platform
