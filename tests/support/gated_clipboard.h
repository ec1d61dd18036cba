// A clipboard whose text writes wait until the test lets them go, as a real write waits for the
// desktop to confirm the new owner: a test sees what else runs while a copy is under way. Every other
// operation goes straight to the clipboard it wraps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/clipboard.h"

namespace tolvenmarch::test {

class GatedClipboard final : public platform::Clipboard {
 public:
  explicit GatedClipboard(std::shared_ptr<platform::Clipboard> inner) : inner_(std::move(inner)) {}

  // Waits (at most 10 s) until a write has started and is held.
  bool wait_until_writing() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return writing_; });
  }
  // Lets the held write, and every later one, go on.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool writing() {
    std::lock_guard lock(mutex_);
    return writing_;
  }

  std::uint64_t sequence_number() override { return inner_->sequence_number(); }
  Result<platform::SavedClipboard> save() override { return inner_->save(); }
  Result<void> restore(platform::SavedClipboard saved) override { return inner_->restore(std::move(saved)); }
  Result<void> write_text(std::string_view text, bool hidden) override {
    {
      std::unique_lock lock(mutex_);
      writing_ = true;
      changed_.notify_all();
      // Bounded only so that a test of a loop that blocks here fails rather than hangs.
      changed_.wait_for(lock, std::chrono::seconds(5), [&] { return released_; });
    }
    return inner_->write_text(text, hidden);
  }
  Result<std::optional<std::string>> read_text() override { return inner_->read_text(); }
  Result<std::optional<std::string>> read_primary_text() override { return inner_->read_primary_text(); }
  void count_reads_by(platform::WindowId reader) override { inner_->count_reads_by(reader); }
  bool wait_until_read(std::chrono::milliseconds limit) override { return inner_->wait_until_read(limit); }
  bool holds_last_write() override { return inner_->holds_last_write(); }

 private:
  std::shared_ptr<platform::Clipboard> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool writing_ = false;
  bool released_ = false;
};

}  // namespace tolvenmarch::test
