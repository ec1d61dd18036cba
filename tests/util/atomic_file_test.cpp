#include "util/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "support/read_file.h"
#include "support/temp_dir.h"

namespace tolvenmarch::atomic_file {
namespace {

namespace fs = std::filesystem;

using test::read_file;

void write_plain(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A write step that lets `budget` bytes through, then fails like a full disk.
WriteFn failing_after(std::size_t budget) {
  return [budget](int fd, const void* data, std::size_t size) mutable -> ssize_t {
    if (budget == 0) {
      errno = ENOSPC;
      return -1;
    }
    std::size_t now = std::min(size, budget);
    budget -= now;
    return ::write(fd, data, now);
  };
}

class AtomicFile : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path file = dir.path() / "settings.json";
};

TEST(AtomicFileNames, TempFileSitsBesideWithTmpAppended) {
  EXPECT_EQ(temp_path("/a/b/settings.json"), fs::path("/a/b/settings.json.tmp"));
  EXPECT_EQ(temp_path("/a/telemetry.json"), fs::path("/a/telemetry.json.tmp"));
  EXPECT_EQ(temp_path("noext"), fs::path("noext.tmp"));
}

TEST_F(AtomicFile, CreatesAndReplacesWithExactBytesAndLeavesNoTemp) {
  const std::string binary("{\n  \"a\": 1\n}\0\xff tail", 17);
  ASSERT_TRUE(save(file, binary));
  EXPECT_EQ(read_file(file), binary);
  ASSERT_TRUE(save(file, "short"));
  EXPECT_EQ(read_file(file), "short");
  ASSERT_TRUE(save(file, ""));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_FALSE(fs::exists(temp_path(file)));
}

TEST_F(AtomicFile, FailedWriteKeepsTheOldFileAndRemovesTheTemp) {
  write_plain(file, "old content that must survive");
  for (std::size_t budget : {0, 1, 10}) {
    auto saved = save(file, std::string(4096, 'n'), failing_after(budget));
    ASSERT_FALSE(saved) << budget;
    EXPECT_EQ(saved.error(), "No space left on device (os error 28)");
    EXPECT_EQ(read_file(file), "old content that must survive");
    EXPECT_FALSE(fs::exists(temp_path(file)));
  }
}

TEST_F(AtomicFile, ShortAndInterruptedWritesStillWriteEverything) {
  bool interrupted = false;
  WriteFn trickle = [&](int fd, const void* data, std::size_t size) -> ssize_t {
    if (!interrupted) {
      interrupted = true;
      errno = EINTR;
      return -1;
    }
    return ::write(fd, data, std::min<std::size_t>(size, 3));
  };
  ASSERT_TRUE(save(file, "0123456789abcdef", trickle));
  EXPECT_EQ(read_file(file), "0123456789abcdef");
}

TEST_F(AtomicFile, StaleTempFromAnEarlierFailureIsOverwritten) {
  write_plain(temp_path(file), "a much longer leftover from a crashed save");
  ASSERT_TRUE(save(file, "new"));
  EXPECT_EQ(read_file(file), "new");
  EXPECT_FALSE(fs::exists(temp_path(file)));
}

TEST_F(AtomicFile, MissingFolderIsAnErrorWithTheSystemText) {
  auto saved = save(dir.path() / "absent" / "settings.json", "x");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir.path() / "absent"));
}

TEST_F(AtomicFile, RenameFailureKeepsWhatIsThere) {
  fs::create_directory(file);  // a folder where the file should go
  write_plain(file / "inside", "kept");
  auto saved = save(file, "x");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
  EXPECT_EQ(read_file(file / "inside"), "kept");
  EXPECT_FALSE(fs::exists(temp_path(file)));
}

TEST_F(AtomicFile, ReplacingKeepsThePermissionBitsOfTheOldFile) {
  write_plain(file, "private");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(save(file, "still private"));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tolvenmarch::atomic_file
