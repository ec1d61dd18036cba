// The telemetry state: the one `Saved` value of the process behind its lock, the recorders that add
// to the current local day, the error events, the onboarding steps, and the two halves of an upload
// (what to send, and what an accepted upload removes). Every change is saved to telemetry.json while
// the lock is still held; nothing here waits for the network.
//
// The local date and minute come from the clock's time and a local-time function (the process's
// time zone in the program; tests fix one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/services.h"
#include "telemetry/saved.h"
#include "util/clock.h"

namespace tolvenmarch::telemetry {

// Errors queued a day; the ones after it are not.
inline constexpr std::uint32_t kErrorsPerDay = 50;
// Characters of an error message that an error event keeps.
inline constexpr std::size_t kCodeLimit = 300;
// Events one upload carries from the queue together with the install event.
inline constexpr std::size_t kUploadEvents = 99;

// The day counter that `count_action` adds to.
enum class UsageAction { translation = 0, reply = 1, review = 2, reading = 3, copy = 4 };

// Where a reported failure happened.
enum class Stage { translate, onboarding_test, login, install_tool, update, meeting, other };
std::string_view stage_word(Stage stage);
// The stage of a word; "other" for a word that is none.
Stage stage_of(std::string_view word);

// A failure as a feature hands it over: unscrubbed, of any length.
using UsageError = services::ErrorRecord;

// The local calendar at one moment.
struct LocalTime {
  std::string date;         // "YYYY-MM-DD"
  std::uint16_t minute = 0;  // hour * 60 + minute
};
using LocalClock = std::function<LocalTime(std::int64_t ms_since_epoch)>;
// The process's time zone.
LocalTime process_local_time(std::int64_t ms_since_epoch);

// Closes the day when `today` is another date: queues its `active_day` event (when it had active
// minutes and unsent changes) and starts the empty day dated today. Saves nothing. Answers how many
// old events the queue bound dropped.
std::size_t roll_day(Saved& saved, const std::string& today, const std::string& at);

// What one upload carries, taken under the lock.
struct Upload {
  std::string install_id;
  nlohmann::json events = nlohmann::json::array();
  std::size_t taken = 0;                // events copied from the front of the queue
  std::optional<std::string> sent_day;  // the "day" of the current day's event in `events`
};

class Usage {
 public:
  struct Options {
    std::filesystem::path file;
    std::shared_ptr<clock::Clock> clock;
    LocalClock local_time = process_local_time;
    // Whether web traffic goes through a proxy, worked out for each error event.
    std::function<bool()> proxy_in_use = [] { return false; };
  };

  Usage(Options options, Saved saved);

  void count_action(UsageAction action);
  void mark_active();
  void record_latency(const std::string& provider, std::optional<std::uint64_t> first_token_ms, std::uint64_t total_ms);
  // Queues an error event; false when nothing was queued ("cancelled", or the day's 50 reached).
  bool record_error(Stage stage, const UsageError& error, std::optional<std::string> tool_version);
  // Queues "connect", "ready" or "done" once per file; anything else does nothing.
  void onboarding(std::string_view step, std::optional<std::string> choice);

  // Fixed at start, so it is read without the lock: a save in progress never holds it up.
  const std::string& install_id() const { return install_id_; }
  Saved snapshot() const;
  void save_now();

  // The upload's content, or none when there is nothing to send. Marks an upload in flight.
  std::optional<Upload> begin_upload();
  // An accepted upload: the install is announced, the events it took leave the front of the queue
  // (less those the queue bound dropped meanwhile), and the day's `unsent` clears when its event went.
  void upload_accepted(const Upload& upload);
  // An upload that was not accepted: nothing changes.
  void upload_failed();
  // The numbers are off: the queue and the day are emptied (and saved) unless they already are.
  void discard();

 private:
  std::string now_at() const;
  LocalTime now_local() const;
  void roll(const LocalTime& now);
  void push(nlohmann::json event);
  // Runs the day step of the recorders: `change` answers whether it changed the day.
  template <class Change>
  void update_day(Change change);

  Options options_;
  mutable std::mutex mutex_;
  Saved saved_;
  const std::string install_id_;  // saved_.install_id, which nothing changes after start
  std::string save_buffer_;  // the last save's text, whose memory the next save reuses
  bool in_flight_ = false;
  std::size_t dropped_in_flight_ = 0;
};

}  // namespace tolvenmarch::telemetry
