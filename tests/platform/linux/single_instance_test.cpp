#include "platform/linux/single_instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/temp_dir.h"

namespace tolvenmarch::platform::linux {
namespace {

// Run in a child process of its own (the session bus is cached per process): claims the single
// instance and prints the outcome.
TEST(SingleInstanceChild, DISABLED_Claim) {
  SingleInstance instance;
  auto claim = instance.claim({{"tolvenmarch"}, "/", std::nullopt}, [](const SecondLaunchRequest&) {});
  std::cout << "role=" << static_cast<int>(claim.role) << " why=" << claim.why << "\n";
}

std::string claim_in_child(const std::string& environment) {
  std::string command = "env -i " + environment +
                        " /proc/" + std::to_string(::getpid()) +
                        "/exe --gtest_also_run_disabled_tests --gtest_filter=SingleInstanceChild.DISABLED_Claim 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  ::pclose(pipe);
  auto start = out.find("role=");
  return start == std::string::npos ? out : out.substr(start, out.find('\n', start) - start);
}

TEST(SingleInstance, WithoutASessionBusTheProcessRunsAsAnInstanceOfItsOwn) {
  test::TempDir dir;
  std::string no_bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir.path() / "no-bus").string() +
                       " HOME=" + dir.path().string() + " XDG_RUNTIME_DIR=" + dir.path().string();
  std::string own_instance = "role=" + std::to_string(static_cast<int>(InstanceRole::own_instance));
  EXPECT_EQ(claim_in_child(no_bus), own_instance + " why=the session bus cannot be reached");
  // With no address at all (no X display to find one through either).
  EXPECT_EQ(claim_in_child("HOME=" + dir.path().string() + " XDG_RUNTIME_DIR=" + dir.path().string()),
            own_instance + " why=the session bus cannot be reached");
}

TEST(SingleInstance, WithASessionBusTheFirstProcessIsThePrimary) {
  if (std::system("command -v dbus-run-session >/dev/null 2>&1") != 0) GTEST_SKIP() << "dbus-run-session is not installed";
  test::TempDir dir;
  EXPECT_EQ(claim_in_child("HOME=" + dir.path().string() + " dbus-run-session --"),
            "role=" + std::to_string(static_cast<int>(InstanceRole::primary)) + " why=");
}

}  // namespace
}  // namespace tolvenmarch::platform::linux
