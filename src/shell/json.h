// The JSON value the shell passes between pages and commands, and its compact text form.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tolvenmarch::shell {

// Objects keep the order in which their fields were written (records write their declared order).
using Json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 in strings is replaced, never thrown on.
inline std::string to_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tolvenmarch::shell
