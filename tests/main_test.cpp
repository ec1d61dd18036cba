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

// `env -i` clears the inherited environment, so the program sees just the assignments given here,
// and no display or home folder leaks in from the machine running the tests.
Run run_program(const std::string& environment, const std::string& args) {
  std::string command = "env -i " + environment + " " + TEST_BINARY_DIR "/src/tolvenmarch " + args + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  int status = ::pclose(pipe);
  // pclose yields a wait status, not an exit code, so it is unpacked first; -1 stands for any end
  // other than a normal exit.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The home folder is a fresh temporary one, so a folder found afterwards can come from this run
// alone.
TEST(Program, StartWithoutADisplayEndsBeforeAnythingIsWritten) {
  tolvenmarch::test::TempDir home;
  auto run = run_program("HOME=" + home.path().string(), "");
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".config/com.tolvenmarch.desktop"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".local/share/com.tolvenmarch.desktop"));
}

TEST(Program, StartWithoutAnyHomeFolderFails) {
  auto run = run_program("", "");
  EXPECT_EQ(run.status, 1);
}

}  // namespace
