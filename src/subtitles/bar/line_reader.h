// The bar's reader of its parent's lines. Lines end at "\n" (a "\r" right before it is not part of the
// line) and a last line without "\n" is still a line. Each byte read is looked at once, however long
// its line, and a line longer than the limit is never held whole: only its head is kept, for the
// diagnostic, and reading goes on with the next line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tolvenmarch::subtitles::bar {

// The longest line of the parent's that is read: the limit the desktop program puts on the
// listener's lines.
inline constexpr std::size_t kMaxParentLine = 1024 * 1024;
// How much of a parent's line that does not read goes to standard error.
inline constexpr std::size_t kEchoedHead = 200;

struct ParentLine {
  std::string text;        // the line; for one that is too long, its first kEchoedHead bytes
  std::size_t length = 0;  // the whole line's length in bytes (its "\r" included, when it had one)
  bool too_long = false;   // longer than the limit
};

class LineReader {
 public:
  explicit LineReader(int fd, std::size_t limit = kMaxParentLine) : fd_(fd), limit_(limit) {}

  // The next line; none at the end of input or on a read error.
  std::optional<ParentLine> next();

 private:
  ParentLine take(std::size_t end, std::size_t skip);
  void drop_past_head();
  void read_more();

  int fd_;
  std::size_t limit_;
  std::string buffer_;       // bytes read; those before begin_ are handed out already
  std::size_t begin_ = 0;    // where the current line starts in buffer_
  std::size_t scanned_ = 0;  // buffer_[begin_, scanned_) holds no "\n"
  std::size_t dropped_ = 0;  // bytes of the current line let go past its head
  bool done_ = false;
};

}  // namespace tolvenmarch::subtitles::bar
