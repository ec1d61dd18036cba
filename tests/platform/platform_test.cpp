/*
 * Picks a platform from environment variables and looks at which interfaces the result holds, then
 * pins the exact strings used for secrets and startup task states. The variables come from a map
 * in the test, so the tester's own environment does not choose the platform. A choice is either a
 * platform or an error text, and each test asserts which one it got before reading it.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

namespace tolvenmarch::platform {
namespace {

TEST(PlatformChoice, EnvironmentPicksTheImplementation) {
  auto sim = choose(env::fixed({{"TOLVENMARCH_PLATFORM", "sim"}}));
  ASSERT_TRUE(sim) << sim.error();
  EXPECT_EQ(sim->name, "sim");
  // The handles have different types, so each is turned into a bool to fit one list. An interface
  // added to the platform is covered only once it is listed here too.
  for (bool present : {bool(sim->clipboard), bool(sim->input), bool(sim->hooks), bool(sim->desktop),
                       bool(sim->accessibility), bool(sim->secrets), bool(sim->package), bool(sim->autostart),
                       bool(sim->opener), bool(sim->system), bool(sim->notices), bool(sim->single_instance)}) {
    EXPECT_TRUE(present);
  }

  auto unknown = choose(env::fixed({{"TOLVENMARCH_PLATFORM", "windows"}}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown platform \"windows\" in TOLVENMARCH_PLATFORM (expected linux or sim)");

  // The real desktop: what exists is there, the selection tools' interfaces are not built yet.
  for (auto vars : {std::map<std::string, std::string, std::less<>>{{"HOME", "/home/an"}},
                    std::map<std::string, std::string, std::less<>>{{"TOLVENMARCH_PLATFORM", "linux"}, {"HOME", "/home/an"}}}) {
    // The first map leaves TOLVENMARCH_PLATFORM out and the second names linux; both must give the
    // same platform, so an unset variable means linux.
    auto real = choose(env::fixed(vars));
    ASSERT_TRUE(real) << real.error();
    EXPECT_EQ(real->name, "linux");
    EXPECT_TRUE(real->secrets && real->package && real->autostart && real->system && real->notices &&
                real->single_instance);
    EXPECT_FALSE(real->package->is_packaged());
    EXPECT_FALSE(real->package->launched_by_startup_task());
    for (const auto& answer : {real->package->startup_task_state(), real->package->startup_task_set(true)}) {
      EXPECT_EQ(answer.error(), "the program is not installed as a package");
    }
    EXPECT_EQ(real->package->cache_folder().error(), "the program is not installed as a package");
  }
}

TEST(PlatformNames, SecretTargetsAndTaskStates) {
  EXPECT_EQ(secret_target("device-id"), "Tolvenmarch/device-id");
  EXPECT_EQ(secret_target("cloud-api-key"), "Tolvenmarch/cloud-api-key");
  EXPECT_EQ(secret_text("sk-キー"), "sk-キー");
  EXPECT_EQ(secret_text(""), std::nullopt);
  // The byte 0xFF occurs in no valid UTF-8, so the whole value is refused, not shortened to "sk-".
  EXPECT_EQ(secret_text("sk-\xff"), std::nullopt);
  EXPECT_EQ(to_string(TaskState::on), "on");
  EXPECT_EQ(to_string(TaskState::off), "off");
  EXPECT_EQ(to_string(TaskState::off_by_user), "off_by_user");
  EXPECT_EQ(to_string(TaskState::off_by_policy), "off_by_policy");
}

}  // namespace
}  // namespace tolvenmarch::platform
