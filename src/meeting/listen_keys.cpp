#include "meeting/listen_keys.h"

#include "meeting/controls.h"
#include "meeting/key_check.h"
#include "meeting/listener.h"
#include "services/services.h"
#include "shell/app.h"
#include "util/log_targets.h"

namespace tolvenmarch::meeting {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kStartPath = "/v1/listen/start";
constexpr std::string_view kKeyPath = "/v1/listen/key";
constexpr std::string_view kBeatPath = "/v1/listen/beat";
constexpr std::string_view kProblemPath = "/v1/listen/problem";
constexpr std::string_view kEndPath = "/v1/listen/end";

void call(const Meetings& meetings, std::string_view path, Json body, std::function<void(cloud::CloudResult)> done) {
  meetings.setup().cloud(std::string(path), std::move(body), std::move(done));
}

// The line carries the key: it is never logged.
void give_key(Meetings& meetings, const std::string& key) {
  Listener::write_line(meetings, Json{{"key", key}, {"type", "key"}}, [](Result<void> sent) {
    if (!sent) log_targets::meeting()->warn("could not give the listener its key: {}", sent.error());
  });
}

// The telemetry kind of a problem worth counting; none for a missing sign-in or used-up minutes.
std::optional<std::pair<std::string, std::string>> telemetry_kind(const ListenKeyError& problem) {
  if (auto* u = std::get_if<ListenKeyError::Unavailable>(&problem.kind))
    return std::make_pair(std::string(u->offline ? "network" : "unavailable"), u->message);
  if (auto* f = std::get_if<ListenKeyError::Failed>(&problem.kind)) return std::make_pair(std::string("failed"), f->message);
  return std::nullopt;
}

void no_key(shell::App& app, const std::shared_ptr<Meetings>& meetings, const ListenKeyError& problem) {
  log_targets::meeting()->warn("no key to listen with: {}", problem.debug());
  auto counted = telemetry_kind(problem);
  if (counted) {
    services::ErrorRecord record;
    record.kind = counted->first;
    record.message = counted->second;
    record.provider = "cloud";
    services::telemetry(app.states()).record_error("meeting", record);
  }
  meetings->set_key_problem(app, problem);
  if (counted) {
    // A passing problem: the listener tries again later.
    Listener::send(*meetings, "noKey", [](Result<void> sent) {
      if (!sent) log_targets::meeting()->warn("could not tell the listener there is no key: {}", sent.error());
    });
    return;
  }
  stop_listening(*meetings);
}

// Whether `meeting_id`, the meeting whose listener asked for the key, is still the program's meeting.
bool asked_by_current(Meetings& meetings, std::optional<std::int64_t> meeting_id) {
  return meetings.with_inner([&](MeetingsInner& inner) { return inner.status.meeting_id == meeting_id; });
}

// An answer that came after another meeting took the asking one's place: it concerns neither the
// status nor the listener of the meeting now shown. A session handed out for it is ended at once.
void drop_late_answer(const Meetings& meetings, std::optional<std::int64_t> meeting_id, const cloud::CloudResult& answer) {
  log_targets::meeting()->warn("the listening key asked for by meeting {} came after it had ended: dropped",
                               meeting_id.value_or(0));
  if (!answer || !answer->is_object()) return;
  auto session = answer->find("session");
  if (session == answer->end() || !session->is_string()) return;
  call(meetings, kEndPath, Json{{"seconds", 0}, {"session", session->get<std::string>()}}, [](const cloud::CloudResult&) {});
}

// The answer of a key request of `meeting_id`'s listener: the key goes to the listener, its session
// becomes the meeting's.
void take_cloud_key(shell::App& app, const std::shared_ptr<Meetings>& meetings, std::optional<std::int64_t> meeting_id,
                    const cloud::CloudResult& answer) {
  if (!asked_by_current(*meetings, meeting_id)) return drop_late_answer(*meetings, meeting_id, answer);
  if (!answer) return no_key(app, meetings, ListenKeyError::from_cloud_error(answer.error()));
  const Json& body = *answer;
  auto key = body.is_object() ? body.find("key") : body.end();
  if (!body.is_object() || key == body.end() || !key->is_string() || key->get_ref<const std::string&>().empty())
    return no_key(app, meetings, {ListenKeyError::Failed{"Tolvenmarch gave no key"}});
  const std::string key_text = key->get<std::string>();
  auto session = body.find("session");
  if (session == body.end() || !session->is_string()) return give_key(*meetings, key_text);
  const std::string session_text = session->get<std::string>();
  struct Seen {
    bool current;
    bool running;
    bool new_session;
  };
  // The meeting is looked at again under the lock that stores the session: another may have begun.
  Seen seen = meetings->with_inner([&](MeetingsInner& inner) {
    Seen s{inner.status.meeting_id == meeting_id, inner.status.running, inner.session != session_text};
    if (s.current && s.running) inner.session = session_text;
    return s;
  });
  if (!seen.current) return drop_late_answer(*meetings, meeting_id, answer);
  if (!seen.running) {
    call(*meetings, kEndPath, Json{{"seconds", 0}, {"session", session_text}}, [](const cloud::CloudResult&) {});
    return no_key(app, meetings, {ListenKeyError::Failed{"the meeting has ended"}});
  }
  meetings->set_cloud_key(app);
  if (seen.new_session) listen_heartbeat(app, meetings, session_text, meeting_id);
  give_key(*meetings, key_text);
}

// The user's own key replaces the cloud account's: the cloud session ends with the seconds no beat
// has reported yet, and its heartbeat, finding the session gone, ends at its next wake-up.
void leave_cloud_session(shell::App& app, Meetings& meetings) {
  auto ended = meetings.with_inner([&](MeetingsInner& inner) -> std::optional<std::pair<std::string, std::uint64_t>> {
    if (!inner.session) return std::nullopt;
    const std::uint64_t seconds = inner.take_listened_seconds(now(app));
    return std::make_pair(*std::exchange(inner.session, std::nullopt), seconds);
  });
  if (ended) end_listen_session(meetings, std::move(ended->first), ended->second);
}

void start_session(shell::App& app, const std::shared_ptr<Meetings>& meetings, std::optional<std::int64_t> meeting_id) {
  call(*meetings, kStartPath, Json::object(), [&app, meetings, meeting_id](cloud::CloudResult answer) {
    take_cloud_key(app, meetings, meeting_id, answer);
  });
}

struct Heartbeat : std::enable_shared_from_this<Heartbeat> {
  Heartbeat(shell::App& a, std::shared_ptr<Meetings> m, std::string s, std::optional<std::int64_t> id)
      : app(a), meetings(std::move(m)), session(std::move(s)), meeting_id(id) {}

  shell::App& app;
  std::shared_ptr<Meetings> meetings;
  std::string session;
  std::optional<std::int64_t> meeting_id;

  void schedule() {
    app.clock().after(kHeartbeatPeriod, [self = shared_from_this()] { self->beat(); });
  }

  void beat() {
    // The session check and the take of the seconds under one hold of the lock.
    std::optional<std::uint64_t> seconds = meetings->with_inner([&](MeetingsInner& inner) -> std::optional<std::uint64_t> {
      if (inner.session != session || inner.status.meeting_id != meeting_id) return std::nullopt;
      return inner.take_listened_seconds(now(app));
    });
    if (!seconds) return;  // the session or the meeting has changed: this heartbeat ends
    if (*seconds == 0) return schedule();
    call(*meetings, kBeatPath, Json{{"seconds", *seconds}, {"session", session}},
         [self = shared_from_this(), seconds = *seconds](const cloud::CloudResult& answer) { self->answered(answer, seconds); });
  }

  // Whether this heartbeat's session is still the one the meeting listens with.
  bool current() {
    return meetings->with_inner(
        [&](MeetingsInner& inner) { return inner.session == session && inner.status.meeting_id == meeting_id; });
  }

  void answered(const cloud::CloudResult& answer, std::uint64_t seconds) {
    if (answer) return schedule();
    const cloud::CloudError& error = answer.error();
    // The session ended while the beat was under way (the meeting ended, another began, or the
    // user's own key took over): its answer no longer concerns the meeting, and its seconds are not
    // put on another session's account.
    if (!current()) {
      log_targets::meeting()->warn("could not tell Tolvenmarch the time listened ({} s) before the session ended: {}", seconds,
                     cloud::debug_form(error));
      return;
    }
    if (error.status == 429 && (error.kind == "monthly_limit" || error.kind == "daily_limit")) {
      const bool month = error.kind == "monthly_limit";
      log_targets::meeting()->info("the listening minutes on Tolvenmarch are used up (month: {})", month);
      meetings->set_minutes_used_up(app, month);
      stop_listening(*meetings);
      return;
    }
    log_targets::meeting()->warn("could not tell Tolvenmarch the time listened: {}", cloud::debug_form(error));
    meetings->with_inner([&](MeetingsInner& inner) { inner.listened += std::chrono::seconds(seconds); });
    schedule();
  }
};

}  // namespace

void provide_key(shell::App& app, const std::shared_ptr<Meetings>& meetings, std::optional<std::int64_t> meeting_id) {
  app.spawn_blocking([&app, meetings, meeting_id] {
    // A listener of an ended meeting gets nothing: the meeting shown now is another's.
    if (!asked_by_current(*meetings, meeting_id)) {
      log_targets::meeting()->warn("meeting {} has ended: its listener gets no key", meeting_id.value_or(0));
      return;
    }
    auto secrets = meetings->setup().secrets;
    std::optional<std::string> own = secrets ? secrets->read(kOwnKeySecret) : std::nullopt;
    if (own && !own->empty()) {
      leave_cloud_session(app, *meetings);
      meetings->set_own_key(app);
      return give_key(*meetings, *own);
    }
    // Only whether a token is stored: the cloud call reads it again.
    if (!secrets || !secrets->read(cloud::kTokenSecret)) return no_key(app, meetings, {ListenKeyError::Missing{}});
    auto session = meetings->with_inner([&](MeetingsInner& inner) {
      return inner.status.meeting_id == meeting_id ? inner.session : std::nullopt;
    });
    if (!session) return start_session(app, meetings, meeting_id);
    call(*meetings, kKeyPath, Json{{"session", *session}}, [&app, meetings, meeting_id](cloud::CloudResult answer) {
      // The service no longer knows the session: a new one.
      if (!answer && answer.error().status == 404 && asked_by_current(*meetings, meeting_id))
        return start_session(app, meetings, meeting_id);
      take_cloud_key(app, meetings, meeting_id, answer);
    });
  });
}

void listen_heartbeat(shell::App& app, const std::shared_ptr<Meetings>& meetings, std::string session,
                      std::optional<std::int64_t> meeting_id) {
  std::make_shared<Heartbeat>(app, meetings, std::move(session), meeting_id)->schedule();
}

void report_listen_problem(const std::shared_ptr<Meetings>& meetings, std::string session, std::uint16_t code,
                           std::string message) {
  call(*meetings, kProblemPath, Json{{"code", code}, {"message", message}, {"session", session}},
       [](const cloud::CloudResult& answer) {
         if (!answer) log_targets::meeting()->warn("could not tell Tolvenmarch that Soniox refused: {}", cloud::debug_form(answer.error()));
       });
}

void end_listen_session(const Meetings& meetings, std::string session, std::uint64_t seconds) {
  call(meetings, kEndPath, Json{{"seconds", seconds}, {"session", session}}, [](const cloud::CloudResult& answer) {
    if (!answer)
      log_targets::meeting()->warn("could not end the listening session on Tolvenmarch: {}", cloud::debug_form(answer.error()));
  });
}

}  // namespace tolvenmarch::meeting
