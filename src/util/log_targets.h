// The log targets that several files of one module write to, each named once here so the files
// share one definition. The names are the ones the logs have always carried; a few keep the name
// of the layer that first held the code ("platform::win::selection_watch").
#pragma once

#include <memory>
#include <string_view>

#include "util/log.h"

namespace tolvenmarch::log {

// A target named once: `target()` is its logger.
struct Target {
  std::string_view name;
  std::shared_ptr<spdlog::logger> operator()() const { return get(name); }
};

}  // namespace tolvenmarch::log

namespace tolvenmarch::log_targets {

inline constexpr log::Target meeting{"tolvenmarch_lib::meeting"};
inline constexpr log::Target popup{"tolvenmarch_lib::popup"};
inline constexpr log::Target shell{"tolvenmarch_lib::shell"};
inline constexpr log::Target telemetry{"tolvenmarch_lib::telemetry"};
inline constexpr log::Target selection_watch{"tolvenmarch_lib::platform::win::selection_watch"};
inline constexpr log::Target updates{"tolvenmarch_lib::updates"};

}  // namespace tolvenmarch::log_targets
