// The system's description of an operating-system error, written the one way every message of the
// program uses: "No such file or directory (os error 2)".
#pragma once

#include <string>

namespace tolvenmarch {

std::string os_error_text(int code);

}  // namespace tolvenmarch
