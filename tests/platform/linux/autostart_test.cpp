/*
 * Checks that starting at login is switched by writing and removing a desktop entry file, and that
 * the state is read from the file's contents and not just its presence.
 */
#include "platform/linux/autostart.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/read_file.h"
#include "support/temp_dir.h"

namespace tolvenmarch::platform::linux {
namespace {

TEST(LinuxAutostart, EntryLifecycle) {
  test::TempDir dir;
  // The "autostart" folder does not exist yet, so enabling has to create it before writing the
  // entry.
  Autostart autostart(dir.path() / "autostart", "/opt/tolvenmarch/tolvenmarch");
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(test::read_file(dir.path() / "autostart" / "com.tolvenmarch.desktop.desktop"),
            "[Desktop Entry]\nType=Application\nName=Tolvenmarch\nExec=/opt/tolvenmarch/tolvenmarch --background\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(autostart.is_enabled(), true);
  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable()) << "disabling a missing entry succeeds";
}

TEST(LinuxAutostart, AnEntrySwitchedOffByTheDesktopCountsAsOff) {
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    test::TempDir dir;
    Autostart autostart(dir.path(), "/usr/bin/tolvenmarch");
    ASSERT_TRUE(autostart.enable());
    // Appended behind what enable() wrote, so the second case leaves the key in the file twice,
    // first true and then false. The false must win.
    std::ofstream(autostart.entry_path(), std::ios::app) << line << "\n";
    EXPECT_EQ(autostart.is_enabled(), false) << line;
  }
}

TEST(LinuxAutostart, ExecLineQuotesOddPaths) {
  EXPECT_EQ(desktop_exec_line("/home/an/my apps/tolvenmarch", "--background"),
            R"("/home/an/my apps/tolvenmarch" --background)");
  // Two layers of escaping meet here: the quoted argument needs a backslash before $, and the
  // entry file's own string rules double that backslash. A literal % is written as %% because a
  // single one starts a field code.
  EXPECT_EQ(desktop_exec_line("/home/a$b/100%/x", "--background"), R"("/home/a\\$b/100%%/x" --background)");
}

}  // namespace
}  // namespace tolvenmarch::platform::linux
