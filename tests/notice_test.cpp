/*
 * Sends the same kind of notification to a simulated service twice, once working and once failing,
 * and checks that the failure ends in the log.
 */
#include "notice.h"

#include <gtest/gtest.h>

#include "platform/sim/notices.h"
#include "util/log.h"

namespace tolvenmarch::notice {
namespace {

TEST(Notice, ShownOrOneWarning) {
  platform::sim::Notices notices;
  log::Capture capture;
  show(notices, "Tolvenmarch", "vẫn đang chạy");
  EXPECT_EQ(notices.shown(), (std::vector<std::pair<std::string, std::string>>{{"Tolvenmarch", "vẫn đang chạy"}}));
  notices.fail_with("no notification daemon");
  show(notices, "Tolvenmarch", "x");
  // The capture covers both calls, so this exact match also shows that the successful one logged
  // nothing.
  EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                 "warning tolvenmarch_lib::platform::win::notice: could not show a notification: no notification daemon"});
}

}  // namespace
}  // namespace tolvenmarch::notice
