// Launch arguments: the subtitle-bar switch, the background start, and a hotkey action with an
// optional activation token; and what the running instance does with a second launch's arguments.
// Every test compares whole arguments (or prefixes) byte for byte; the program path takes part.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hotkeys/hotkey_action.h"

namespace tolvenmarch::app {

inline constexpr std::string_view kSubtitlesBarArg = "--subtitles-bar";
inline constexpr std::string_view kBackgroundArg = "--background";
inline constexpr std::string_view kHotkeyPrefix = "--hotkey=";
inline constexpr std::string_view kActivationTokenPrefix = "--activation-token=";

struct HotkeyRequest {
  HotkeyAction action;
  std::optional<std::string> activation_token;  // present only when not empty
  bool operator==(const HotkeyRequest&) const = default;
};

std::vector<std::string> collect_args(int argc, char** argv);
bool is_subtitles_bar_launch(const std::vector<std::string>& args);
bool is_background_launch(const std::vector<std::string>& args);
std::optional<HotkeyRequest> hotkey_request_from_args(const std::vector<std::string>& args);

// What the running instance does for a second launch.
struct SecondLaunch {
  enum class Kind { run_hotkey, nothing, show_main_window } kind;
  std::optional<HotkeyRequest> request;  // with run_hotkey
  bool operator==(const SecondLaunch&) const = default;
};
SecondLaunch second_launch_action(const std::vector<std::string>& args, bool onboarded);

}  // namespace tolvenmarch::app
