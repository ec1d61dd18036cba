// Reading single fields of free-form JSON (a tool's event lines, a release listing) without
// exceptions: a missing member or a value of another kind reads as null or none.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace tolvenmarch::json_fields {

// A member of a JSON object; null when the value is no object or has no such member.
const nlohmann::json& member(const nlohmann::json& object, const char* key);
// An integer of at least 0.
std::optional<std::uint64_t> non_negative(const nlohmann::json& value);

}  // namespace tolvenmarch::json_fields
