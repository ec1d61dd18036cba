// The pages' 88 commands: names, page arguments, program-supplied parameters and run modes, with
// the few bodies that belong to the shell itself (request ids, the answers of commands this
// platform has nothing to do for). Every other body belongs to its feature, which puts it in with
// CommandTable::set_body at start; a command left without one rejects with "{name} has no body".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/command_table.h"

namespace tolvenmarch::shell {

// The request counter that `next_request_id` draws from: starts at 1, only grows, shared by every
// window. Managed state; the router holds the same counter.
struct RequestCounter {
  std::atomic<std::uint64_t> next{1};
  std::uint64_t take() { return next.fetch_add(1); }
};

// The command table with the layer's own bodies; the others are installed by the features.
std::vector<CommandSpec> command_specs();

}  // namespace tolvenmarch::shell
