/*
 * Tests how telemetry is brought up: init takes a Start, loads or creates the file in the data
 * folder and puts a recorder into the managed states, where recorder(states) finds it. The cases
 * are a first start, a second start, an invalid file and a missing folder. The last test checks
 * how the upload address is chosen from the environment.
 */
#include "telemetry/start.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/sim/secrets.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "telemetry/recorder.h"

namespace tolvenmarch::telemetry {
namespace {

// The folder is a Result so that a test can also pass in the failure to find one. The virtual
// clock is never advanced.
Start start_in(Result<std::filesystem::path> folder) {
  Start start;
  start.env = env::fixed({});
  start.data_dir = std::move(folder);
  start.clock = std::make_shared<clock::VirtualClock>();
  start.sender.secrets = std::make_shared<platform::sim::Secrets>();
  start.sender.run_blocking = [](std::function<void()> job) { job(); };
  start.sender.probe_tool_versions = [](std::function<void()>) {};  // the upload never starts here
  return start;
}

TEST(TelemetryStart, AFirstStartWritesTheFileWithANewId) {
  test::TempDir dir;
  shell::ManagedStates states;
  ASSERT_TRUE(init(states, start_in(dir.path() / "new" / "folder")));
  auto service = recorder(states);
  ASSERT_TRUE(service);
  auto id = service->install_id();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 36u);
  // Comparing the whole text shows that a first start stores the new id and leaves every other
  // member at its empty value.
  Saved expected;
  expected.install_id = *id;
  EXPECT_EQ(test::read_file(dir.path() / "new" / "folder" / "telemetry.json"), saved_text(expected));
  // A second start keeps the first.
  ASSERT_TRUE(init(states, start_in(dir.path() / "other")));
  EXPECT_EQ(recorder(states)->install_id(), id);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "other"));
}

TEST(TelemetryStart, AnInvalidFileIsReplacedAndAKeptIdStays) {
  test::TempDir dir;
  {
    // The negative count makes the whole file invalid, so the id beside it is not kept and a new
    // one is made. The block ends the first states before the file is written again for the second
    // start.
    std::ofstream(dir.path() / "telemetry.json") << R"({"install_id":"kept","day":{"copies":-1}})";
    shell::ManagedStates states;
    ASSERT_TRUE(init(states, start_in(dir.path())));
    EXPECT_NE(recorder(states)->install_id(), "kept");
  }
  std::ofstream(dir.path() / "telemetry.json") << R"({"install_id":"kept"})";
  shell::ManagedStates states;
  ASSERT_TRUE(init(states, start_in(dir.path())));
  EXPECT_EQ(recorder(states)->install_id(), "kept");
}

TEST(TelemetryStart, WithoutAFolderNothingIsRecordedButVersionsAreKept) {
  shell::ManagedStates states;
  auto started = init(states, start_in(fail("no home folder")));
  // init reports the folder's own error, yet a recorder is still there to be used, only without an
  // install id.
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no home folder");
  auto service = recorder(states);
  ASSERT_TRUE(service);
  EXPECT_EQ(service->install_id(), std::nullopt);
  service->set_tool_version("claude", "2.1.0");
  EXPECT_EQ(service->tool_version("claude"), "2.1.0");
}

TEST(TelemetryStart, TheUploadAddress) {
  auto with = [](std::string value) {
    return upload_address(env::fixed({{"TOLVENMARCH_CLOUD_URL", "https://c.test"}, {"TOLVENMARCH_TELEMETRY_URL", value}}));
  };
  // A blank value counts as unset, and the address is then the cloud address plus the upload path.
  // A value that is not blank is taken exactly as it stands: neither the trailing slash nor the
  // outer spaces are removed, and no path is added.
  EXPECT_EQ(with("   "), "https://c.test/v1/telemetry");
  EXPECT_EQ(with("https://t.test/"), "https://t.test/");
  EXPECT_EQ(with(" https://t.test "), " https://t.test ");
  EXPECT_EQ(upload_address(env::fixed({{"TOLVENMARCH_CLOUD_URL", "https://c.test"}})), "https://c.test/v1/telemetry");
}

}  // namespace
}  // namespace tolvenmarch::telemetry
