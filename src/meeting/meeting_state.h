// The meeting state: at most one meeting runs at a time, and everything the program knows about it
// lives in the managed `Meetings`: the status the pages see (`MeetingStatus`), the cloud listening
// session, the active-listening clock, the sentences waiting for the speech service's translation
// and the running listener's command writer.
//
// Every status change follows one pattern: take the lock, change, update the clock, copy the
// status, release the lock, emit the "state" form of the `meeting` event. The lock is never held
// across an emit, a History call, a network call or a wait.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "cloud/cloud_request.h"
#include "meeting/pending_translations.h"
#include "util/clock.h"
#include "util/env.h"
#include "util/job.h"
#include "util/json_writer.h"
#include "util/result.h"

namespace tolvenmarch::platform {
class Secrets;
}

namespace tolvenmarch::shell {
class App;
}

namespace tolvenmarch::meeting {

class Listener;

// The snapshot of a meeting, copied out under the lock whenever it is shown.
struct MeetingStatus {
  bool running = false;
  std::optional<std::int64_t> meeting_id;
  bool ready = false;
  bool waiting = false;
  bool reconnecting = false;
  bool paused = false;
  std::optional<std::string> app;
  std::optional<std::string> mode;
  std::optional<std::string> device;
  bool silent = false;
  bool muted = false;
  std::optional<std::string> error;
  std::optional<std::uint16_t> error_code;
  bool needs_key = false;
  bool cloud = false;
  bool minutes_used_up = false;
  bool month_used_up = false;
  std::optional<std::string> cloud_problem;  // "offline" or "unavailable"

  bool operator==(const MeetingStatus&) const = default;

  // The 18 members in their JSON order; `null` for absent values.
  std::string serialize() const;
  // The same members as a JSON value.
  nlohmann::ordered_json to_value() const;
};

// Writes the status object; the one writer behind serialize, to_value and the "state" event.
void write_json(json::Writer& w, const MeetingStatus& status);

// The payload of the event `meeting`, told apart by `type`.
struct StateEvent {
  MeetingStatus state;
};
struct PartialEvent {
  std::string text;
};
struct SentenceEvent {
  std::int64_t id = 0;
  std::optional<std::string> lang;
  std::string text;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool translate = false;
};
struct TranslationDeltaEvent {
  std::int64_t id = 0;
  std::string text;  // the translation so far
};
struct TranslationEvent {
  std::int64_t id = 0;
  std::string text;
  std::string provider;
};
struct TranslationErrorEvent {
  std::int64_t id = 0;
  std::string message;
};
using MeetingEvent = std::variant<StateEvent, PartialEvent, SentenceEvent, TranslationDeltaEvent, TranslationEvent,
                                  TranslationErrorEvent>;

// `{"type":` and the type word, then the members in their order.
void write_json(json::Writer& w, const MeetingEvent& event);
std::string serialize(const MeetingEvent& event);

// Why no listening key could be had from the cloud account.
struct ListenKeyError {
  struct Missing {
    bool operator==(const Missing&) const = default;
  };
  struct UsedUp {
    bool month = false;
    bool operator==(const UsedUp&) const = default;
  };
  struct Unavailable {
    bool offline = false;
    std::string message;
    bool operator==(const Unavailable&) const = default;
  };
  struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
  };
  std::variant<Missing, UsedUp, Unavailable, Failed> kind;

  bool operator==(const ListenKeyError&) const = default;

  // From a failed cloud call: 0 and 503 are `Unavailable` (offline for 0), 401 `Missing`, 429 with
  // "monthly_limit" or "daily_limit" `UsedUp`, anything else `Failed` with the error's message.
  static ListenKeyError from_cloud_error(const cloud::CloudError& error);
  // `Missing`, `UsedUp(true)`, `Unavailable { offline: true, message: "…" }`, `Failed("…")`.
  std::string debug() const;
};

// The guarded record of `Meetings`. (The neighbouring parts of the program call `session` the
// listen session and `listened` the active time.)
struct MeetingsInner {
  MeetingStatus status;
  std::optional<std::string> session;
  std::optional<clock::Instant> active_since;
  clock::Duration listened{0};  // active time not yet taken
  std::shared_ptr<Listener> listener;

  // Under the lock, after every change of `status`: the clock runs while the meeting is running,
  // ready and not paused.
  void update_clock(clock::Instant now);
  // Under the lock: the whole seconds of active time, the fraction carried to the next take.
  std::uint64_t take_listened_seconds(clock::Instant now);
};

// One call to the cloud service: a POST of a JSON object body to a path such as "/v1/listen/key";
// `done` gets the service's JSON answer or the CloudError, once, off the caller's thread.
using CloudCall =
    std::function<void(std::string path, nlohmann::json body, std::function<void(cloud::CloudResult)> done)>;

// The cloud call of a program that cannot reach the cloud account: every call fails as for a user
// who never signed in, without any traffic.
CloudCall not_signed_in_cloud();

// What the meeting start needs besides the application handle.
struct MeetingsSetup {
  std::optional<job::Job> job;                  // the listener processes' job; none runs without one
  std::shared_ptr<platform::Secrets> secrets;   // the own Soniox key and the cloud token
  std::optional<std::filesystem::path> resource_folder;  // where `listener/` sits; none when unknown
  env::Env env = env::process();                // TOLVENMARCH_LISTENER_WAV, TOLVENMARCH_TEST_API_SONIOX
  CloudCall cloud = not_signed_in_cloud();      // the listening keys, beats, problems and ends
};

// The answer of a command line written to the listener: nothing, or the writer's error text.
using WriteDone = std::function<void(Result<void>)>;

class Meetings : public std::enable_shared_from_this<Meetings> {
 public:
  explicit Meetings(MeetingsSetup setup = {});
  Meetings(const Meetings&) = delete;
  Meetings& operator=(const Meetings&) = delete;

  const MeetingsSetup& setup() const { return setup_; }

  bool is_running();
  MeetingStatus status();

  // Runs `change` on the record under the lock, then the clock update, copies the status, releases
  // the lock and emits the "state" event. Returns the copy.
  template <class Change>
  MeetingStatus change_status(shell::App& app, Change&& change);

  // Reads or writes the record under the lock, without a status change.
  template <class Fn>
  auto with_inner(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return fn(inner_);
  }

  // The listener's output has ended: not running, not ready, no writer; the session taken and the
  // listened whole seconds. `ended_alone`: the status's error when the listener ended without being
  // told to stop and without an error of its own.
  std::pair<std::optional<std::string>, std::uint64_t> finish(shell::App& app,
                                                              std::optional<std::string> ended_alone = std::nullopt);
  // Whether a toggle press came while the meeting stopped (then the press's start is counted as under
  // way, and the caller runs start_counted); asked once, after finish.
  bool take_start_after_finish();
  // A failed start: a fresh status with the message as `error`, or `needsKey` for "no Soniox key".
  void fail_start(shell::App& app, const std::string& message);
  void set_minutes_used_up(shell::App& app, bool month);
  void set_own_key(shell::App& app);
  void set_cloud_key(shell::App& app);
  void set_key_problem(shell::App& app, const ListenKeyError& problem);

  // Starts a meeting (see start.cpp): the running meeting's status when one runs, the fresh status,
  // or the failure's text. `target`: the application to listen to; none or empty lets the listener
  // choose. Blocks briefly (the process start and the history write).
  Result<MeetingStatus> start(shell::App& app, const std::optional<std::string>& target);

  // What a press of the meeting toggle does. A press while a start is under way is not lost: the
  // meeting it starts is stopped (and its window hidden) as soon as it runs. Nor is a press while the
  // meeting is being stopped: the next meeting starts once the stopped one has closed.
  enum class Press { stop, start, stop_once_started, start_once_stopped };
  // Decides under the lock; `start` counts the press's start as under way already, and the caller
  // then runs start_counted.
  Press press_toggle();
  // A start already counted as under way by press_toggle.
  Result<MeetingStatus> start_counted(shell::App& app, const std::optional<std::string>& target);

  // `stop`, `pause` and `resume` to the listener; `done` gets "not listening" or "the listener is
  // gone: {}" on failure. The status changes when the listener reports back.
  void stop(WriteDone done);
  void pause(WriteDone done);
  void resume(WriteDone done);

  // Puts a fresh record in place (a successful start) and returns its status.
  MeetingStatus install(MeetingsInner fresh);

  // Keeps a second start from starting a second listener while the first is under way.
  std::mutex& start_mutex() { return start_mutex_; }

  // The sentences of every meeting that wait for the speech service's translation; a new meeting
  // does not replace them.
  PendingTranslations& pending() { return pending_; }

 private:
  MeetingsSetup setup_;
  std::mutex start_mutex_;
  Result<MeetingStatus> start_listener(shell::App& app, const std::optional<std::string>& target);

  std::mutex mutex_;
  MeetingsInner inner_;
  std::size_t starts_under_way_ = 0;  // guarded by mutex_
  bool stop_once_started_ = false;    // guarded by mutex_: a toggle press came during a start
  bool start_once_stopped_ = false;   // guarded by mutex_: a toggle press came during a stop
  bool start_after_finish_ = false;   // guarded by mutex_: that press's start is due
  PendingTranslations pending_;
};

// Emits `meeting` with the "state" form of the status. A failed emit is dropped.
void emit_state(shell::App& app, const MeetingStatus& status);
// Emits one `meeting` event. A failed emit is dropped.
void emit_event(shell::App& app, const MeetingEvent& event);

clock::Instant now(shell::App& app);

template <class Change>
MeetingStatus Meetings::change_status(shell::App& app, Change&& change) {
  MeetingStatus copy;
  {
    std::lock_guard lock(mutex_);
    change(inner_);
    inner_.update_clock(now(app));
    copy = inner_.status;
  }
  emit_state(app, copy);
  return copy;
}

}  // namespace tolvenmarch::meeting
