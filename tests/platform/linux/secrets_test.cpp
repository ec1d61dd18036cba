#include "platform/linux/secrets.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "support/temp_dir.h"

namespace tolvenmarch::platform::linux {
namespace {

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// A private session bus with an unlocked GNOME Keyring on it, for this test process only.
class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run("command -v dbus-daemon >/dev/null && command -v gnome-keyring-daemon >/dev/null && echo yes") != "yes\n")
      GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon is not installed";
    std::string home = dir.path().string();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    std::string started = run("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1");
    auto newline = started.find('\n');
    ASSERT_NE(newline, std::string::npos) << started;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", started.substr(0, newline).c_str(), 1);
    bus_pid = std::stoi(started.substr(newline + 1));
    run("printf test | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1");
  }
  void TearDown() override {
    if (bus_pid > 0) ::kill(bus_pid, SIGTERM);
  }
  test::TempDir dir;
  int bus_pid = 0;
};

TEST_F(SecretServiceTest, WriteReadDeleteRoundTrip) {
  Secrets secrets;
  EXPECT_EQ(secrets.read("anthropic-api-key"), std::nullopt);
  auto written = secrets.write("anthropic-api-key", "sk-ant-キー-ñ");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(secrets.read("anthropic-api-key"), "sk-ant-キー-ñ");
  EXPECT_EQ(secrets.read("openai-api-key"), std::nullopt) << "each name is its own item";
  ASSERT_TRUE(secrets.write("anthropic-api-key", "second"));
  EXPECT_EQ(secrets.read("anthropic-api-key"), "second") << "a write replaces the item";
  ASSERT_TRUE(secrets.write("device-id", ""));
  EXPECT_EQ(secrets.read("device-id"), std::nullopt) << "an empty secret reads as none";
  EXPECT_TRUE(secrets.remove("anthropic-api-key"));
  EXPECT_TRUE(secrets.remove("anthropic-api-key")) << "deleting twice succeeds";
  EXPECT_EQ(secrets.read("anthropic-api-key"), std::nullopt);
}

TEST(SecretServiceMissing, WriteFailsWithTheServiceErrorAndNothingIsStoredElsewhere) {
  test::TempDir dir;
  ::setenv("HOME", dir.path().c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(), 1);
  Secrets secrets;
  auto written = secrets.write("soniox-api-key", "secret");
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().empty());
  EXPECT_EQ(secrets.read("soniox-api-key"), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no plain-file fallback";
}

}  // namespace
}  // namespace tolvenmarch::platform::linux
