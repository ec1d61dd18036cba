/*
 * Checks which browser is started for an app window, and with which arguments, through a simulated
 * opener that records launches. A table pairs a default browser, a PATH folder and an address with
 * the expected answer and launches. A second test makes the start itself fail and looks for a
 * false answer and a logged warning.
 */
#include "cloud/browser.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/sim/opener.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace tolvenmarch::cloud::browser {
namespace {

using platform::sim::Launch;

TEST(OpenAppWindow, ChoosesABrowserAndPassesTheArguments) {
  test::TempDir bin;
  // A plain file without the execute bit is enough here, as the lookup in the PATH folder still
  // finds it.
  std::ofstream(bin.path() / "google-chrome") << "#!/bin/sh\n";
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> default_browser;
    std::string path_folder;
    std::string url;
    std::optional<Place> place;
    bool opened;
    std::vector<Launch> launched;
  };
  const std::string page = "https://cloud.example/login?id=1";
  // The rows with a bad address all have a usable default browser, so the address alone explains
  // the refusal. A place of 738 and 114 becomes one extra argument, "--window-position=738,114".
  const Case cases[] = {
      {"chromium as the default, with a place", "/usr/bin/chromium", "/nonexistent", page, Place{738, 114}, true,
       {{"/usr/bin/chromium", {"--app=" + page, "--window-size=440,640", "--window-position=738,114"}}}},
      {"no place: two arguments", "/usr/bin/brave-browser", "/nonexistent", page, std::nullopt, true,
       {{"/usr/bin/brave-browser", {"--app=" + page, "--window-size=440,640"}}}},
      {"a Firefox default falls back to PATH", "/usr/bin/firefox", bin.path().string(), page, std::nullopt, true,
       {{bin.path() / "google-chrome", {"--app=" + page, "--window-size=440,640"}}}},
      {"no browser at all", "/usr/bin/firefox", "/nonexistent", page, std::nullopt, false, {}},
      {"http", "/usr/bin/chromium", "/nonexistent", "http://cloud.example/login", std::nullopt, false, {}},
      {"javascript", "/usr/bin/chromium", "/nonexistent", "javascript:alert(1)", std::nullopt, false, {}},
      {"a quote", "/usr/bin/chromium", "/nonexistent", "https://cloud.example/\"x", std::nullopt, false, {}},
      {"a space", "/usr/bin/chromium", "/nonexistent", "https://cloud.example/ --x", std::nullopt, false, {}},
      {"a line break", "/usr/bin/chromium", "/nonexistent", "https://cloud.example/\n", std::nullopt, false, {}},
  };
  for (const auto& c : cases) {
    // A new opener for each row keeps the launches of one row out of the next.
    platform::sim::Opener opener;
    opener.set_default_browser(c.default_browser);
    EXPECT_EQ(open_app_window(opener, env::fixed({{"PATH", c.path_folder}}), c.url, 440, 640, c.place), c.opened) << c.name;
    EXPECT_EQ(opener.launched(), c.launched) << c.name;
    // Even when the answer is false, the function does not fall back to another way of opening the
    // page.
    EXPECT_TRUE(opener.opened().empty()) << c.name;
  }
}

TEST(OpenAppWindow, AFailedStartWarnsAndAnswersFalse) {
  // The capture has to exist before the call, or the warning would be missed.
  log::Capture capture;
  platform::sim::Opener opener;
  opener.set_default_browser("/usr/bin/chromium");
  opener.fail_launches("No such file or directory");
  EXPECT_FALSE(open_app_window(opener, env::fixed({}), "https://cloud.example/login", 440, 640, std::nullopt));
  EXPECT_TRUE(opener.launched().empty());
  EXPECT_TRUE(capture.contains("warning tolvenmarch_lib::platform::win::browser: could not open /usr/bin/chromium: "
                               "No such file or directory; using the default browser"))
      << fmt::format("{}", fmt::join(capture.lines(), "\n"));
}

}  // namespace
}  // namespace tolvenmarch::cloud::browser
