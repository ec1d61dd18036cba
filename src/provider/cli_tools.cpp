/*
 * Checks model names, searches text, and gathers a child's standard error in the background.
 * collect starts a chain of reads that feeds append and finally calls end, which releases the
 * callbacks left with on_end; a mutex guards the text, as readers may be on other threads.
 */
#include "provider/cli_tools.h"

#include "util/unicode.h"

namespace tolvenmarch::provider::cli_tools {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

std::uint64_t ms_between(clock::Instant from, clock::Instant to) {
  // Rounds down: 1,999 microseconds give 1. from must not be later than to, as a negative
  // difference would wrap to a huge count.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

bool valid_model_argument(std::string_view model) {
  if (model.empty() || model.front() == '-') return false;
  // Goes by code points, not bytes: the second UTF-8 byte of "É" is 0x89, which would look like a
  // control character.
  for (char32_t c : unicode::to_u32(model)) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
  }
  return true;
}

std::string StderrText::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

bool StderrText::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void StderrText::on_end(std::function<void()> callback) {
  {
    // Check and push share one lock, so end cannot slip between them and strand the callback. It
    // runs unlocked because it may call text.
    std::lock_guard lock(mutex_);
    if (!ended_) {
      waiters_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

void StderrText::append(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  // Later chunks are dropped but still read, so the child does not block on a full pipe.
  if (text_.size() < cap_) text_ += unicode::from_lossy(bytes);
}

void StderrText::end() {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    waiters.swap(waiters_);
  }
  for (auto& waiter : waiters) waiter();
}

namespace {

struct Collector {
  explicit Collector(process::OutputPipe pipe) : pipe(std::move(pipe)) {}
  process::OutputPipe pipe;
};

void read_next(std::shared_ptr<Collector> collector, const std::function<void(const std::string&)>& append,
               const std::function<void()>& end) {
  // The handler's reference keeps the pipe alive during the read. Errors and end of stream both
  // finish the chain.
  collector->pipe.async_read_some(4096, [collector, append, end](process::ReadResult result) {
    if (!result || !*result) {
      end();
      return;
    }
    append(**result);
    read_next(collector, append, end);
  });
}

}  // namespace

void StderrText::collect(std::shared_ptr<StderrText> self, process::OutputPipe pipe) {
  auto collector = std::make_shared<Collector>(std::move(pipe));
  read_next(
      collector, [self](const std::string& bytes) { self->append(bytes); }, [self] { self->end(); });
}

}  // namespace tolvenmarch::provider::cli_tools
