/*
 * Exercises the rule that one launch becomes the primary and later ones hand their request to it.
 * Instances find each other through a shared registry, and a claim returns the role while the
 * primary's callback receives the request. Destroying the primary frees the role for the next
 * claim.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/sim/single_instance.h"

namespace tolvenmarch::platform::sim {
namespace {

SecondLaunchRequest launch(std::vector<std::string> args, std::optional<std::string> token = std::nullopt) {
  return {std::move(args), "/home/user/work", std::move(token)};
}

TEST(SimSingleInstance, LaterLaunchesHandOverToThePrimaryUntilItEnds) {
  auto registry = std::make_shared<InstanceRegistry>();
  std::vector<SecondLaunchRequest> received;
  // Held by pointer so that the test can end the primary midway with reset.
  auto first = std::make_unique<SingleInstance>(registry);
  auto claim = first->claim(launch({"tolvenmarch", "--background"}),
                            [&](const SecondLaunchRequest& request) { received.push_back(request); });
  EXPECT_EQ(claim.role, InstanceRole::primary);

  SingleInstance second(registry);
  auto handed = second.claim(launch({"tolvenmarch", "--hotkey=main"}, "token-1"),
                             [](const SecondLaunchRequest&) { ADD_FAILURE() << "a launch that hands over is never told"; });
  EXPECT_EQ(handed.role, InstanceRole::handed_over);
  EXPECT_EQ(handed.exit_status, 0);
  // The request is already there when claim returns, with no loop to pump.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"tolvenmarch", "--hotkey=main"}));
  EXPECT_EQ(received[0].working_folder, "/home/user/work");
  EXPECT_EQ(received[0].activation_token, "token-1");

  // Once the primary has gone, the next launch becomes the primary itself.
  first.reset();
  std::size_t told = 0;
  SingleInstance third(registry);
  EXPECT_EQ(third.claim(launch({"tolvenmarch"}), [&](const SecondLaunchRequest&) { ++told; }).role, InstanceRole::primary);
  // This short-lived instance hands over to the third, raising told to 1, while received stays at
  // 1 because the first callback is no longer used.
  EXPECT_EQ(SingleInstance(registry).claim(launch({"tolvenmarch"}), {}).role, InstanceRole::handed_over);
  EXPECT_EQ(told, 1u);
  EXPECT_EQ(received.size(), 1u);
}

TEST(SimSingleInstance, SeparateRegistriesAreSeparateSessions) {
  // Without a registry argument each instance gets one of its own, so both become primary.
  SingleInstance a;
  SingleInstance b;
  EXPECT_EQ(a.claim(launch({"tolvenmarch"}), {}).role, InstanceRole::primary);
  EXPECT_EQ(b.claim(launch({"tolvenmarch"}), {}).role, InstanceRole::primary);
}

}  // namespace
}  // namespace tolvenmarch::platform::sim
