#include "util/json_fields.h"

namespace tolvenmarch::json_fields {

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  // Static, so the reference returned for a missing member outlives the call.
  static const nlohmann::json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

std::optional<std::uint64_t> non_negative(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A number stored as signed can still be 0 or more, such as one built in code from the int 5.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

}  // namespace tolvenmarch::json_fields
