/*
 * Gives each startup task state a fixed text.
 */
#include "platform/package.h"

namespace tolvenmarch::platform {

std::string_view to_string(TaskState state) {
  switch (state) {
    case TaskState::on: return "on";
    case TaskState::off: return "off";
    case TaskState::off_by_user: return "off_by_user";
    case TaskState::off_by_policy: return "off_by_policy";
  }
  // Only a value outside the enum gets here; it reads as off.
  return "off";
}

}  // namespace tolvenmarch::platform
