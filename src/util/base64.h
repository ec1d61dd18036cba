// Standard base64 (RFC 4648 alphabet, with padding).
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace tolvenmarch::base64 {

// Padding as required; anything else (white space too) is an error.
Result<std::string> decode(std::string_view text);
std::string encode(std::string_view bytes);

}  // namespace tolvenmarch::base64
