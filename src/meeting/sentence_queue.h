// The unbounded queue from the meeting's message handler (and its fallback waits) to the meeting's
// translation worker. It closes for the receiver once every sender is gone; a send after the
// receiver has gone is dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "util/clock.h"

namespace tolvenmarch::meeting {

// One sentence for the translation worker. `lang` is "ja" or "vi" for a sentence to translate, empty
// for one that only serves as context for later sentences.
struct SentenceJob {
  std::string text;
  std::string lang;
  std::int64_t sentence_id = 0;
  // When the sentence was handed over: its translation time counts from here, waits included.
  std::optional<clock::Instant> queued_at;
  bool operator==(const SentenceJob&) const = default;
};

namespace detail {
struct SentenceChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<SentenceJob> jobs;
  bool senders_gone = false;
  bool receiver_gone = false;
};
// Shared by every copy of one sender; when the last copy goes, the channel closes for the receiver.
struct SenderLife {
  explicit SenderLife(std::shared_ptr<SentenceChannel> c) : channel(std::move(c)) {}
  ~SenderLife() {
    std::lock_guard lock(channel->mutex);
    channel->senders_gone = true;
    channel->changed.notify_all();
  }
  std::shared_ptr<SentenceChannel> channel;
};
}  // namespace detail

class JobSender {
 public:
  JobSender() = default;
  explicit JobSender(std::shared_ptr<detail::SenderLife> life) : life_(std::move(life)) {}

  // Queues the job; false when there is no receiver (or this sender is empty).
  bool send(SentenceJob job) const {
    if (!life_) return false;
    auto& channel = *life_->channel;
    std::lock_guard lock(channel.mutex);
    if (channel.receiver_gone) return false;
    channel.jobs.push_back(std::move(job));
    channel.changed.notify_all();
    return true;
  }

 private:
  std::shared_ptr<detail::SenderLife> life_;
};

class JobReceiver {
 public:
  explicit JobReceiver(std::shared_ptr<detail::SentenceChannel> channel) : channel_(std::move(channel)) {}
  JobReceiver(JobReceiver&&) = default;
  JobReceiver& operator=(JobReceiver&&) = default;
  ~JobReceiver() {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_gone = true;
    channel_->jobs.clear();
  }

  // The next job; none once every sender is gone and the queue is empty. Blocks.
  std::optional<SentenceJob> receive() {
    std::unique_lock lock(channel_->mutex);
    channel_->changed.wait(lock, [&] { return !channel_->jobs.empty() || channel_->senders_gone; });
    if (channel_->jobs.empty()) return std::nullopt;
    SentenceJob job = std::move(channel_->jobs.front());
    channel_->jobs.pop_front();
    return job;
  }

 private:
  std::shared_ptr<detail::SentenceChannel> channel_;
};

inline std::pair<JobSender, JobReceiver> sentence_queue() {
  auto channel = std::make_shared<detail::SentenceChannel>();
  return {JobSender(std::make_shared<detail::SenderLife>(channel)), JobReceiver(channel)};
}

}  // namespace tolvenmarch::meeting
