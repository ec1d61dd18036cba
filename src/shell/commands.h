// The pages' 88 commands: names, page arguments, program-supplied parameters and run modes, with
// the bodies this layer keeps. Features install the other bodies with CommandTable::set_body at
// start; a command left without one rejects with "{name} has no body".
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

// What the layer's own bodies need of the rest of the program. Managed state, registered at start;
// a missing hook makes its command reject with a text that names what it lacks.
struct CoreServices {
  bool packaged = false;  // runs as a Store package; decided once at start
  // Reads a secret by name; none for a missing, unreadable, empty or non-UTF-8 entry.
  std::function<std::optional<std::string>(const std::string& name)> read_secret;
  // The user's language, "vi" or "ja", by the settings rule.
  std::function<std::string()> language;
  // Opens an address with the desktop; the error text is in `language`.
  std::function<Result<void>(const std::string& address, const std::string& language)> open_path;
};

// The Store review page of this product.
inline constexpr std::string_view kStoreReviewAddress = "ms-windows-store://review/?ProductId=9NTOLVENMRCH";

// The command table with the layer's own bodies; the others are installed by the features.
std::vector<CommandSpec> command_specs();

}  // namespace tolvenmarch::shell
