/*
 * Exercises the logging setup: reading messages back through Capture, writing to rotating files
 * through init, and opening captures while other threads log. Log outputs are shared between
 * tests, so a folder passed to init stays in use until the next init.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/read_file.h"
#include "support/temp_dir.h"

namespace tolvenmarch::log {
namespace {

TEST(Log, CaptureSeesTargetLevelAndMessageAndDropsDebug) {
  Capture capture;
  get("tolvenmarch_lib::popup")->warn("could not save settings: {}", "disk full");
  get("tolvenmarch_lib")->info("setup finished");
  get("tolvenmarch_lib")->debug("dropped");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"warning tolvenmarch_lib::popup: could not save settings: disk full",
                                                      "info tolvenmarch_lib: setup finished"}));
}

TEST(Log, CapturesComeAndGoWhileOtherThreadsLog) {
  std::atomic<bool> stop = false;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&stop, t] {
      auto logger = get("tolvenmarch_lib::busy");
      while (!stop) logger->info("writer {}", t);
    });
  }
  for (int round = 0; round < 200; ++round) {
    Capture capture;
    get("tolvenmarch_lib")->info("round {}", round);
    // The four writers may land in the same capture, so this looks for one line instead of
    // comparing the whole list.
    EXPECT_TRUE(capture.contains(fmt::format("info tolvenmarch_lib: round {}", round)));
  }
  // The writers loop until stop is set, so joining first would wait forever. They hold stop by
  // reference and must have ended before it goes out of scope.
  stop = true;
  for (auto& writer : writers) writer.join();
}

TEST(Log, FileRotatesAtTheLimitAndKeepsTwoFiles) {
  test::TempDir dir;
  constexpr std::size_t limit = 4096;
  ASSERT_TRUE(init(dir.path(), {.to_stdout = false, .max_file_bytes = limit}));
  auto logger = get("tolvenmarch_lib::rotation");
  std::string payload(100, 'x');
  // 200 messages of over 100 bytes come to more than 20,000 bytes, about five times the limit, so
  // the log has to rotate several times and still leave two files.
  for (int i = 0; i < 200; ++i) logger->info("{} {}", i, payload);
  logger->flush();

  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
    EXPECT_LE(std::filesystem::file_size(entry.path()), limit) << entry.path();
    EXPECT_EQ(entry.path().extension(), ".log");
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Tolvenmarch.1.log", "Tolvenmarch.log"}));

  // The current file must open with a line that has its level and target, so rotation may not cut
  // a line in two.
  std::ifstream current(dir.path() / "Tolvenmarch.log");
  std::string first;
  std::getline(current, first);
  EXPECT_NE(first.find(" info tolvenmarch_lib::rotation: "), std::string::npos) << first;
  // Point the outputs back at nothing so later tests do not write into a removed folder.
  ASSERT_TRUE(init(dir.path() / "after", {.to_stdout = false}));
}

TEST(Log, InitKeepsOpenCapturesAndReportsAFolderItCannotMake) {
  test::TempDir dir;
  // Opened before init, so the check below shows that init leaves an existing capture attached.
  Capture capture;
  ASSERT_TRUE(init(dir.path(), {.to_stdout = false}));
  get("tolvenmarch_lib")->info("after init");
  EXPECT_TRUE(capture.contains("info tolvenmarch_lib: after init"));
  EXPECT_NE(test::read_file(dir.path() / kFileName).find(" info tolvenmarch_lib: after init\n"), std::string::npos);

  // The temporary stream is closed at the end of this statement, so the plain file is in place
  // before init is asked to make a folder beneath it.
  std::ofstream(dir.path() / "plain") << "a file, not a folder";
  auto refused = init(dir.path() / "plain" / "logs");
  ASSERT_FALSE(refused);
  // rfind from position 0 is a prefix test; the text after the last colon is left unchecked.
  EXPECT_EQ(refused.error().rfind("could not create log folder " + (dir.path() / "plain" / "logs").string() + ": ", 0), 0u)
      << refused.error();
  ASSERT_TRUE(init(dir.path() / "after", {.to_stdout = false}));
}

}  // namespace
}  // namespace tolvenmarch::log
