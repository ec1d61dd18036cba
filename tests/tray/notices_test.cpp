/*
 * Checks that show_notice hands its title and text to the notice backend unchanged, and that a
 * backend failure ends as one warning in the log.
 */
#include "tray/notices.h"

#include <gtest/gtest.h>

#include "platform/sim/notices.h"
#include "util/log.h"

namespace tolvenmarch::tray {
namespace {

TEST(Notices, ShownOrOneWarning) {
  platform::sim::Notices notices;
  log::Capture capture;
  show_notice(notices, "Tolvenmarch", "vẫn đang chạy");
  EXPECT_EQ(notices.shown(), (std::vector<std::pair<std::string, std::string>>{{"Tolvenmarch", "vẫn đang chạy"}}));
  notices.fail_with("no notification daemon");
  show_notice(notices, "Tolvenmarch", "x");
  // Comparing the whole list also shows that the first, successful call logged nothing.
  EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                 "warning tolvenmarch_lib::platform::win::notice: could not show a notification: no notification daemon"});
}

}  // namespace
}  // namespace tolvenmarch::tray
