/*
 * Lays out small folder trees in a temporary directory and checks what the removal of old models
 * deletes, what it leaves in place, how many bytes it counts and what it logs. Most tests call
 * `remove_old_models` directly for its byte count; the first two go through
 * `cleanup_leftovers_thread`, which also logs the total.
 */
#include "app/leftovers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "util/log.h"

namespace tolvenmarch::leftovers {
namespace {

namespace fs = std::filesystem;

// Parent folders come first because an ofstream does not create them. The stream is a temporary,
// so the file is closed and has its full size when the function returns.
void make_file(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'm');
}

TEST(Leftovers, NothingThereLogsNothing) {
  test::TempDir dir;
  log::Capture capture;
  cleanup_leftovers_thread(dir.path(), nlohmann::json::object());
  EXPECT_TRUE(capture.lines().empty());
}

// 3 * 1,048,576 bytes are reported as "3 MB". The blank `localFolder` must behave as if none were
// set, and `models` goes because nothing is left in it.
TEST(Leftovers, RemovesAPartFileAndTheEmptyModelsFolder) {
  test::TempDir dir;
  make_file(dir.path() / "models" / "gemma-4-E4B-it-Q4_K_M.gguf.part", 3 * 1'048'576);
  log::Capture capture;
  cleanup_leftovers_thread(dir.path(), nlohmann::json::parse(R"({"localFolder":"   "})"));
  EXPECT_FALSE(fs::exists(dir.path() / "models"));
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"info tolvenmarch_lib: removed the old on-device models: 3 MB freed"});
}

// The count is 100 + 50 + 1000 = 1150; the 7 bytes of notes.txt are not in it. That file also
// keeps `meeting`, and with it `models`, from being removed as empty.
TEST(Leftovers, ListeningModelGoesButOtherFilesStay) {
  test::TempDir dir;
  auto models = dir.path() / "models";
  make_file(models / "meeting" / "wendrow-int8-v1" / "a.bin", 100);
  make_file(models / "meeting" / "wendrow-int8-v1" / "sub" / "b.bin", 50);
  make_file(models / "meeting" / "notes.txt", 7);
  make_file(models / "gemma-4-E2B-it-Q4_K_M.gguf", 1000);
  EXPECT_EQ(remove_old_models(dir.path(), nullptr), 1150u);
  EXPECT_FALSE(fs::exists(models / "meeting" / "wendrow-int8-v1"));
  EXPECT_TRUE(fs::exists(models / "meeting" / "notes.txt"));
  EXPECT_TRUE(fs::exists(models));
}

// 10 bytes from the local folder and 20 from `models` make 30. The local folder stays even though
// it is now empty, unlike `models`, which is removed once empty.
TEST(Leftovers, LocalFolderIsSearchedOnceAndNeverRemoved) {
  test::TempDir dir;
  auto extra = dir.path() / "old";
  make_file(extra / "gemma-4-E2B-it-Q4_K_M.gguf.moving", 10);
  make_file(dir.path() / "models" / "gemma-4-E2B-it-Q4_K_M.gguf", 20);
  nlohmann::json settings = {{"localFolder", extra.string()}};
  EXPECT_EQ(remove_old_models(dir.path(), settings), 30u);
  EXPECT_TRUE(fs::exists(extra));

  // The same folder as "models", written with a trailing separator: searched once.
  make_file(dir.path() / "models" / "gemma-4-E2B-it-Q4_K_M.gguf", 20);
  make_file(dir.path() / "models" / "keep", 1);
  settings = {{"localFolder", (dir.path() / "models").string() + "/"}};
  EXPECT_EQ(remove_old_models(dir.path(), settings), 20u);
}

// One link stands in for a model folder and one for a model file. Both links go, which empties
// `models` so that it is removed too, while the file they lead to stays.
TEST(Leftovers, LinksAreRemovedNotFollowed) {
  test::TempDir dir;
  auto outside = dir.path() / "user-data";
  make_file(outside / "precious.bin", 4096);
  fs::create_directories(dir.path() / "models" / "meeting");
  fs::create_directory_symlink(outside, dir.path() / "models" / "meeting" / "wendrow-int8-v1");
  fs::create_symlink(outside / "precious.bin", dir.path() / "models" / "gemma-4-E4B-it-Q4_K_M.gguf");
  remove_old_models(dir.path(), nullptr);
  EXPECT_TRUE(fs::exists(outside / "precious.bin"));
  EXPECT_FALSE(fs::exists(dir.path() / "models"));
}

// A failure on one entry must not stop the run: the E4B file is still removed and its 5 bytes
// counted. Only the start of the warning is compared, up to the path and colon, as the reason
// after it is left open.
TEST(Leftovers, AFolderInPlaceOfAModelFileIsReportedAndTheRestRemoved) {
  test::TempDir dir;
  auto models = dir.path() / "models";
  fs::create_directories(models / "gemma-4-E2B-it-Q4_K_M.gguf");
  make_file(models / "gemma-4-E4B-it-Q4_K_M.gguf", 5);
  log::Capture capture;
  EXPECT_EQ(remove_old_models(dir.path(), nullptr), 5u);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].rfind("warning tolvenmarch_lib::leftovers: could not remove the old model " +
                                         (models / "gemma-4-E2B-it-Q4_K_M.gguf").string() + ": ",
                                     0),
            0u)
      << capture.lines()[0];
}

}  // namespace
}  // namespace tolvenmarch::leftovers
