/*
 * Turns a passed-in error code into text without reading errno itself.
 */
#include "util/os_error.h"

#include <system_error>

namespace tolvenmarch {

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tolvenmarch
