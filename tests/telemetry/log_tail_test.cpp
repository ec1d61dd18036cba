// The log a problem report carries: the newest "*.log" files of the log folder, cut to the budget.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.h"
#include "telemetry/log_tail.h"

namespace tolvenmarch::telemetry {
namespace {

using namespace std::chrono_literals;

class LogTail : public ::testing::Test {
 protected:
  // A file of `size` bytes whose bytes count 0..9 over and over, written `age` ago.
  std::filesystem::path write(const std::string& name, std::size_t size, std::chrono::seconds age, char first = '0') {
    auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << content(size, first);
    std::filesystem::last_write_time(path, base - age);
    return path;
  }
  static std::string tail_of(const std::string& text, std::size_t n) { return text.substr(text.size() - n); }
  static std::string content(std::size_t size, char first = '0') {
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + i % 10);
    return text;
  }

  test::TempDir dir;
  std::filesystem::file_time_type base = std::filesystem::file_time_type::clock::now();
};

TEST_F(LogTail, TheNewestFilesFillTheBudgetOldestPieceFirst) {
  write("Tolvenmarch.1.log", 150'000, 60s, '0');
  write("Tolvenmarch.log", 100'000, 1s, 'A');
  EXPECT_EQ(read_log_tail(dir.path(), kLogBudget), tail_of(content(150'000, '0'), 96'608) + content(100'000, 'A'));
}

TEST_F(LogTail, ALongNewestFileIsAllThatIsRead) {
  write("Tolvenmarch.1.log", 10, 60s, 'A');
  write("Tolvenmarch.log", 300'000, 1s, '0');
  EXPECT_EQ(read_log_tail(dir.path(), kLogBudget), tail_of(content(300'000, '0'), kLogBudget));
}

TEST_F(LogTail, OnlyNamesEndingInDotLogCount) {
  write("app.log", 3, 30s, 'a');
  for (const char* name : {"app.LOG", "app.log.1", ".log", "notes.txt", "log"}) write(name, 5, 1s, 'X');
  std::filesystem::create_directory(dir.path() / "old.log");
  EXPECT_EQ(read_log_tail(dir.path(), kLogBudget), "abc");
}

TEST_F(LogTail, FilesOfOneTimeGoByPath) {
  write("b.log", 2, 5s, 'b');
  write("a.log", 2, 5s, 'a');
  EXPECT_EQ(read_log_tail(dir.path(), kLogBudget), "abbc");
}

TEST_F(LogTail, AnUnreadableFileIsSkippedWithTheWholeBudget) {
  write("old.log", 8, 60s, '0');
  std::filesystem::create_directory(dir.path() / "newer.log");
  std::filesystem::last_write_time(dir.path() / "newer.log", base);
  auto newest = write("new.log", 4, 1s, 'A');
  if (::geteuid() != 0) {
    ::chmod(newest.c_str(), 0);
    EXPECT_EQ(read_log_tail(dir.path(), 8), "01234567");
  }
  EXPECT_EQ(read_log_tail(dir.path(), 12), ::geteuid() == 0 ? "01234567ABCD" : "01234567") << "a folder named like a log";
}

TEST_F(LogTail, ACharacterCutInTwoBecomesAReplacementCharacter) {
  std::ofstream(dir.path() / "x.log", std::ios::binary) << "\xE3\x81\x82\xE3\x81\x84";  // あい
  EXPECT_EQ(read_log_tail(dir.path(), 4), "\xEF\xBF\xBD\xE3\x81\x84");
  EXPECT_EQ(read_log_tail(dir.path() / "missing", kLogBudget), "");
}

}  // namespace
}  // namespace tolvenmarch::telemetry
