/*
 * Passes a title and body to the platform's notices and turns a failure into a log warning.
 */
#include "notice.h"

#include "util/log.h"

namespace tolvenmarch::notice {

void show(platform::Notices& notices, std::string_view title, std::string_view body) {
  if (auto shown = notices.show(title, body); !shown)
    log::get("tolvenmarch_lib::platform::win::notice")->warn("could not show a notification: {}", shown.error());
}

}  // namespace tolvenmarch::notice
