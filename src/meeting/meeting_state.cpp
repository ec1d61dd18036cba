/*
 * Keeps the record of the current meeting and turns it into what the pages and the log read. The
 * setters go through `change_status`, which changes the record under the lock, lets `update_clock`
 * start or stop the listening clock, and emits a copy of the status after the lock is released.
 * `finish` closes a meeting in one such change and hands back the session and the listened
 * seconds. `install` and the plain reads take the same lock but emit nothing. JSON for the status
 * and the events comes from the two `write_json` functions.
 */
#include "meeting/meeting_state.h"

#include <fmt/format.h>

#include "meeting/listener.h"
#include "shell/app.h"
#include "shell/json.h"

namespace tolvenmarch::meeting {
namespace {

// `take_listened_seconds` divides a raw tick count by this, so it relies on `clock::Duration`
// counting nanoseconds.
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

// Adds a stretch to the listened time, carrying whole seconds out of the nanoseconds.
clock::Duration add_stretch(clock::Duration listened, clock::Instant from, clock::Instant to) {
  // A `to` that is not later than `from` adds nothing, so the listened time cannot shrink. With 2
  // s listened, a stretch from 5 s to 8 s gives 5 s.
  return to > from ? listened + (to - from) : listened;
}

// A JSON text quoted the way Rust's debug form quotes it.
std::string quoted(const std::string& text) { return json::to_text(text); }

// Joins several lambdas into one visitor by bringing their call operators into one overload set.
// The visitors here have no catch-all, so a new variant alternative fails to compile until it is
// handled.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

// A member added to `MeetingStatus` reaches the pages only once it has a field here; the compiler
// does not point out one that is left out.
void write_json(json::Writer& w, const MeetingStatus& s) {
  w.begin_object();
  w.field("running", s.running);
  w.field("meetingId", s.meeting_id);
  w.field("ready", s.ready);
  w.field("waiting", s.waiting);
  w.field("reconnecting", s.reconnecting);
  w.field("paused", s.paused);
  w.field("app", s.app);
  w.field("mode", s.mode);
  w.field("device", s.device);
  w.field("silent", s.silent);
  w.field("muted", s.muted);
  w.field("error", s.error);
  w.field("errorCode", s.error_code);
  w.field("needsKey", s.needs_key);
  w.field("cloud", s.cloud);
  w.field("minutesUsedUp", s.minutes_used_up);
  w.field("monthUsedUp", s.month_used_up);
  w.field("cloudProblem", s.cloud_problem);
  w.end_object();
}

std::string MeetingStatus::serialize() const { return json::to_text(*this); }

// Parses the serialized text instead of building the object a second time, so the two forms cannot
// drift apart. The ordered type keeps the fields in the order written.
nlohmann::ordered_json MeetingStatus::to_value() const { return nlohmann::ordered_json::parse(serialize()); }

void write_json(json::Writer& w, const MeetingEvent& event) {
  w.begin_object();
  std::visit(Overloaded{
                 [&](const StateEvent& e) {
                   w.field("type", "state");
                   w.field("state", e.state);
                 },
                 [&](const PartialEvent& e) {
                   w.field("type", "partial");
                   w.field("text", e.text);
                 },
                 [&](const SentenceEvent& e) {
                   w.field("type", "sentence");
                   w.field("id", e.id);
                   w.field("lang", e.lang);
                   w.field("text", e.text);
                   w.field("startMs", e.start_ms);
                   w.field("endMs", e.end_ms);
                   w.field("translate", e.translate);
                 },
                 [&](const TranslationDeltaEvent& e) {
                   w.field("type", "translationDelta");
                   w.field("id", e.id);
                   w.field("text", e.text);
                 },
                 [&](const TranslationEvent& e) {
                   w.field("type", "translation");
                   w.field("id", e.id);
                   w.field("text", e.text);
                   w.field("provider", e.provider);
                 },
                 [&](const TranslationErrorEvent& e) {
                   w.field("type", "translationError");
                   w.field("id", e.id);
                   w.field("message", e.message);
                 },
             },
             event);
  w.end_object();
}

std::string serialize(const MeetingEvent& event) { return json::to_text(event); }

ListenKeyError ListenKeyError::from_cloud_error(const cloud::CloudError& error) {
  if (error.status == 0 || error.status == 503) return {Unavailable{error.status == 0, error.message}};
  if (error.status == 401) return {Missing{}};
  // `kind` may be absent, and an absent kind equals neither word: a 429 without one, or with
  // another word, falls through to `Failed`.
  if (error.status == 429 && error.kind == "monthly_limit") return {UsedUp{true}};
  if (error.status == 429 && error.kind == "daily_limit") return {UsedUp{false}};
  return {Failed{error.message}};
}

CloudCall not_signed_in_cloud() {
  return [](std::string, nlohmann::json, std::function<void(cloud::CloudResult)> done) {
    // 401 is the status that `from_cloud_error` turns into `Missing`, so asking for a listening
    // key this way ends as a missing key, not as a cloud problem.
    done(tl::unexpected(cloud::CloudError{401, std::nullopt, std::string(cloud::kNotSignedIn)}));
  };
}

std::string ListenKeyError::debug() const {
  return std::visit(Overloaded{
                        [](const Missing&) { return std::string("Missing"); },
                        [](const UsedUp& u) { return fmt::format("UsedUp({})", u.month); },
                        [](const Unavailable& u) {
                          // Doubled braces are fmt's escape for a single one in the output.
                          return fmt::format("Unavailable {{ offline: {}, message: {} }}", u.offline,
                                             quoted(u.message));
                        },
                        [](const Failed& f) { return fmt::format("Failed({})", quoted(f.message)); },
                    },
                    kind);
}

// Acts only when the active state flips, so repeated calls without a flip change nothing. Ready at
// 10 s, paused at 25 s and resumed at 40 s: the pause adds 15 s, and the next stretch counts from
// 40 s.
void MeetingsInner::update_clock(clock::Instant now) {
  const bool active = status.running && status.ready && !status.paused;
  if (active && !active_since) {
    active_since = now;
  } else if (!active && active_since) {
    listened = add_stretch(listened, *active_since, now);
    // Without the reset, the next inactive update would add the same stretch again.
    active_since.reset();
  }
}

// With 61.4 s listened it returns 61 and keeps 0.4 s; after 59.7 s more the total is 60.1 s, so it
// returns 60 and keeps 0.1 s. Frequent takes therefore lose no time to rounding.
std::uint64_t MeetingsInner::take_listened_seconds(clock::Instant now) {
  clock::Duration total = listened;
  if (active_since) {
    total = add_stretch(total, *active_since, now);
    // The open stretch has just been counted, so it restarts here and the clock keeps running.
    active_since = now;
  }
  const auto nanos = static_cast<std::uint64_t>(total.count());
  listened = clock::Duration(static_cast<std::int64_t>(nanos % kNanosPerSecond));
  return nanos / kNanosPerSecond;
}

Meetings::Meetings(MeetingsSetup setup) : setup_(std::move(setup)) {}

bool Meetings::is_running() {
  std::lock_guard lock(mutex_);
  return inner_.status.running;
}

MeetingStatus Meetings::status() {
  std::lock_guard lock(mutex_);
  return inner_.status;
}

std::pair<std::optional<std::string>, std::uint64_t> Meetings::finish(shell::App& app,
                                                                     std::optional<std::string> ended_alone) {
  std::optional<std::string> session;
  std::uint64_t seconds = 0;
  // All of this happens in one hold of the lock, so a toggle press sees the meeting either still
  // open or wholly closed.
  change_status(app, [&](MeetingsInner& inner) {
    // Must be read before `listener` is reset below. The ending counts as the listener's own only
    // if no `stop` was asked for, and an error already in the status is kept.
    const bool stopped = inner.listener && inner.listener->stop_asked();
    if (ended_alone && !stopped && !inner.status.error) inner.status.error = std::move(ended_alone);
    // The waiting press is turned into a counted start in the same step that clears `running`,
    // leaving no gap in which the meeting has ended and the next start is not yet counted.
    if (std::exchange(start_once_stopped_, false)) {
      ++starts_under_way_;
      start_after_finish_ = true;
    }
    inner.status.running = false;
    inner.status.ready = false;
    inner.listener.reset();
    // `update_clock` runs only after this change, so a stretch may still be open here; the take
    // includes it up to now.
    seconds = inner.take_listened_seconds(now(app));
    // The exchange empties the field, so a second `finish` gets no session; a plain move would
    // leave the optional engaged.
    session = std::exchange(inner.session, std::nullopt);
  });
  return {std::move(session), seconds};
}

bool Meetings::take_start_after_finish() {
  std::lock_guard lock(mutex_);
  // Reading clears the flag, so one press leads to one start.
  return std::exchange(start_after_finish_, false);
}

void Meetings::fail_start(shell::App& app, const std::string& message) {
  change_status(app, [&](MeetingsInner& inner) {
    // Replaces the whole status, so nothing of an earlier meeting stays beside the failure.
    inner.status = MeetingStatus{};
    // Compares the exact text: a start failure worded differently shows up as `error` and does not
    // ask for a key.
    if (message == "no Soniox key") inner.status.needs_key = true;
    else inner.status.error = message;
  });
}

void Meetings::set_minutes_used_up(shell::App& app, bool month) {
  change_status(app, [&](MeetingsInner& inner) {
    inner.status.minutes_used_up = true;
    inner.status.month_used_up = month;
  });
}

void Meetings::set_own_key(shell::App& app) {
  change_status(app, [](MeetingsInner& inner) { inner.status.cloud = false; });
}

void Meetings::set_cloud_key(shell::App& app) {
  change_status(app, [](MeetingsInner& inner) { inner.status.cloud = true; });
}

// Only sets fields and clears none, so what was noted before stays. The messages inside
// `Unavailable` and `Failed` do not reach the status.
void Meetings::set_key_problem(shell::App& app, const ListenKeyError& problem) {
  change_status(app, [&](MeetingsInner& inner) {
    std::visit(Overloaded{
                   [&](const ListenKeyError::Missing&) { inner.status.needs_key = true; },
                   [&](const ListenKeyError::UsedUp& u) {
                     inner.status.minutes_used_up = true;
                     inner.status.month_used_up = u.month;
                   },
                   [&](const ListenKeyError::Unavailable& u) {
                     inner.status.cloud_problem = u.offline ? "offline" : "unavailable";
                   },
                   [&](const ListenKeyError::Failed&) { inner.status.cloud_problem = "unavailable"; },
               },
               problem.kind);
  });
}

// Replaces the session, the clock and the listener along with the status. It neither emits nor
// updates the clock: a record installed as already active starts its stretch at the next
// `change_status`.
MeetingStatus Meetings::install(MeetingsInner fresh) {
  std::lock_guard lock(mutex_);
  inner_ = std::move(fresh);
  return inner_.status;
}

void emit_state(shell::App& app, const MeetingStatus& status) { emit_event(app, StateEvent{status}); }

void emit_event(shell::App& app, const MeetingEvent& event) {
  (void)app.events().emit("meeting", shell::WireJson::from_text(serialize(event)));
}

// Listened time comes from differences between these monotonic instants, so changing the system's
// date does not alter it.
clock::Instant now(shell::App& app) { return app.clock().monotonic(); }

}  // namespace tolvenmarch::meeting
