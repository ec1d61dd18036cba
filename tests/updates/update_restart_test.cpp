// One install at a time, and what the start learns from the record of the last install: a new
// version that did not run is told about once, reported, and not offered again until a newer one.
#include <gtest/gtest.h>

#include <thread>

#include "platform/sim/notices.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "updates/update_harness.h"
#include "util/log.h"

namespace tolvenmarch::updates {
namespace {

using fakes::Reply;
using fakes::Step;
using shell::Json;
using testing::UpdateHarness;
using namespace std::chrono_literals;

std::string filler_package(std::size_t size) { return std::string(size, 'p'); }

// Polls `test` every 2 ms for up to 10 s, pumping the simulated event loop.
template <class Test>
bool eventually(UpdateHarness& harness, Test test) {
  for (int round = 0; round < 5000; ++round) {
    harness.sim.loop().pump();
    if (test()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// An updater whose install record lives in a folder of its own, with notices that are recorded.
struct RecordedHarness {
  explicit RecordedHarness(std::optional<Attempt> record = std::nullopt)
      : harness(std::nullopt, false, {}, kRequestLimit, [this, record](UpdaterParts& parts) {
          parts.attempt_file = file;
          parts.notices = notices;
          if (record) EXPECT_TRUE(save_attempt(file, *record).has_value());
        }) {}

  test::TempDir folder;
  std::filesystem::path file = folder.path() / kAttemptFile;
  std::shared_ptr<platform::sim::Notices> notices = std::make_shared<platform::sim::Notices>();
  UpdateHarness harness;
};

struct Outcomes {
  std::mutex mutex;
  std::vector<std::string> results;
  std::vector<std::string> messages;
  std::size_t count() {
    std::lock_guard lock(mutex);
    return results.size();
  }
};

// Two presses while one install runs (the page's button and the tray, or two windows): one download
// and one swap; the second joins the first and hears its messages and its outcome.
TEST(UpdateRestartTest, ASecondInstallWhileOneRunsJoinsIt) {
  UpdateHarness harness;
  std::string package = filler_package(300'000);
  harness.publish(package);
  std::vector<Step> slow;
  for (std::size_t at = 0; at < package.size(); at += 100'000) {
    slow.push_back(Step::write(package.substr(at, 100'000)));
    slow.push_back(Step::pause(150ms));
  }
  harness.fake.on("/updates/p.tar.zst", {Reply{200, {{"Content-Length", std::to_string(package.size())}}, slow}});
  ASSERT_EQ(harness.check()["available"]["version"], "1.0.0");
  auto outcomes = std::make_shared<Outcomes>();
  auto press = [&](std::string who) {
    harness.updater->install(
        [outcomes, who](const UpdateEvent& event) {
          std::lock_guard lock(outcomes->mutex);
          outcomes->messages.push_back(who + " " + to_json(event).dump());
        },
        [outcomes, who](Result<void> installed) {
          std::lock_guard lock(outcomes->mutex);
          outcomes->results.push_back(who + " " + (installed ? std::string("ok") : installed.error()));
        });
  };
  press("page");
  ASSERT_TRUE(harness.fake.wait_for_requests(2, 5s));
  press("tray");
  ASSERT_TRUE(eventually(harness, [&] { return outcomes->count() == 2; }));
  std::lock_guard lock(outcomes->mutex);
  std::sort(outcomes->results.begin(), outcomes->results.end());
  EXPECT_EQ(outcomes->results, (std::vector<std::string>{"page ok", "tray ok"}));
  EXPECT_EQ(harness.fake.requests_to("/updates/p.tar.zst").size(), 1u);
  EXPECT_EQ(harness.installer->packages().size(), 1u);
  auto seen = [&](const std::string& line) {
    return std::find(outcomes->messages.begin(), outcomes->messages.end(), line) != outcomes->messages.end();
  };
  EXPECT_TRUE(seen(R"(page {"type":"installing"})"));
  EXPECT_TRUE(seen(R"(tray {"type":"installing"})"));
  // Once installed, a later press changes nothing: the program is about to restart.
  auto later = std::make_shared<std::optional<Result<void>>>();
  harness.updater->install([](const UpdateEvent&) {}, [later](Result<void> installed) { *later = installed; });
  ASSERT_TRUE(later->has_value());  // answered at once
  EXPECT_TRUE(later->value().has_value());
  EXPECT_EQ(harness.fake.requests_to("/updates/p.tar.zst").size(), 1u);
  EXPECT_EQ(harness.installer->packages().size(), 1u);
}

TEST(UpdateRestartTest, AFailedInstallMakesRoomForTheNext) {
  UpdateHarness harness;
  std::string package = filler_package(1'000);
  harness.publish(package, harness.signer.signature_base64(filler_package(999)));
  EXPECT_EQ(harness.install()["ok"], false);
  harness.publish(package);
  Json reply = harness.install();
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(harness.installer->packages().size(), 1u);
}

TEST(UpdateRestartTest, AnInstallKeepsARecordOfTheVersionItWaitsToStart) {
  RecordedHarness recorded;
  recorded.harness.publish(filler_package(1'000));
  ASSERT_EQ(recorded.harness.install()["ok"], true);
  auto record = read_attempt(recorded.file);
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ(*record, (std::optional<Attempt>(Attempt{"1.0.0", "0.9.0", std::nullopt, false})));
}

// The run that waited for 1.0.0 in vain put 0.9.0 back, noted why and started it again.
TEST(UpdateRestartTest, AVersionThatDidNotStartIsToldOnceReportedAndNotOfferedAgainUntilANewerOne) {
  log::Capture capture;
  RecordedHarness recorded(Attempt{"1.0.0", "0.9.0", std::nullopt, false});
  ASSERT_TRUE(note_start_failure(recorded.file, {platform::Installer::StartFailureKind::broken,
                                                 "the new version ended at start with exit status 127"})
                  .has_value());
  UpdateHarness& harness = recorded.harness;
  harness.sim.window("main").clear();
  harness.updater->spawn_start_check();
  const std::string error =
      "version 1.0.0 could not be started (the new version ended at start with exit status 127); version 0.9.0 runs again";
  EXPECT_EQ(harness.status()["error"], error);
  EXPECT_EQ(harness.status()["available"], nullptr);
  EXPECT_TRUE(capture.contains("warning tolvenmarch_lib::updates: update failed: " + error));
  EXPECT_EQ(harness.telemetry->errors(), std::vector<std::string>{"update update " + error});
  ASSERT_TRUE(eventually(harness, [&] { return recorded.notices->shown().size() == 1; }));
  EXPECT_EQ(recorded.notices->shown()[0],
            (std::pair<std::string, std::string>{"Không cập nhật được",
                                                 "Bản 1.0.0 không khởi động được, nên Tolvenmarch đã quay lại bản 0.9.0."}));
  auto events = harness.sim.events("main");
  EXPECT_NE(std::find(events.begin(), events.end(), R"(ui:open-tab "settings:updates")"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "update:failed \"" + error + "\""), events.end());
  auto operations = harness.sim.window("main").operations();
  EXPECT_NE(std::find(operations.begin(), operations.end(), "present"), operations.end());
  EXPECT_EQ(read_attempt(recorded.file)->value().told, true);

  // The same version, and an older one, are not offered again; the tray offers nothing.
  harness.publish(filler_package(1'000));
  Json checked = harness.check();
  EXPECT_EQ(checked["available"], nullptr);
  EXPECT_EQ(checked["error"], nullptr);
  EXPECT_EQ(harness.tray->items().back(), std::nullopt);
  EXPECT_EQ(harness.install()["error"], "Không có bản cập nhật");
  EXPECT_TRUE(capture.contains("info tolvenmarch_lib::updates: update 1.0.0 is not offered again: it did not start here"));
  // A newer one is.
  harness.fake.publish_manifest(harness.fake.manifest_for("1.0.1", "q.tar.zst", "c2ln"));
  EXPECT_EQ(harness.check()["available"]["version"], "1.0.1");
}

TEST(UpdateRestartTest, TheNextStartsDoNotTellAgainButStillSkipTheVersion) {
  RecordedHarness recorded(Attempt{"1.0.0", "0.9.0", "it crashed", true});
  UpdateHarness& harness = recorded.harness;
  harness.updater->spawn_start_check();
  EXPECT_EQ(harness.status()["error"], nullptr);
  EXPECT_TRUE(harness.telemetry->errors().empty());
  harness.publish(filler_package(1'000));
  EXPECT_EQ(harness.check()["available"], nullptr);
  harness.sim.loop().pump();
  EXPECT_TRUE(recorded.notices->shown().empty());
}

// A record without a failure belongs to the new version until it has started (this may be that
// version, before it has said so): it is left alone. Found by the version that made it, the wait was
// cut short (a power cut, a logout): it goes and the version is offered again. One made before
// another version was installed goes.
TEST(UpdateRestartTest, ARecordWithoutAFailureIsLeftToTheNewVersionAndACutShortWaitForgotten) {
  struct Case {
    Attempt record;
    bool kept;
  };
  const Case cases[] = {{{"0.9.0", "0.8.0", std::nullopt, false}, true},
                        {{"1.0.0", "0.9.0", std::nullopt, false}, false},
                        {{"1.0.0", "0.8.0", "it crashed", false}, false}};
  for (const auto& c : cases) {
    log::Capture capture;
    RecordedHarness recorded(c.record);
    recorded.harness.updater->spawn_start_check();
    EXPECT_EQ(std::filesystem::exists(recorded.file), c.kept) << c.record.from;
    EXPECT_EQ(recorded.harness.status()["error"], nullptr) << c.record.from;
    recorded.harness.publish(filler_package(1'000));
    EXPECT_EQ(recorded.harness.check()["available"]["version"], "1.0.0") << c.record.from;
    recorded.harness.sim.loop().pump();
    EXPECT_TRUE(recorded.notices->shown().empty());
    EXPECT_EQ(capture.contains("info tolvenmarch_lib::updates: the start of version 1.0.0 was cut short; it can be installed again"),
              c.record.version == "1.0.0" && !c.record.error)
        << c.record.from;
  }
}

// A new version stopped from outside while it started, or slow to start once, is not blamed: the
// user is told what happened, and it is offered again. Slow a second time, it is not.
TEST(UpdateRestartTest, AVersionStoppedFromOutsideOrSlowOnceIsOfferedAgain) {
  using Kind = platform::Installer::StartFailureKind;
  struct Case {
    const char* what;
    std::vector<platform::Installer::StartFailure> starts;  // each start of 1.0.0 and how it failed
    bool offered;
  };
  const platform::Installer::StartFailure killed{Kind::stopped, "the new version ended at start on signal 9 (Killed)"};
  const platform::Installer::StartFailure slow{Kind::slow, "the new version did not finish starting within 60 s"};
  const platform::Installer::StartFailure crashed{Kind::broken, "the new version ended at start on signal 11 (Segmentation fault)"};
  const Case cases[] = {
      {"killed", {killed}, true},
      {"slow once", {slow}, true},
      {"killed, then slow", {killed, slow}, true},
      {"slow twice", {slow, slow}, false},
      {"slow, then crashed", {slow, crashed}, false},
  };
  for (const auto& c : cases) {
    test::TempDir folder;
    const auto file = folder.path() / kAttemptFile;
    std::optional<Attempt> earlier;
    for (const auto& start : c.starts) {
      ASSERT_TRUE(save_attempt(file, next_attempt("1.0.0", "0.9.0", earlier)).has_value());
      ASSERT_TRUE(note_start_failure(file, start).has_value());
      earlier = read_attempt(file).value();
    }
    RecordedHarness recorded(*earlier);
    UpdateHarness& harness = recorded.harness;
    harness.updater->spawn_start_check();
    const std::string why = c.starts.back().why;
    const std::string error = c.offered ? "version 1.0.0 did not get to start (" + why +
                                              "); version 0.9.0 runs again, and 1.0.0 can be installed again"
                                        : "version 1.0.0 could not be started (" + why + "); version 0.9.0 runs again";
    EXPECT_EQ(harness.status()["error"], error) << c.what;
    ASSERT_TRUE(eventually(harness, [&] { return recorded.notices->shown().size() == 1; })) << c.what;
    if (c.offered)
      EXPECT_EQ(recorded.notices->shown()[0],
                (std::pair<std::string, std::string>{
                    "Chưa cập nhật xong",
                    "Bản 1.0.0 chưa khởi động xong thì đã dừng, nên Tolvenmarch đã quay lại bản 0.9.0. Bạn có thể cài lại bản cập nhật."}))
          << c.what;
    harness.publish(filler_package(1'000));
    EXPECT_EQ(harness.check()["available"] == nullptr, !c.offered) << c.what;
  }
}

// A new version refused the install folder's place (a mount point, a folder the system keeps in
// place): the run that goes back says why as the status's error, never as a version that was killed
// or did not get to start; in this run nothing is offered or downloaded, from the page or the tray.
// A later run tries again.
TEST(UpdateRestartTest, AVersionRefusedTheFoldersPlaceIsToldAsTheRefusalAndNothingIsInstalledInThatRun) {
  using Kind = platform::Installer::StartFailureKind;
  const std::string refusal =
      "the install folder /opt/Tolvenmarch cannot be exchanged for another folder (Device or resource busy), which installing "
      "an update needs; updates cannot be installed in this folder";
  test::TempDir folder;
  const auto file = folder.path() / kAttemptFile;
  ASSERT_TRUE(save_attempt(file, next_attempt("1.0.0", "0.9.0", std::nullopt)).has_value());
  ASSERT_TRUE(note_start_failure(file, {Kind::refused, refusal}).has_value());
  // What the waiting program saw of the end comes after it, and says less: the new version's note stands.
  ASSERT_TRUE(note_start_failure(file, {Kind::stopped, "the new version ended at start with exit status 0"}).has_value());
  const Attempt noted = read_attempt(file).value().value();
  EXPECT_EQ(noted, (Attempt{"1.0.0", "0.9.0", refusal, false, true, 0, true}));

  RecordedHarness recorded(noted);
  UpdateHarness& harness = recorded.harness;
  harness.publish(filler_package(1'000));
  harness.updater->spawn_start_check();
  auto expect_refused = [&](const Json& status, const char* what) {
    EXPECT_EQ(status["configured"], false) << what;
    EXPECT_EQ(status["available"], nullptr) << what;
    EXPECT_EQ(status["error"], refusal) << what;
  };
  expect_refused(harness.status(), "the status at start");
  ASSERT_TRUE(eventually(harness, [&] { return recorded.notices->shown().size() == 1; }));
  EXPECT_EQ(recorded.notices->shown()[0],
            (std::pair<std::string, std::string>{
                "Không cập nhật được", "Không thể thay thư mục cài đặt nên không cài được bản 1.0.0; Tolvenmarch vẫn dùng bản 0.9.0."}));
  expect_refused(harness.check(), "a check");
  Json install = harness.install();
  EXPECT_EQ(install["ok"], false);
  EXPECT_EQ(install["error"], refusal);
  harness.sim.window("main").clear();
  services::tray_updates(harness.sim.app().states()).install_from_tray();
  const std::string failed = "update:failed " + shell::to_text(Json(refusal));
  ASSERT_TRUE(eventually(harness, [&] {
    for (const auto& line : harness.sim.events("main"))
      if (line == failed) return true;
    return false;
  }));
  EXPECT_TRUE(harness.fake.requests().empty()) << "nothing is asked of the server in this run";
  EXPECT_TRUE(harness.installer->packages().empty());
  EXPECT_EQ(harness.tray->items().back(), std::nullopt);
  const Attempt told = read_attempt(recorded.file).value().value();
  EXPECT_TRUE(told.told);

  // The next run has been told: it offers the version again, and installs it when asked.
  RecordedHarness later(told);
  later.harness.publish(filler_package(1'000));
  later.harness.updater->spawn_start_check();
  EXPECT_EQ(later.harness.check()["available"]["version"], "1.0.0");
  EXPECT_EQ(later.harness.install()["ok"], true);
  EXPECT_EQ(later.harness.installer->packages().size(), 1u);
  EXPECT_TRUE(later.notices->shown().empty());
}

TEST(UpdateRestartTest, TheRecordNotesWhyOrGoesOnceTheNewVersionStarted) {
  test::TempDir folder;
  const auto file = folder.path() / kAttemptFile;
  using Kind = platform::Installer::StartFailureKind;
  EXPECT_TRUE(note_start_failure(file, {Kind::broken, "why"}).has_value());  // no record: nothing to note
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(save_attempt(file, Attempt{"1.0.0", "0.9.0", std::nullopt, false}).has_value());
  ASSERT_TRUE(note_start_failure(file, {Kind::broken, "the new version ended at start with exit status 1"}).has_value());
  EXPECT_EQ(*read_attempt(file), (std::optional<Attempt>(Attempt{"1.0.0", "0.9.0", "the new version ended at start with exit status 1", false})));
  note_started(file);
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace tolvenmarch::updates
