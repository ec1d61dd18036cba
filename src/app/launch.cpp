/*
 * Scans launch arguments without regard to their position and decides how the running instance
 * answers a second launch. A hotkey request is looked for first, then the background switch, and
 * everything else shows the main window.
 */
#include "app/launch.h"

#include <algorithm>

namespace tolvenmarch::app {
namespace {

// The pointer refers into `args`, so it is valid only while that vector is unchanged.
const std::string* first_with_prefix(const std::vector<std::string>& args, std::string_view prefix) {
  auto it = std::find_if(args.begin(), args.end(), [&](const std::string& a) { return a.starts_with(prefix); });
  return it == args.end() ? nullptr : &*it;
}

bool has_exact(const std::vector<std::string>& args, std::string_view word) {
  return std::find(args.begin(), args.end(), word) != args.end();
}

}  // namespace

std::vector<std::string> collect_args(int argc, char** argv) { return {argv, argv + argc}; }

bool is_subtitles_bar_launch(const std::vector<std::string>& args) { return has_exact(args, kSubtitlesBarArg); }

bool is_background_launch(const std::vector<std::string>& args) { return has_exact(args, kBackgroundArg); }

std::optional<HotkeyRequest> hotkey_request_from_args(const std::vector<std::string>& args) {
  // Only the first match counts: if its word is unknown, a later --hotkey= is not tried and the
  // launch counts as having no hotkey.
  const std::string* hotkey = first_with_prefix(args, kHotkeyPrefix);
  if (!hotkey) return std::nullopt;
  auto action = hotkey_action_from_word(std::string_view(*hotkey).substr(kHotkeyPrefix.size()));
  if (!action) return std::nullopt;
  HotkeyRequest request{*action, std::nullopt};
  if (const std::string* token = first_with_prefix(args, kActivationTokenPrefix)) {
    std::string rest = token->substr(kActivationTokenPrefix.size());
    if (!rest.empty()) request.activation_token = std::move(rest);
  }
  return request;
}

// The order sets the priority: --hotkey with a known word wins over --background, onboarded or
// not.
SecondLaunch second_launch_action(const std::vector<std::string>& args, bool onboarded) {
  if (auto request = hotkey_request_from_args(args)) return {SecondLaunch::Kind::run_hotkey, request};
  if (is_background_launch(args) && onboarded) return {SecondLaunch::Kind::nothing, std::nullopt};
  return {SecondLaunch::Kind::show_main_window, std::nullopt};
}

}  // namespace tolvenmarch::app
