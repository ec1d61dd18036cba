#include "platform/platform.h"

#include <gtest/gtest.h>

namespace tolvenmarch::platform {
namespace {

TEST(PlatformChoice, EnvironmentPicksTheImplementation) {
  auto sim = choose(env::fixed({{"TOLVENMARCH_PLATFORM", "sim"}}));
  ASSERT_TRUE(sim) << sim.error();
  EXPECT_EQ(sim->name, "sim");
  for (bool present : {bool(sim->clipboard), bool(sim->input), bool(sim->hooks), bool(sim->desktop),
                       bool(sim->accessibility), bool(sim->secrets), bool(sim->package), bool(sim->autostart),
                       bool(sim->opener), bool(sim->system)}) {
    EXPECT_TRUE(present);
  }

  auto unknown = choose(env::fixed({{"TOLVENMARCH_PLATFORM", "windows"}}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown platform \"windows\" in TOLVENMARCH_PLATFORM (expected linux or sim)");

  // The real desktop is not assembled yet: it must say so rather than hand out a partial bundle.
  for (auto vars : {std::map<std::string, std::string, std::less<>>{},
                    std::map<std::string, std::string, std::less<>>{{"TOLVENMARCH_PLATFORM", "linux"}}}) {
    auto real = choose(env::fixed(vars));
    ASSERT_FALSE(real);
    EXPECT_NE(real.error().find("TOLVENMARCH_PLATFORM=sim"), std::string::npos);
  }
}

TEST(PlatformNames, SecretTargetsAndTaskStates) {
  EXPECT_EQ(secret_target("device-id"), "Tolvenmarch/device-id");
  EXPECT_EQ(secret_target("cloud-api-key"), "Tolvenmarch/cloud-api-key");
  EXPECT_EQ(to_string(TaskState::on), "on");
  EXPECT_EQ(to_string(TaskState::off), "off");
  EXPECT_EQ(to_string(TaskState::off_by_user), "off_by_user");
  EXPECT_EQ(to_string(TaskState::off_by_policy), "off_by_policy");
}

}  // namespace
}  // namespace tolvenmarch::platform
