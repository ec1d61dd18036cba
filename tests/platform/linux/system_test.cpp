/*
 * Checks what System reports about the machine: its id, time zone, UI language, proxy, kernel
 * release and own executable. A helper builds a new System for nearly every check, over a fixed
 * set of environment variables and a temporary directory used as the filesystem root, so the
 * host's settings stay out. Files written into that directory stay for the rest of a test, so the
 * order of the steps shows which source wins over which. The kernel release and the executable's
 * path are compared with the running system instead.
 */
#include "platform/linux/system.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <fstream>

#include "support/temp_dir.h"

namespace tolvenmarch::platform::linux {
namespace {

namespace fs = std::filesystem;
using Vars = std::map<std::string, std::string, std::less<>>;

class LinuxSystem : public ::testing::Test {
 protected:
  test::TempDir root;

  // Opening the file truncates it, so a second write to the same path replaces the text. The
  // temporary stream closes at the end of its statement, before a System reads the file.
  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((root.path() / relative).parent_path());
    std::ofstream(root.path() / relative) << text;
  }
  // The target is stored as given and need not exist. The time zone test relies on this: nothing
  // creates the zone file, so the name has to come from the link's text.
  void link(const std::string& relative, const std::string& target) {
    fs::create_directories((root.path() / relative).parent_path());
    fs::create_symlink(target, root.path() / relative);
  }
  System system(Vars vars = {}) { return System(env::fixed(std::move(vars)), root.path()); }
};

TEST_F(LinuxSystem, MachineIdFromEtcThenDbusSkippingUnusableFiles) {
  EXPECT_EQ(system().machine_id(), std::nullopt);
  write("var/lib/dbus/machine-id", "b08dfa6083e7567a1921a715000001fb\n");
  EXPECT_EQ(system().machine_id(), "b08dfa6083e7567a1921a715000001fb");
  write("etc/machine-id", "uninitialized\n");  // first boot: not an id yet
  EXPECT_EQ(system().machine_id(), "b08dfa6083e7567a1921a715000001fb");
  // Surrounding blanks are trimmed but the letters keep their case, and a usable file in etc now
  // hides the dbus one, which is still there.
  write("etc/machine-id", "  4C4C4544004A4B1080354AC04F4E3332 \n");
  EXPECT_EQ(system().machine_id(), "4C4C4544004A4B1080354AC04F4E3332");
}

TEST_F(LinuxSystem, TimeZoneFromTzThenLocaltimeLinkThenTimezoneFile) {
  EXPECT_EQ(system().time_zone(), std::nullopt);
  write("etc/timezone", "Europe/Berlin\n");
  EXPECT_EQ(system().time_zone(), "Europe/Berlin");
  link("etc/localtime", "../usr/share/zoneinfo/Asia/Ho_Chi_Minh");
  EXPECT_EQ(system().time_zone(), "Asia/Ho_Chi_Minh");

  struct Case {
    const char* tz;
    const char* expected;
  };
  // The link and etc/timezone are still in place, so a TZ that names nothing gives the link's
  // zone. One leading colon is dropped, as is the path through zoneinfo/ and a posix/ after it.
  const Case cases[] = {
      {"Asia/Tokyo", "Asia/Tokyo"},
      {":Asia/Tokyo", "Asia/Tokyo"},
      {"/usr/share/zoneinfo/America/New_York", "America/New_York"},
      {":/usr/share/zoneinfo/posix/Europe/Paris", "Europe/Paris"},
      {"", "Asia/Ho_Chi_Minh"},   // empty counts as unset
      {":", "Asia/Ho_Chi_Minh"},
  };
  for (const auto& c : cases) EXPECT_EQ(system({{"TZ", c.tz}}).time_zone(), c.expected) << c.tz;
}

TEST_F(LinuxSystem, LocaltimeThatIsNoLinkFallsBackToTimezoneFile) {
  write("etc/localtime", "TZif2 binary data");
  write("etc/timezone", "Asia/Tokyo\n");
  EXPECT_EQ(system().time_zone(), "Asia/Tokyo");
}

TEST_F(LinuxSystem, UiLanguageFollowsTheLocaleVariablesInOrder) {
  struct Case {
    Vars vars;
    std::optional<std::string> expected;
  };
  // The rows show the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG. C and POSIX are passed over
  // instead of ending the search: ":C:ja" skips the empty entry and C, then gives "ja" although
  // LANG says vi_VN.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"LANG", "ja_JP.UTF-8"}}, "ja"},
      {{{"LANG", "vi_VN"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, "ja"},
      {{{"LANG", "vi_VN"}, {"LC_MESSAGES", "ja_JP"}, {"LC_ALL", "en_US.UTF-8"}}, "en"},
      {{{"LANG", "ja_JP"}, {"LC_ALL", "en_US"}, {"LANGUAGE", "vi:en"}}, "vi"},
      {{{"LANG", "ja_JP"}, {"LANGUAGE", ""}}, "ja"},
      {{{"LANG", "ja_JP"}, {"LC_ALL", "C"}}, "ja"},
      {{{"LANG", "ja_JP"}, {"LC_ALL", "C.UTF-8"}, {"LC_MESSAGES", "POSIX"}}, "ja"},
      {{{"LANG", "C"}}, std::nullopt},
      {{{"LANGUAGE", ":C:ja"}, {"LANG", "vi_VN"}}, "ja"},
      {{{"LANG", "sr_RS@latin"}}, "sr"},
      {{{"LANG", "JA"}}, "ja"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system(c.vars).ui_language(), c.expected) << ::testing::PrintToString(c.vars);
  }
}

TEST_F(LinuxSystem, ProxyIsTheFirstNonBlankVariable) {
  struct Case {
    Vars vars;
    std::optional<std::string> expected;
  };
  // A blank value or one that is not valid UTF-8 counts as unset, and the next variable is tried.
  // HTTPS_PROXY comes before its lower-case form, and HTTP_PROXY before all_proxy.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"HTTPS_PROXY", "   "}}, std::nullopt},
      {{{"HTTPS_PROXY", " "}, {"http_proxy", " http://proxy:3128 "}}, "http://proxy:3128"},
      {{{"all_proxy", "socks5://a:1080"}, {"HTTP_PROXY", "http://b:8080"}}, "http://b:8080"},
      {{{"https_proxy", "http://lower"}, {"HTTPS_PROXY", "http://upper"}}, "http://upper"},
      {{{"HTTPS_PROXY", "\xff\xfe"}, {"ALL_PROXY", "http://c"}}, "http://c"},
  };
  for (const auto& c : cases) EXPECT_EQ(system(c.vars).proxy(), c.expected) << ::testing::PrintToString(c.vars);
}

TEST_F(LinuxSystem, OsVersionIsTheKernelRelease) {
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(system().os_version(), names.release);
  EXPECT_FALSE(system().os_version().empty());
}

TEST_F(LinuxSystem, OwnExeComesFromProc) {
  EXPECT_EQ(system().own_exe(), std::nullopt);  // the fake root has no /proc
  // Without a root argument the real /proc is read, so the expected file name is that of the test
  // binary and must change with it.
  System real(env::fixed({}));
  auto exe = real.own_exe();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), "tolvenmarch_tests");
}

}  // namespace
}  // namespace tolvenmarch::platform::linux
