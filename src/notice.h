// Shows one desktop notice; a failure is only logged, the caller carries on as if it was shown.
#pragma once

#include <string_view>

#include "platform/notices.h"

namespace tolvenmarch::notice {

void show(platform::Notices& notices, std::string_view title, std::string_view body);

}  // namespace tolvenmarch::notice
