#include "subtitles/bar/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace tolvenmarch::subtitles::bar {

std::optional<ParentLine> LineReader::next() {
  for (;;) {
    if (auto end = buffer_.find('\n', scanned_); end != std::string::npos) return take(end, end + 1);
    scanned_ = buffer_.size();
    if (dropped_ > 0 || buffer_.size() - begin_ > limit_) drop_past_head();
    if (done_) {
      if (buffer_.size() == begin_ && dropped_ == 0) return std::nullopt;
      return take(buffer_.size(), buffer_.size());
    }
    read_more();
  }
}

ParentLine LineReader::take(std::size_t end, std::size_t skip) {
  ParentLine line;
  line.length = end - begin_ + dropped_;
  line.too_long = line.length > limit_;
  const std::size_t kept = line.too_long ? std::min(end - begin_, kEchoedHead) : end - begin_;
  line.text.assign(buffer_, begin_, kept);
  if (!line.too_long && !line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  begin_ = skip;
  scanned_ = skip;
  dropped_ = 0;
  return line;
}

// A line past the limit keeps only its head; what comes after it is counted and let go.
void LineReader::drop_past_head() {
  const std::size_t head_end = begin_ + kEchoedHead;
  if (buffer_.size() <= head_end) return;
  dropped_ += buffer_.size() - head_end;
  buffer_.resize(head_end);
  scanned_ = head_end;
}

void LineReader::read_more() {
  // The lines handed out go before the next read, so the buffer holds one line's bytes at most.
  buffer_.erase(0, begin_);
  scanned_ -= begin_;
  begin_ = 0;
  std::array<char, 65536> chunk;
  for (;;) {
    const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      done_ = true;
      return;
    }
    buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    return;
  }
}

}  // namespace tolvenmarch::subtitles::bar
