/*
 * Walks the arguments once from left to right; an option with a value consumes the argument after
 * it, whatever that looks like, and a repeated option replaces its earlier value.
 */
#include "command_line.h"

#include <fmt/format.h>

namespace tolvenmarch::listener {

Result<Settings> parse_command_line(std::span<const std::string_view> args) {
  Settings settings;
  std::optional<std::string> model;
  auto next_value = [&](std::size_t& i) -> std::optional<std::string> {
    if (i + 1 >= args.size()) return std::nullopt;
    return std::string(args[++i]);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--app") {
      settings.app = next_value(i);
    } else if (arg == "--wav") {
      settings.wav_path = next_value(i);
    } else if (arg == "--model") {
      model = next_value(i);
    } else if (arg == "--fast") {
      settings.fast = true;
    } else if (arg == "--translate-to") {
      auto target = next_value(i);
      // A missing value is an empty optional, which differs from both names and so fails here too.
      if (target != "ja" && target != "vi") return fail("--translate-to is ja or vi");
      settings.translate_to = target;
    } else {
      return fail(fmt::format("unknown argument {}", arg));
    }
  }
  // A --model without a value leaves the default in place.
  if (model) settings.model = *model;
  return settings;
}

}  // namespace tolvenmarch::listener
