// Reading environment variables through a value that can be swapped, so code that depends on the
// environment (folders, language, proxy, test switches) is tested without touching the process's own.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenmarch::env {

// The value of a variable; nothing when it is not set. An empty value is a set value.
using Env = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
Env process();

// A fixed set of variables.
Env fixed(std::map<std::string, std::string, std::less<>> variables);

// The value when it is set and not empty.
std::optional<std::string> non_empty(const Env& env, std::string_view name);

}  // namespace tolvenmarch::env
