/*
 * Drives the updater's background schedule on a virtual clock against a fake server, and judges it
 * by the requests that arrive and the packages the installer receives. The tests start the
 * schedule, advance the clock, then wait in bounded real time, because the checks finish on their
 * own while virtual time stands still. Before time moves on again, the next wait must be armed, or
 * the advance would pass with no timer to fire.
 */
#include <gtest/gtest.h>

#include "updates/update_harness.h"
#include "util/log.h"

namespace tolvenmarch::updates {
namespace {

using fakes::Reply;
using namespace std::chrono_literals;
using testing::UpdateHarness;

// Waits (real time, bounded) until the schedule has armed its next wait after a check.
bool next_wait_armed(UpdateHarness& harness) {
  // 2500 rounds of 2 ms give the schedule at least five real seconds before the helper gives up.
  for (int round = 0; round < 2500; ++round) {
    if (harness.clock->pending_timers() == 1) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

std::size_t manifest_requests(UpdateHarness& harness) { return harness.fake.requests_to("/updates/latest.json").size(); }

TEST(UpdateScheduleTest, TheFirstCheckRuns30SecondsAfterStart) {
  UpdateHarness harness;
  harness.updater->spawn_start_check();
  harness.clock->advance(29s);
  // One second short of the delay, the timer must still be waiting and nothing may have been sent.
  EXPECT_EQ(harness.clock->pending_timers(), 1u);
  EXPECT_EQ(harness.fake.request_count(), 0u);
  harness.clock->advance(1s);
  ASSERT_TRUE(harness.fake.wait_for_requests(1, 5s));
  EXPECT_EQ(manifest_requests(harness), 1u);
}

TEST(UpdateScheduleTest, ThenEverySixHoursWhateverTheOutcome) {
  const std::vector<std::pair<const char*, std::function<void(UpdateHarness&)>>> outcomes = {
      {"nothing offered", [](UpdateHarness&) {}},
      {"offered", [](UpdateHarness& h) { h.fake.publish_manifest(h.fake.manifest_for("1.0.0", "p.tar.zst", "c2ln")); }},
      {"failed", [](UpdateHarness& h) { h.fake.on("/updates/latest.json", {Reply::json(500, "{}")}); }},
  };
  for (const auto& [name, prepare] : outcomes) {
    UpdateHarness harness;
    prepare(harness);
    harness.updater->spawn_start_check();
    for (std::size_t round = 1; round <= 3; ++round) {
      // The first round takes the 30-second start delay. Later rounds stop 1 ms short of six hours
      // (21,600 s), where the count must still be that of the previous round, and the last
      // millisecond then brings the next request.
      harness.clock->advance(round == 1 ? 30s : std::chrono::seconds(21'600) - 1ms);
      if (round > 1) {
        EXPECT_EQ(manifest_requests(harness), round - 1) << name;
        harness.clock->advance(1ms);
      }
      ASSERT_TRUE(harness.fake.wait_for_requests(round, 5s)) << name << " round " << round;
      // Without this, the next advance could run before the timer exists, and the six hours would
      // count from a later time.
      ASSERT_TRUE(next_wait_armed(harness)) << name;
      EXPECT_EQ(manifest_requests(harness), round) << name;
    }
  }
}

TEST(UpdateScheduleTest, OnlyFalseTurnsTheScheduledChecksOff) {
  const std::vector<std::pair<nlohmann::json, bool>> cases = {
      {nlohmann::json::object(), true},
      {{{"autoUpdateCheck", true}}, true},
      {{{"autoUpdateCheck", "no"}}, true},
      {{{"autoUpdateCheck", 0}}, true},
      {{{"autoUpdateCheck", false}}, false},
  };
  for (const auto& [settings, on] : cases) {
    UpdateHarness harness;
    harness.set_settings(settings);
    harness.updater->spawn_start_check();
    harness.clock->advance(30s);
    if (on) ASSERT_TRUE(harness.fake.wait_for_requests(1, 5s)) << settings.dump();
    // Checked for both settings: a switched-off schedule skips the request but keeps arming its
    // next wait.
    ASSERT_TRUE(next_wait_armed(harness)) << settings.dump();
    harness.clock->advance(21'600s);
    if (on) ASSERT_TRUE(harness.fake.wait_for_requests(2, 5s)) << settings.dump();
    ASSERT_TRUE(next_wait_armed(harness)) << settings.dump();
    EXPECT_EQ(manifest_requests(harness), on ? 2u : 0u) << settings.dump();
    if (!on) {
      // The page's own check still works.
      harness.check();
      EXPECT_EQ(manifest_requests(harness), 1u);
    }
  }
}

TEST(UpdateScheduleTest, OnlyExactlyOneInstallsWhatAScheduledCheckFinds) {
  // The value is compared whole, so a leading space or another word for yes does not count as "1".
  const std::vector<std::pair<std::string, bool>> cases = {{"1", true}, {"true", false}, {" 1", false}, {"", false}};
  for (const auto& [value, installs] : cases) {
    log::Capture capture;
    UpdateHarness harness(std::nullopt, false, {{"TOLVENMARCH_TEST_AUTO_INSTALL", value}});
    std::string package(2'000, 'p');
    harness.publish(package);
    harness.updater->spawn_start_check();
    harness.clock->advance(30s);
    ASSERT_TRUE(harness.fake.wait_for_requests(1, 5s));
    // Either sign shows that the schedule has got past the manifest: a newly armed wait, or a
    // package already at the installer.
    ASSERT_TRUE(next_wait_armed(harness) || !harness.installer->packages().empty()) << value;
    // Only the installing case waits here, until the restart is asked for; for the others the
    // condition is false at once.
    for (int round = 0; round < 2500 && installs && !harness.installer->restart_asked(); ++round) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(harness.installer->packages().size(), installs ? 1u : 0u) << "'" << value << "'";
    EXPECT_EQ(harness.fake.requests_to("/updates/p.tar.zst").size(), installs ? 1u : 0u) << "'" << value << "'";
  }
}

TEST(UpdateScheduleTest, AFailedTestInstallIsLoggedAndTheScheduleGoesOn) {
  log::Capture capture;
  UpdateHarness harness(std::nullopt, false, {{"TOLVENMARCH_TEST_AUTO_INSTALL", "1"}});
  std::string package(2'000, 'p');
  // The signature is made over other text, so it cannot match the package on offer.
  harness.publish(package, harness.signer.signature_base64("another package"));
  harness.updater->spawn_start_check();
  harness.clock->advance(30s);
  // Two requests, where a check alone makes one: the manifest, then the package.
  ASSERT_TRUE(harness.fake.wait_for_requests(2, 5s));
  ASSERT_TRUE(next_wait_armed(harness));
  bool logged = false;
  for (const auto& line : capture.lines())
    logged = logged || line.starts_with("warning tolvenmarch_lib::updates: test auto-install failed: ");
  EXPECT_TRUE(logged);
  EXPECT_TRUE(harness.installer->packages().empty());
}

}  // namespace
}  // namespace tolvenmarch::updates
