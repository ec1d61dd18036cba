/*
 * Checks against a real temporary folder that a save either puts the complete new content under
 * the file's name or leaves the old content there. Injected write steps produce full disks, short
 * writes and interruptions, while locks held by the tests stand in for other processes. The same
 * folder lock and temporary names tie saving to the removal of leftovers: the removal must
 * recognise the names that saves give, and must wait for a save that is still running. Errors are
 * expected as the system's text followed by its error number.
 */
#include "util/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "support/read_file.h"
#include "support/temp_dir.h"

namespace tolvenmarch::atomic_file {
namespace {

namespace fs = std::filesystem;

using test::read_file;

// Writes directly, without the code under test, so that a test's starting files do not depend on
// save.
void write_plain(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A write step that lets `budget` bytes through, then fails like a full disk.
WriteFn failing_after(std::size_t budget) {
  // The lambda is mutable because it counts its own copy of the budget down from call to call.
  // With a budget of 10 and 4096 bytes to write, the first call writes 10 and reports a short
  // write, and the next one fails with ENOSPC.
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
  // Temporary files of `file` left in the folder.
  std::vector<std::string> temps() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      std::string name = entry.path().filename().string();
      // The prefix has no dash, so a temporary file under the plain fixed name would be found too.
      if (name.starts_with("settings.json.tmp")) found.push_back(name);
    }
    return found;
  }
  // Must stay declared before `file`, whose initializer reads the folder's path; members are
  // initialized in declaration order.
  test::TempDir dir;
  fs::path file = dir.path() / "settings.json";
};

TEST(AtomicFileNames, TempFilesSitBesideWithTmpAppended) {
  // The suffix follows the whole name, extension included. Staying in the same folder also keeps
  // both names on one file system, which a rename needs.
  EXPECT_EQ(temp_prefix("/a/b/settings.json"), "/a/b/settings.json.tmp-");
  EXPECT_EQ(temp_prefix("noext"), "noext.tmp-");
}

TEST_F(AtomicFile, CreatesAndReplacesWithExactBytesAndLeavesNoTemp) {
  // The explicit length carries the zero byte and the 0xff behind it into the string; without it
  // the text would end after 12 characters.
  const std::string binary("{\n  \"a\": 1\n}\0\xff tail", 17);
  ASSERT_TRUE(save(file, binary));
  EXPECT_EQ(read_file(file), binary);
  ASSERT_TRUE(save(file, "short"));
  EXPECT_EQ(read_file(file), "short");
  // Empty content is still a save: the file stays, with zero bytes, and is not removed.
  ASSERT_TRUE(save(file, ""));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_TRUE(temps().empty());
}

TEST_F(AtomicFile, FailedWriteKeepsTheOldFileAndRemovesTheTemp) {
  write_plain(file, "old content that must survive");
  // A budget of 0 fails before any byte is written; 1 and 10 leave a partly written temporary file
  // to clean up.
  for (std::size_t budget : {0, 1, 10}) {
    auto saved = save(file, std::string(4096, 'n'), failing_after(budget));
    ASSERT_FALSE(saved) << budget;
    EXPECT_EQ(saved.error(), "No space left on device (os error 28)");
    EXPECT_EQ(read_file(file), "old content that must survive");
    EXPECT_TRUE(temps().empty());
  }
}

TEST_F(AtomicFile, ShortAndInterruptedWritesStillWriteEverything) {
  bool interrupted = false;
  // The first call fails with EINTR without writing, and later ones take at most 3 bytes. The 16
  // bytes therefore need six successful writes, five of 3 and one of 1, each continuing where the
  // last one stopped.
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

TEST_F(AtomicFile, OldFixedTempNameIsNotUsed) {
  write_plain(dir.path() / "settings.json.tmp", "a leftover of an older version");
  ASSERT_TRUE(save(file, "new"));
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(read_file(dir.path() / "settings.json.tmp"), "a leftover of an older version");
}

// Two savers of one file (two sessions of one user) must never leave a reader an empty or cut file.
TEST_F(AtomicFile, ConcurrentSaversNeverExposeAPartialFile) {
  // The texts differ in letter and length, so a mixture, a cut or a longer text's leftover tail
  // equals neither of them.
  const std::string texts[] = {std::string(64 * 1024, 'a'), std::string(48 * 1024, 'b')};
  // The file must exist before the reader starts, or an early read would count as bad.
  ASSERT_TRUE(save(file, texts[0]));
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> savers;
  for (const auto& text : texts) {
    savers.emplace_back([&, text] {
      for (int i = 0; i < 60; ++i)
        if (!save(file, text)) ++failures;
    });
  }
  // A plain int is enough: the reader thread alone changes it, and it is looked at after that
  // thread is joined.
  int bad_reads = 0;
  std::thread reader([&] {
    while (!done) {
      std::string now = read_file(file);
      if (now != texts[0] && now != texts[1]) ++bad_reads;
    }
  });
  for (auto& saver : savers) saver.join();
  // Set after both savers have finished, so the reader overlaps their whole run.
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(bad_reads, 0);
  EXPECT_TRUE(temps().empty());
}

TEST_F(AtomicFile, SaveWaitsWhileAnotherProcessHoldsTheFolderLock) {
  // A flock lock belongs to the open file description, not to the process. This separate open
  // therefore blocks a save in the same process just as another process would.
  int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  auto pending = std::async(std::launch::async, [&] { return save(file, "late"); });
  // Running out of time is the expected result here: the save must still be blocked after 200 ms.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  ::close(folder);  // releases the lock
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(pending.get());
  EXPECT_EQ(read_file(file), "late");
}

// Only a plain file named as a save names its temporary file goes: a user's own files, folders and
// links that only start the same way stay, and so does what a link leads to.
TEST_F(AtomicFile, LeftoverTempsOfTheFileAreRemovedAndNothingElse) {
  write_plain(file, "{}");
  // A leftover has exactly eight lowercase hex digits after the dash, including both ends of the
  // range.
  const char* leftovers[] = {"settings.json.tmp-1a2b3c4d", "settings.json.tmp-0badc0de", "settings.json.tmp-00000000",
                             "settings.json.tmp-ffffffff"};
  // Near misses, among them seven digits, nine digits, a letter beyond f, a capital D, a sign, an
  // added extension and another file's prefix. Each must stay although it is a plain file.
  const char* kept[] = {"settings.json.tmp-mine", "settings.json.tmp-backup.json", "settings.json.tmp-ABCDEF12",
                        "settings.json.tmp-1a2b3c4", "settings.json.tmp-1a2b3c4d5", "settings.json.tmp-1a2b3c4g",
                        "settings.json.tmp-1a2b3c4D", "settings.json.tmp-x y", "settings.json.tmp-0a1b2c3d.json",
                        "settings.json.tmp-\u00e91b2c3d", "settings.json.tmp", "settings.json.tmp-", "settings.json.tmp-+1a2b3c4",
                        "other.json.tmp-0a1b2c3d", "settings.json.broken", "xsettings.json.tmp-0a1b2c3d"};
  for (const char* name : leftovers) write_plain(dir.path() / name, "cut short");
  for (const char* name : kept) write_plain(dir.path() / name, "not a leftover");
  // Named as a save's, but no plain file: a folder, links (to a file, to a folder, leading nowhere)
  // and a fifo.
  fs::create_directory(dir.path() / "settings.json.tmp-dir");
  // The name fits the pattern, unlike "-dir" above, so the file type alone protects this folder.
  fs::create_directory(dir.path() / "settings.json.tmp-0d1e2f3a");
  write_plain(dir.path() / "settings.json.tmp-0d1e2f3a" / "inside", "kept");
  write_plain(dir.path() / "target.json", "what the link leads to");
  fs::create_symlink("target.json", dir.path() / "settings.json.tmp-link");
  fs::create_symlink("target.json", dir.path() / "settings.json.tmp-11111111");
  fs::create_directory_symlink("settings.json.tmp-0d1e2f3a", dir.path() / "settings.json.tmp-22222222");
  fs::create_symlink("nowhere", dir.path() / "settings.json.tmp-33333333");
  ASSERT_EQ(::mkfifo((dir.path() / "settings.json.tmp-44444444").c_str(), 0600), 0);

  // The result is the number of files removed, so a wrongly removed extra would show here as well.
  EXPECT_EQ(remove_leftover_temps(file), std::size(leftovers));
  // symlink_status looks at the name itself and does not follow a link.
  for (const char* name : leftovers) EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / name))) << name;
  for (const char* name : kept) EXPECT_EQ(read_file(dir.path() / name), "not a leftover") << name;
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir.path() / "settings.json.tmp-dir")));
  EXPECT_EQ(read_file(dir.path() / "settings.json.tmp-0d1e2f3a" / "inside"), "kept");
  for (const char* link : {"settings.json.tmp-link", "settings.json.tmp-11111111", "settings.json.tmp-22222222",
                           "settings.json.tmp-33333333"})
    EXPECT_TRUE(fs::is_symlink(dir.path() / link)) << link;
  EXPECT_EQ(read_file(dir.path() / "target.json"), "what the link leads to");
  // Only the type is checked, since opening a fifo for reading would block with no writer.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir.path() / "settings.json.tmp-44444444")));
  EXPECT_EQ(read_file(file), "{}");
  // A missing folder means nothing to remove and gives 0.
  EXPECT_EQ(remove_leftover_temps(dir.path() / "missing" / "settings.json"), 0u);
}

// The names the tidy takes are the names saves give: every temporary file a save makes (here the
// one a failed write leaves while it is written) passes, and its file name alone decides.
TEST_F(AtomicFile, TheTidyKnowsTheNamesSavesGive) {
  std::vector<std::string> seen;
  for (int round = 0; round < 200; ++round) {
    // Runs while the temporary file exists, notes its name, then fails so that the save gives up
    // and removes it. The next round thus starts without the previous name.
    auto peek = [&](int, const void*, std::size_t) -> ssize_t {
      for (const auto& name : temps()) seen.push_back(name);
      errno = EIO;
      return -1;
    };
    EXPECT_FALSE(save(file, "x", peek));
  }
  // One name per save: a single temporary file was present, and the write was not tried again
  // after EIO.
  ASSERT_EQ(seen.size(), 200u);
  for (const auto& name : seen) EXPECT_TRUE(is_temp_name(name, "settings.json")) << name;
  // The second argument is the target's file name, and the part before ".tmp-" must match it.
  EXPECT_FALSE(is_temp_name("settings.json.tmp-0a1b2c3d", "other.json"));
  EXPECT_TRUE(is_temp_name("update.json.tmp-0a1b2c3d", "update.json"));
}

// Another process's save on its way holds the folder's lock: its temporary file is not a leftover.
TEST_F(AtomicFile, LeftoverRemovalWaitsForASaveOnItsWay) {
  write_plain(dir.path() / "settings.json.tmp-0a1b2c3d", "another process is writing this");
  int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  auto pending = std::async(std::launch::async, [&] { return remove_leftover_temps(file); });
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // Done while the lock is still held, as a real save would. A removal that had not waited would
  // have deleted the temporary file, and this rename would fail.
  ASSERT_EQ(::rename((dir.path() / "settings.json.tmp-0a1b2c3d").c_str(), file.c_str()), 0);  // the save ends
  ::close(folder);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Once the lock is free the temporary name is gone, so there is nothing left to count.
  EXPECT_EQ(pending.get(), 0u);
  EXPECT_EQ(read_file(file), "another process is writing this");
}

TEST_F(AtomicFile, MissingFolderIsAnErrorWithTheSystemText) {
  auto saved = save(dir.path() / "absent" / "settings.json", "x");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "No such file or directory (os error 2)");
  // The save reports the missing folder and does not create it.
  EXPECT_FALSE(fs::exists(dir.path() / "absent"));
}

TEST_F(AtomicFile, RenameFailureKeepsWhatIsThere) {
  fs::create_directory(file);  // a folder where the file should go
  write_plain(file / "inside", "kept");
  auto saved = save(file, "x");
  ASSERT_FALSE(saved);
  // Only the form of the message is checked, not which error number the system picks.
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
  EXPECT_EQ(read_file(file / "inside"), "kept");
  // The write had succeeded here, so the clean-up must also cover a failure at the later rename.
  EXPECT_TRUE(temps().empty());
}

TEST_F(AtomicFile, ReplacingKeepsThePermissionBitsOfTheOldFile) {
  write_plain(file, "private");
  // A newly created file gets its mode from its creator and the umask, so a replacement has to
  // take these bits over explicitly or private content could become readable to others.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(save(file, "still private"));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AtomicFile, AFileWrittenElsewhereTakesTheNameWhole) {
  write_plain(file, "old");
  const fs::path written = dir.path() / "settings.json.partial";
  write_plain(written, "new bytes");
  ASSERT_TRUE(replace_with(written, file));
  EXPECT_EQ(read_file(file), "new bytes");
  // The source name disappears, as in a move; no second copy stays behind.
  EXPECT_FALSE(fs::exists(written));
}

TEST_F(AtomicFile, AFileThatCannotTakeTheNameLeavesBothAsTheyWere) {
  write_plain(file, "old");
  auto missing = replace_with(dir.path() / "never-written", file);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(file), "old");

  const fs::path folder = dir.path() / "a-folder";
  fs::create_directory(folder);
  write_plain(folder / "inside", "kept");
  // A file cannot be renamed onto a folder, so this fails with the source present, whereas the
  // case above fails for lack of one.
  auto onto_folder = replace_with(file, folder);
  ASSERT_FALSE(onto_folder);
  EXPECT_NE(onto_folder.error().find("(os error "), std::string::npos) << onto_folder.error();
  EXPECT_EQ(read_file(file), "old");
  EXPECT_EQ(read_file(folder / "inside"), "kept");
}

}  // namespace
}  // namespace tolvenmarch::atomic_file
