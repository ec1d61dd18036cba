/*
 * Keeps the day's counters, the event queue and the upload bookkeeping in one Saved value, changed
 * under one mutex. The day and error recorders first roll the day over when the local date
 * differs, then add to the day or push an event, and save before unlocking. begin_upload copies
 * events out without removing them; its caller then ends the upload with upload_accepted, which
 * trims the queue, or upload_failed, which leaves it. Queue entries dropped in between are counted
 * so that the trim can allow for them.
 */
#include "telemetry/usage.h"

#include <algorithm>
#include <array>
#include <ctime>

#include <fmt/format.h>

#include "telemetry/day_event.h"
#include "util/scrub.h"

namespace tolvenmarch::telemetry {
namespace {

// Paired with kStages by index: a new stage needs its word here and its value there at the same
// position, and both array sizes raised.
constexpr std::array<std::string_view, 7> kStageWords = {"translate", "onboarding_test", "login", "install_tool",
                                                          "update", "meeting", "other"};
constexpr std::array<Stage, 7> kStages = {Stage::translate, Stage::onboarding_test, Stage::login, Stage::install_tool,
                                          Stage::update, Stage::meeting, Stage::other};

std::uint32_t& counter(Day& day, UsageAction action) {
  switch (action) {
    case UsageAction::translation: return day.translations;
    case UsageAction::reply: return day.replies;
    case UsageAction::review: return day.reviews;
    case UsageAction::reading: return day.readings;
    // Leaves the switch for the return below, which gives the function a result on each path.
    case UsageAction::copy: break;
  }
  return day.copies;
}

// An empty optional becomes JSON null, so the event keeps the key instead of leaving it out.
template <class T>
nlohmann::json maybe(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

bool is_step(std::string_view step) { return step == "connect" || step == "ready" || step == "done"; }

}  // namespace

std::string_view stage_word(Stage stage) {
  for (std::size_t i = 0; i < kStages.size(); ++i)
    if (kStages[i] == stage) return kStageWords[i];
  return "other";
}

Stage stage_of(std::string_view word) {
  for (std::size_t i = 0; i < kStageWords.size(); ++i)
    if (kStageWords[i] == word) return kStages[i];
  return Stage::other;
}

LocalTime process_local_time(std::int64_t ms) {
  // Rounds down for times before 1970 too: -1 ms gives (-1 - 999) / 1000 = -1 second, where plain
  // division would give 0.
  std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm_year counts from 1900 and tm_mon from 0. The minute runs from 0 to 1439 (23:59), which fits
  // 16 bits.
  return {fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
          static_cast<std::uint16_t>(local.tm_hour * 60 + local.tm_min)};
}

std::size_t roll_day(Saved& saved, const std::string& today, const std::string& at) {
  if (saved.day.date == today) return 0;
  std::size_t dropped = 0;
  // Runs before the reset below, which wipes the counters, the error count and the unsent flag. A
  // day whose latest state was already accepted is not queued again.
  if (!saved.day.minutes.empty() && saved.day.unsent) dropped = push_event(saved, day_event(saved.day, at));
  saved.day = Day{};
  saved.day.date = today;
  return dropped;
}

// The members are initialised in declaration order, so install_id_ copies from saved_ after the
// move has filled it. Declaring install_id_ first would read an unbuilt saved_.
Usage::Usage(Options options, Saved saved)
    : options_(std::move(options)), saved_(std::move(saved)), install_id_(saved_.install_id) {}

std::string Usage::now_at() const { return rfc3339(options_.clock->system_ms()); }

LocalTime Usage::now_local() const { return options_.local_time(options_.clock->system_ms()); }

void Usage::push(nlohmann::json event) {
  std::size_t dropped = push_event(saved_, std::move(event));
  // Drops matter only while an upload is out: they shorten the stretch of the queue that
  // upload_accepted still has to remove.
  if (in_flight_) dropped_in_flight_ += dropped;
}

void Usage::roll(const LocalTime& now) {
  if (saved_.day.date == now.date) return;
  std::size_t dropped = roll_day(saved_, now.date, now_at());
  if (in_flight_) dropped_in_flight_ += dropped;
}

template <class Change>
void Usage::update_day(Change change) {
  LocalTime now = now_local();
  std::lock_guard lock(mutex_);
  roll(now);
  bool changed = change(saved_.day);
  // The insert stands left of the || so that it runs even when `changed` is already true; the
  // other way round, counting an action would not mark its minute. After a roll the minutes are
  // empty, so the insert succeeds and the new day is saved.
  changed = saved_.day.minutes.insert(now.minute).second || changed;
  if (!changed) return;
  saved_.day.unsent = true;
  save(options_.file, saved_, save_buffer_);
}

void Usage::count_action(UsageAction action) {
  update_day([action](Day& day) {
    ++counter(day, action);  // wraps after 4294967295, and still counts as a change
    return true;
  });
}

void Usage::mark_active() {
  // Reports no change of its own, so a second call within the same minute writes nothing.
  update_day([](Day&) { return false; });
}

void Usage::record_latency(const std::string& provider, std::optional<std::uint64_t> first_token_ms, std::uint64_t total_ms) {
  update_day([&](Day& day) {
    Samples& samples = day.latency[provider];
    ++samples.answers;
    // Answers are counted past the limit, but samples stop there. A first-token time is stored
    // only along with its total, so that list can be the shorter one.
    if (samples.total_ms.size() < kSampleLimit) {
      samples.total_ms.push_back(total_ms);
      if (first_token_ms) samples.first_token_ms.push_back(*first_token_ms);
    }
    return true;
  });
}

bool Usage::record_error(Stage stage, const UsageError& error, std::optional<std::string> tool_version) {
  if (error.kind == "cancelled") return false;
  // Scrubbed before the lock, and only as far as the code keeps: the other recorders wait on the lock.
  std::string code = scrub::clip(scrub::scrub_start(error.message, kCodeLimit), kCodeLimit);
  LocalTime now = now_local();
  std::lock_guard lock(mutex_);
  roll(now);
  // Checked after the roll, so a new day begins with a count of 0. This return cannot skip saving
  // a rolled day, since a fresh day is below the limit.
  if (saved_.day.errors >= kErrorsPerDay) return false;
  ++saved_.day.errors;
  // Values that were not supplied go out as null. The tool version is also null when the error
  // names no provider.
  push({{"type", "error"},
        {"at", now_at()},
        {"stage", stage_word(stage)},
        {"provider", maybe(error.provider)},
        {"model", maybe(error.model)},
        {"kind", error.kind},
        {"code", std::move(code)},
        {"toolVersion", error.provider ? maybe(tool_version) : nlohmann::json()},
        {"waitedMs", maybe(error.waited_ms)},
        {"warm", maybe(error.warm)},
        {"proxy", options_.proxy_in_use()}});
  save(options_.file, saved_, save_buffer_);
  return true;
}

void Usage::onboarding(std::string_view step, std::optional<std::string> choice) {
  if (!is_step(step)) return;
  std::lock_guard lock(mutex_);
  // emplace answers false for a step already recorded. Testing and adding under one lock keeps two
  // threads from queuing the same step twice.
  if (!saved_.steps.emplace(step).second) return;
  push({{"type", "onboarding"}, {"at", now_at()}, {"step", step}, {"choice", maybe(choice)}});
  save(options_.file, saved_, save_buffer_);
}

Saved Usage::snapshot() const {
  std::lock_guard lock(mutex_);
  return saved_;
}

void Usage::save_now() {
  std::lock_guard lock(mutex_);
  save(options_.file, saved_, save_buffer_);
}

std::optional<Upload> Usage::begin_upload() {
  LocalTime now = now_local();
  std::lock_guard lock(mutex_);
  roll(now);
  Upload upload;
  upload.install_id = saved_.install_id;
  if (!saved_.install_sent) upload.events.push_back({{"type", "install"}, {"at", now_at()}});
  // The install event uses one of the 99 places: with it pending, at most 98 queued events are
  // taken. The day's event below comes on top, so an upload holds 100 at most.
  upload.taken = std::min(saved_.queue.size(), kUploadEvents - upload.events.size());
  for (std::size_t i = 0; i < upload.taken; ++i) upload.events.push_back(saved_.queue[i]);
  if (saved_.day.unsent && !saved_.day.minutes.empty()) {
    upload.events.push_back(day_event(saved_.day, now_at()));
    upload.sent_day = saved_.day.date;
  }
  if (upload.events.empty()) return std::nullopt;
  // Set only once there is something to send, so a caller that gets no upload has nothing to
  // finish.
  in_flight_ = true;
  dropped_in_flight_ = 0;
  return upload;
}

void Usage::upload_accepted(const Upload& upload) {
  std::lock_guard lock(mutex_);
  saved_.install_sent = true;
  // Events the queue bound dropped while the upload was out were at the front already: the events it
  // took that are still waiting are that many fewer.
  std::size_t still_waiting = upload.taken - std::min(upload.taken, dropped_in_flight_);
  // discard() may have emptied the queue during the upload; the bound keeps the erase within it.
  // With 10 taken and 3 dropped meanwhile, 7 are removed if that many remain.
  std::size_t remove = std::min(still_waiting, saved_.queue.size());
  saved_.queue.erase(saved_.queue.begin(), saved_.queue.begin() + static_cast<std::ptrdiff_t>(remove));
  // If the day rolled over during the upload, the flag now belongs to another date and stays as it
  // is.
  if (upload.sent_day && *upload.sent_day == saved_.day.date) saved_.day.unsent = false;
  in_flight_ = false;
  dropped_in_flight_ = 0;
  save(options_.file, saved_, save_buffer_);
}

void Usage::upload_failed() {
  std::lock_guard lock(mutex_);
  in_flight_ = false;
  dropped_in_flight_ = 0;
}

void Usage::discard() {
  std::lock_guard lock(mutex_);
  // The install id, the install_sent mark and the onboarding steps survive. The emptied day has no
  // date, so the next recorder rolls it to today without queuing an event.
  if (saved_.queue.empty() && saved_.day == Day{}) return;
  saved_.queue.clear();
  saved_.day = Day{};
  save(options_.file, saved_, save_buffer_);
}

}  // namespace tolvenmarch::telemetry
