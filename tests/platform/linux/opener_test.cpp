#include "platform/linux/opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/linux/web_engine_environment.h"
#include "support/temp_dir.h"

namespace tolvenmarch::platform::linux {
namespace {

namespace fs = std::filesystem;

// Every target here is refused before any program is asked to open it.
TEST(LinuxOpener, RefusesUnsafeTargets) {
  test::TempDir own;
  test::TempDir other;
  std::ofstream(other.path() / "secret.txt") << "x";
  fs::create_symlink(other.path() / "secret.txt", own.path() / "link.txt");
  Opener opener({own.path()});
  struct Case {
    std::string target;
    std::string error;
  };
  const Case cases[] = {
      {"", "empty target"},
      {"https://example.com/\nrm", "target holds control characters"},
      {std::string("https://example.com/\0x", 21), "target holds control characters"},
      {"https://example.com/\x7f", "target holds control characters"},
      {"--help", "target begins with \"-\""},
      {"-https://example.com", "target begins with \"-\""},
      {"\xff\xfe", "target is not valid UTF-8"},
      {"http://example.com", "address scheme not allowed: http"},
      {"javascript:alert(1)", "address scheme not allowed: javascript"},
      {"smb://host/share", "address scheme not allowed: smb"},
      {"https:example.com", "not an https address"},
      {"https://", "not an https address"},
      {"relative/file.txt", "not an absolute path"},
      {(other.path() / "secret.txt").string(), "not a file of this program"},
      {"file://" + (other.path() / "secret.txt").string(), "not a file of this program"},
      {(own.path() / "link.txt").string(), "not a file of this program"},
      {(own.path() / ".." / fs::path(other.path()).filename() / "secret.txt").string(), "not a file of this program"},
      {(own.path() / "missing.txt").string(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto opened = opener.open(c.target);
    ASSERT_FALSE(opened) << c.target;
    EXPECT_EQ(opened.error(), c.error) << c.target;
  }
}

TEST(LinuxOpener, TerminalOnlyForAnAbsoluteExecutable) {
  test::TempDir dir;
  auto plain = dir.path() / "plain";
  std::ofstream(plain) << "x";
  Opener opener({});
  EXPECT_EQ(opener.start_in_terminal("Claude Code", "claude").error(), "not an absolute program path");
  EXPECT_EQ(opener.start_in_terminal("Claude Code", dir.path() / "missing").error(),
            "not an executable program: " + (dir.path() / "missing").string());
  EXPECT_EQ(opener.start_in_terminal("Claude Code", plain).error(), "not an executable program: " + plain.string());
  EXPECT_EQ(opener.start_in_terminal("Claude Code", dir.path()).error(), "not an executable program: " + dir.path().string());
  ::chmod(plain.c_str(), 0755);
  EXPECT_EQ(opener.start_in_terminal("A\nB", plain).error(), "window title: target holds control characters");
}

TEST(LinuxOpener, LaunchReportsAMissingProgram) {
  Opener opener({});
  auto launched = opener.launch("/nonexistent/program", {"--flag"});
  ASSERT_FALSE(launched);
  EXPECT_NE(launched.error().find("No such file"), std::string::npos) << launched.error();
}

// The web engine's settings stay with this program and its web processes: a program started for the
// user gets the rest of the environment without them.
TEST(LinuxOpener, LaunchedProgramsStartWithoutTheWebEnginesSettings) {
  test::TempDir dir;
  auto seen_file = dir.path() / "seen";
  ::unsetenv("JSC_useJIT");
  set_web_engine_environment();
  ::setenv("URL_HANDLER_MARK", "kept", 1);
  auto launched = Opener({}).launch(TEST_HELPERS_DIR "/tolvenmarch_test_url_handler", {seen_file.string(), "x"});
  ::unsetenv("JSC_useJIT");
  ::unsetenv("URL_HANDLER_MARK");
  ASSERT_TRUE(launched) << launched.error();
  std::string seen;
  for (int i = 0; i < 200 && seen.find("MARK") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::stringstream text;
    text << std::ifstream(seen_file).rdbuf();
    seen = text.str();
  }
  EXPECT_EQ(seen, "x\nURL_HANDLER_MARK=kept\n");
}

TEST(WebEngineEnvironment, TheJitIsOffUnlessTheLaunchChose) {
  ::unsetenv("JSC_useJIT");
  set_web_engine_environment();
  EXPECT_STREQ(std::getenv("JSC_useJIT"), "false");
  ::setenv("JSC_useJIT", "true", 1);
  set_web_engine_environment();
  EXPECT_STREQ(std::getenv("JSC_useJIT"), "true");
  ::unsetenv("JSC_useJIT");
}

}  // namespace
}  // namespace tolvenmarch::platform::linux
