/*
 * Makes the lookups that callers hold as an Env: one asks the process anew on each call, the other
 * answers from a map it owns.
 */
#include "util/env.h"

#include <cstdlib>

namespace tolvenmarch::env {

Env process() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, so the name is
    // copied first.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

Env fixed(std::map<std::string, std::string, std::less<>> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

std::optional<std::string> non_empty(const Env& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace tolvenmarch::env
