// The listener's command line:
//   tolvenmarch-listener [--app <exe> | --wav <file> [--fast]] [--model <soniox model>] [--translate-to <ja|vi>]
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tolvenmarch::listener {

inline constexpr std::string_view kDefaultModel = "stt-rt-v6";
inline constexpr std::string_view kUsage =
    "usage: tolvenmarch-listener [--app <exe> | --wav <file> [--fast]] [--model <soniox model>] "
    "[--translate-to <ja|vi>]";

struct Settings {
  std::string model{kDefaultModel};
  std::optional<std::string> translate_to;  // "ja" or "vi"
  std::optional<std::string> app;
  std::optional<std::string> wav_path;
  bool fast = false;
};

// Reads the arguments after the program's path. The error is the message to show above the usage
// line ("unknown argument …", "--translate-to is ja or vi").
Result<Settings> parse_command_line(std::span<const std::string_view> args);

}  // namespace tolvenmarch::listener
