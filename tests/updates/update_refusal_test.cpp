// A copy on a file system that cannot swap two folders in one step takes no updates: the installer
// is asked at every check and install, before anything is downloaded, and the status says why.
#include <gtest/gtest.h>

#include "updates/update_harness.h"
#include "util/log.h"

namespace tolvenmarch::updates {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using testing::UpdateHarness;

const std::string kRefusal =
    "the file system of /opt cannot swap two folders in one step (Invalid argument), which installing an update needs; "
    "updates cannot be installed in this folder";

std::size_t package_requests(UpdateHarness& harness) { return harness.fake.requests_to("/updates/p.tar.zst").size(); }

// The update:status events the main window got, as their payloads.
std::vector<Json> told(UpdateHarness& harness) {
  std::vector<Json> out;
  for (const auto& line : harness.sim.events("main"))
    if (line.starts_with("update:status ")) out.push_back(Json::parse(line.substr(14)));
  return out;
}

// Checks the status of a copy the file system keeps from updating: not configured, nothing offered,
// the refusal as its error.
void expect_refused(const Json& status, const std::string& what) {
  EXPECT_EQ(status["configured"], false) << what;
  EXPECT_EQ(status["available"], nullptr) << what;
  EXPECT_EQ(status["error"], kRefusal) << what;
}

// The first check, or the first install, finds the refusal; from then on every check, install (from
// a page or the tray) asks the server nothing and says why. Once the file system swaps again, the
// next check offers the update and it installs.
TEST(UpdateRefusalTest, AFileSystemThatCannotSwapIsFoundBeforeAnyDownloadAndToldUntilItChanges) {
  struct Case {
    const char* first;
    std::function<Json(UpdateHarness&)> act;
  };
  const Case cases[] = {
      {"a check", [](UpdateHarness& h) { return h.check(); }},
      {"an install", [](UpdateHarness& h) { return h.install(); }},
  };
  for (const auto& c : cases) {
    log::Capture capture;
    UpdateHarness harness;
    harness.publish(std::string(1'000, 'p'));
    harness.installer->refuse_exchange(kRefusal);
    EXPECT_EQ(harness.status()["error"], nullptr) << c.first << ": nothing is known before it is tried";
    EXPECT_EQ(harness.installer->probes(), 0u) << c.first << ": a status alone tries nothing";

    Json first = c.act(harness);
    if (first.contains("ok")) {
      EXPECT_EQ(first["ok"], false) << c.first;
      EXPECT_EQ(first["error"], kRefusal) << c.first;
    } else {
      expect_refused(first, c.first);
    }
    expect_refused(harness.status(), std::string(c.first) + ", then the status");
    ASSERT_FALSE(told(harness).empty()) << c.first;
    expect_refused(told(harness).back(), std::string(c.first) + ", then update:status");
    EXPECT_EQ(harness.tray->items().back(), std::nullopt) << c.first;

    expect_refused(harness.check(), std::string(c.first) + ", then a check");
    Json install = harness.install();
    EXPECT_EQ(install["ok"], false) << c.first;
    EXPECT_EQ(install["error"], kRefusal) << c.first;
    EXPECT_TRUE(harness.fake.requests().empty()) << c.first << ": the server is asked nothing";
    EXPECT_TRUE(harness.installer->packages().empty()) << c.first;
    // Told in the status, not a failed update.
    EXPECT_TRUE(harness.telemetry->errors().empty()) << c.first;
    EXPECT_FALSE(capture.contains("update failed")) << c.first;

    // The installation now sits on a file system that swaps: the next check finds out.
    harness.installer->refuse_exchange(std::nullopt);
    Json again = harness.check();
    EXPECT_EQ(again["configured"], true) << c.first;
    EXPECT_EQ(again["error"], nullptr) << c.first;
    EXPECT_EQ(again["available"]["version"], "1.0.0") << c.first;
    EXPECT_EQ(harness.install()["ok"], true) << c.first;
    EXPECT_EQ(package_requests(harness), 1u) << c.first;
  }
}

// The tray's item of an update offered before the file system refused: choosing it downloads
// nothing, shows the main window with the reason, and the item goes.
TEST(UpdateRefusalTest, AnOfferMadeBeforeTheRefusalIsNotDownloadedFromTheTray) {
  UpdateHarness harness;
  harness.publish(std::string(1'000, 'p'));
  ASSERT_EQ(harness.check()["available"]["version"], "1.0.0");
  ASSERT_EQ(harness.tray->items().back(), "1.0.0");
  harness.installer->refuse_exchange(kRefusal, harness.installer->probes());
  harness.sim.window("main").clear();
  services::tray_updates(harness.sim.app().states()).install_from_tray();
  const std::string failed = "update:failed " + shell::to_text(Json(kRefusal));
  bool seen = false;
  for (int round = 0; round < 2000 && !seen; ++round) {
    harness.sim.loop().pump();
    for (const auto& line : harness.sim.events("main")) seen = seen || line == failed;
    if (!seen) std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(package_requests(harness), 0u);
  EXPECT_EQ(harness.tray->items().back(), std::nullopt);
  expect_refused(told(harness).back(), "update:status after the tray's install");
  expect_refused(harness.status(), "the status after the tray's install");
  EXPECT_TRUE(harness.telemetry->errors().empty());
}

// The installer's own try, when the file system changed after the one before the download, refuses
// the install as an update that failed; from then on the status says why and nothing is offered.
TEST(UpdateRefusalTest, TheInstallersOwnRefusalIsToldAsTheStatusToo) {
  log::Capture capture;
  UpdateHarness harness;
  harness.publish(std::string(1'000, 'p'));
  ASSERT_EQ(harness.check()["available"]["version"], "1.0.0");
  // The check's try and the install's before the download find nothing; the installer's finds it.
  harness.installer->refuse_exchange(kRefusal, harness.installer->probes() + 1);
  Json reply = harness.install();
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], kRefusal);
  EXPECT_EQ(package_requests(harness), 1u);
  EXPECT_EQ(harness.telemetry->errors(), std::vector<std::string>{"update update " + kRefusal});
  EXPECT_TRUE(capture.contains("warning tolvenmarch_lib::updates: update failed: " + kRefusal));
  expect_refused(harness.status(), "the status");
  expect_refused(told(harness).back(), "update:status");
  EXPECT_EQ(harness.tray->items().back(), std::nullopt);
  expect_refused(harness.check(), "a later check");
  EXPECT_EQ(harness.install()["error"], kRefusal);
  EXPECT_EQ(package_requests(harness), 1u) << "a later install downloads nothing";
  EXPECT_EQ(harness.fake.requests_to("/updates/latest.json").size(), 1u);
}

// The scheduled checks try the file system each time: the first finds the refusal and asks the
// server nothing, the one six hours later finds it gone and asks.
TEST(UpdateRefusalTest, EveryScheduledCheckTriesTheFileSystemAgain) {
  UpdateHarness harness;
  harness.publish(std::string(1'000, 'p'));
  harness.installer->refuse_exchange(kRefusal);
  harness.updater->spawn_start_check();
  harness.clock->advance(30s);
  bool tried = false;
  for (int round = 0; round < 2500 && !tried; ++round) {
    harness.sim.loop().pump();
    tried = harness.installer->probes() == 1 && harness.clock->pending_timers() == 1 && !told(harness).empty();
    if (!tried) std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(tried);
  expect_refused(harness.status(), "after the first scheduled check");
  ASSERT_FALSE(told(harness).empty());
  expect_refused(told(harness).back(), "update:status of the first scheduled check");
  EXPECT_EQ(harness.fake.request_count(), 0u);
  harness.installer->refuse_exchange(std::nullopt);
  harness.clock->advance(21'600s);
  ASSERT_TRUE(harness.fake.wait_for_requests(1, 5s));
  bool offered = false;
  for (int round = 0; round < 2500 && !offered; ++round) {
    harness.sim.loop().pump();
    offered = !told(harness).empty() && told(harness).back()["available"].is_object();
    if (!offered) std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(offered);
  EXPECT_EQ(harness.status()["error"], nullptr);
  EXPECT_EQ(harness.status()["configured"], true);
  EXPECT_EQ(harness.installer->probes(), 2u);
}

}  // namespace
}  // namespace tolvenmarch::updates
