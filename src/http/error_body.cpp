/*
 * Reads one string from the error object of an answer body, giving none at the first step that
 * does not fit.
 */
#include "http/error_body.h"

#include <nlohmann/json.hpp>

#include "util/json_reader.h"

namespace tolvenmarch::http {

std::optional<std::string> error_field(std::string_view body, const char* field) {
  auto parsed = tolvenmarch::json::parse_free(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto error = parsed->find("error");
  // An answer like {"error": "busy"} stops here.
  if (error == parsed->end() || !error->is_object()) return std::nullopt;
  auto value = error->find(field);
  if (value == error->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace tolvenmarch::http
