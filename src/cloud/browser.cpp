/*
 * Checks the address, looks for a suitable browser, builds its arguments and hands them to the
 * opener, in that order. A step that fails ends the attempt with false, so nothing is looked up or
 * launched for an address that was refused.
 */
#include "cloud/browser.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/log.h"
#include "util/tool_path.h"

namespace tolvenmarch::cloud::browser {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("tolvenmarch_lib::platform::win::browser"); }

bool app_window_browser(const std::filesystem::path& program) {
  std::string name = program.filename().string();
  // The whole file name must match, case included: "chromium" passes, "chromium-wrapper" does not.
  return std::find(std::begin(kAppWindowBrowsers), std::end(kAppWindowBrowsers), name) != std::end(kAppWindowBrowsers);
}

std::optional<std::filesystem::path> find_browser(platform::Opener& opener, const env::Env& env) {
  if (auto preferred = opener.default_browser(); preferred && app_window_browser(*preferred)) return preferred;
  // The table's order is the preference: with chromium and vivaldi-stable both on PATH, chromium
  // wins.
  for (auto name : kAppWindowBrowsers) {
    if (auto found = tool_path::find_tool(name, env, {})) return found;
  }
  return std::nullopt;
}

}  // namespace

bool safe_app_address(std::string_view url) {
  if (!url.starts_with("https://") || url.size() == 8) return false;
  return std::none_of(url.begin(), url.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as a control
    // character without this cast.
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '"' || c == '\'' || c == '`';
  });
}

std::vector<std::string> app_window_arguments(std::string_view url, int width, int height, std::optional<Place> place) {
  std::vector<std::string> args{fmt::format("--app={}", url), fmt::format("--window-size={},{}", width, height)};
  if (place) args.push_back(fmt::format("--window-position={},{}", place->x, place->y));
  return args;
}

bool open_app_window(platform::Opener& opener, const env::Env& env, std::string_view url, int width, int height,
                     std::optional<Place> place) {
  if (!safe_app_address(url)) return false;
  auto program = find_browser(opener, env);
  if (!program) return false;
  if (auto started = opener.launch(*program, app_window_arguments(url, width, height, place)); !started) {
    logger()->warn("could not open {}: {}; using the default browser", program->string(), started.error());
    return false;
  }
  return true;
}

}  // namespace tolvenmarch::cloud::browser
