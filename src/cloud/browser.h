// Opening a page of an outside service (the cloud sign-in) as a small application window of a
// Chromium-family browser, without tabs or address bar: the desktop's default https handler when it
// is such a browser, else the first of those browsers found on PATH. When none is found or it
// cannot start, the answer is false and the caller opens the address the ordinary way.
//
// Only an absolute https address without white space, quotes or control characters goes on the
// browser's command line; each argument is one element of the argument list (never a shell), and
// the browser starts without the pages' JavaScript settings (the opener's launch environment).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/opener.h"
#include "util/env.h"

namespace tolvenmarch::cloud::browser {

// Program file names of the browsers that open application windows.
inline constexpr std::string_view kAppWindowBrowsers[] = {"chromium",      "chromium-browser", "google-chrome",
                                                          "google-chrome-stable", "brave-browser", "vivaldi-stable",
                                                          "microsoft-edge-stable"};

struct Place {
  int x = 0;
  int y = 0;
};

// Whether the address may travel on a browser's command line.
bool safe_app_address(std::string_view url);

// "--app={url}", "--window-size={w},{h}" and, with a place, "--window-position={x},{y}".
std::vector<std::string> app_window_arguments(std::string_view url, int width, int height, std::optional<Place> place);

// Sizes and the place in logical pixels. True when a browser process was started.
bool open_app_window(platform::Opener& opener, const env::Env& env, std::string_view url, int width, int height,
                     std::optional<Place> place);

}  // namespace tolvenmarch::cloud::browser
