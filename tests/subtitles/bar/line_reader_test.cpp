// The bar's reader of its parent's lines: where lines end, and a line past the limit refused with
// its length and head while reading goes on.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "subtitles/bar/line_reader.h"
#include "support/temp_dir.h"

namespace tolvenmarch::subtitles::bar {
namespace {

// Every line the reader gives for `input`: the text, or "too long {length}: {head}".
std::vector<std::string> lines_of(const std::string& input, std::size_t limit = kMaxParentLine) {
  test::TempDir dir;
  const auto file = dir.path() / "input";
  { std::ofstream(file, std::ios::binary) << input; }
  const int fd = ::open(file.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  LineReader reader(fd, limit);
  std::vector<std::string> lines;
  while (auto line = reader.next()) {
    lines.push_back(line->too_long ? "too long " + std::to_string(line->length) + ": " + line->text : line->text);
  }
  ::close(fd);
  return lines;
}

TEST(SubtitleBarLineReader, LinesEndAtLineFeeds) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a\nb\r\nc", {"a", "b", "c"}},
      {"\n\n", {"", ""}},
      {"only\r", {"only"}},
      {"x\r\r\n", {"x\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(c.input), c.lines) << c.input;
}

TEST(SubtitleBarLineReader, ALineLongerThanTheLimitIsRefusedAndReadingGoesOn) {
  const std::string at_limit(16, 'a');
  const std::string past_limit = std::string(17, 'b');
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {at_limit + "\n" + past_limit + "\nnext\n", {at_limit, "too long 17: " + past_limit, "next"}},
      {past_limit, {"too long 17: " + past_limit}},
      {at_limit + "\r\nnext", {"too long 17: " + at_limit + "\r", "next"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(c.input, 16), c.lines) << c.input;
}

// A line of several megabytes arrives over many reads: only its head is kept, and the line after
// it reads whole.
TEST(SubtitleBarLineReader, AHugeLineKeepsOnlyItsHead) {
  std::string huge = "{\"type\":\"event\",\"name\":\"meeting\",\"payload\":\"";
  huge += std::string(5 * 1024 * 1024, 'x');
  huge += "\"}";
  const std::string show = R"({"type":"show"})";
  auto lines = lines_of(huge + "\n" + show + "\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "too long " + std::to_string(huge.size()) + ": " + huge.substr(0, kEchoedHead));
  EXPECT_EQ(lines[1], show);
  EXPECT_EQ(lines_of(std::string(kMaxParentLine, 'y') + "\n").at(0), std::string(kMaxParentLine, 'y'));
}

}  // namespace
}  // namespace tolvenmarch::subtitles::bar
