// The error object that vendors and the cloud service answer a failed request with:
// {"error": {"type": "...", "message": "..."}}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvenmarch::http {

// "error".`field` of an answer body, when the body is a JSON object and that value is a string.
std::optional<std::string> error_field(std::string_view body, const char* field);

}  // namespace tolvenmarch::http
