// The log a problem report carries: the newest "*.log" files of the log folder, cut to the budget,
// from the first line that starts after the cut.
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
  // A file of `size` bytes of lines of nine characters counting 0..8, written `age` ago.
  std::filesystem::path write(const std::string& name, std::size_t size, std::chrono::seconds age, char first = '0') {
    auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << content(size, first);
    std::filesystem::last_write_time(path, base - age);
    return path;
  }
  // The text's last `n` bytes from the first line that starts in them.
  static std::string tail_of(const std::string& text, std::size_t n) {
    std::size_t cut = text.size() - n;
    if (cut == 0 || text[cut - 1] == '\n') return text.substr(cut);
    std::size_t line = text.find('\n', cut);
    return line == std::string::npos ? "" : text.substr(line + 1);
  }
  static std::string content(std::size_t size, char first = '0') {
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i) text[i] = i % 10 == 9 ? '\n' : static_cast<char>(first + i % 10);
    return text;
  }

  test::TempDir dir;
  std::filesystem::file_time_type base = std::filesystem::file_time_type::clock::now();
};

TEST_F(LogTail, TheNewestFilesFillTheBudgetOldestPieceFirst) {
  write("Tolvenmarch.1.log", 150'000, 60s, '0');
  write("Tolvenmarch.log", 100'000, 1s, 'A');
  std::string older = tail_of(content(150'000, '0'), 96'608);
  EXPECT_EQ(older.size(), 96'608u - 8) << "the cut falls after the line's first character";
  EXPECT_EQ(read_log_tail(dir.path(), kLogBudget), older + content(100'000, 'A'));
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

// The cut never sends the rest of a line without its start, where a secret's name may stand: the
// piece starts at the next line, or at the cut where a line starts right there; a tail holding no line
// feed gives nothing of that file, and the budget it took is spent, so no older file is read. A cut
// into a character leaves it out with its line; broken UTF-8 within the lines becomes U+FFFD.
TEST_F(LogTail, TheTailStartsAtALinesStart) {
  const std::string last = "\xE3\x81\x82 next \xE3\x81\n", last_sent = "\xE3\x81\x82 next \xEF\xBF\xBD\n";  // あ
  const std::string log = "a line\npassword=Kq7Zt2Wm9Xp4Rv8NbC5\n" + last;
  std::ofstream(dir.path() / "a.log", std::ios::binary) << log;
  std::filesystem::last_write_time(dir.path() / "a.log", base);
  const std::size_t value_cut = log.size() - log.find("t2Wm");
  EXPECT_EQ(read_log_tail(dir.path(), value_cut), last_sent) << "cut inside the password's value";
  EXPECT_EQ(read_log_tail(dir.path(), log.size() - log.find("password")), "password=Kq7Zt2Wm9Xp4Rv8NbC5\n" + last_sent)
      << "cut where a line starts";
  EXPECT_EQ(read_log_tail(dir.path(), log.size() - log.find("\x81\x82")), "");
  write("old.log", 50, 60s, 'a');
  const std::string one_line(300, 'x');
  std::ofstream(dir.path() / "b.log", std::ios::binary) << "secret=" + one_line;
  std::filesystem::last_write_time(dir.path() / "b.log", base + 1s);
  EXPECT_EQ(read_log_tail(dir.path(), 300), "") << "no line starts in the tail";
  EXPECT_EQ(read_log_tail(dir.path(), 307), "secret=" + one_line) << "the whole file";
  EXPECT_EQ(read_log_tail(dir.path(), 307 + log.size() + 20),
            tail_of(content(50, 'a'), 20) + "a line\npassword=Kq7Zt2Wm9Xp4Rv8NbC5\n" + last_sent + "secret=" + one_line);
  EXPECT_EQ(read_log_tail(dir.path() / "missing", kLogBudget), "");
}

}  // namespace
}  // namespace tolvenmarch::telemetry
