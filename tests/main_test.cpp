// The desktop program itself, started as a child process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/temp_dir.h"

namespace {

struct Run {
  int status;
  std::string out;
};

Run run_program(const std::string& environment, const std::string& args) {
  std::string command = "env -i " + environment + " " + TEST_BINARY_DIR "/src/tolvenmarch " + args + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Program, VersionIsPrintedWithoutTouchingTheDisk) {
  tolvenmarch::test::TempDir home;
  auto run = run_program("HOME=" + home.path().string(), "--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "0.9.0\n");
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST(Program, StartWritesItsLogIntoTheDataFolder) {
  tolvenmarch::test::TempDir home;
  // No display in this environment: the log is started before the windows, which then fail.
  auto run = run_program("HOME=" + home.path().string(), "");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".local/share/com.tolvenmarch.desktop/logs/Tolvenmarch.log"));
}

TEST(Program, StartWithoutAnyHomeFolderFails) {
  auto run = run_program("", "");
  EXPECT_EQ(run.status, 1);
}

}  // namespace
