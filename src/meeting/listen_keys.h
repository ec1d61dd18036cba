// Keys for the listener's connections to the speech service: the user's own Soniox key, else a
// short-lived key of a cloud listening session. While a session is in use a heartbeat tells the
// cloud service every 30 seconds how many seconds were listened, and stops the meeting when the
// account's listening minutes are used up. A refusal of a cloud key by the speech service is passed
// on to the cloud service, and the meeting's end closes its session there.
//
// Every cloud call goes through the meeting's CloudCall (MeetingsSetup::cloud). The Meetings lock is
// held only for short reads and writes, never across a cloud call, a wait or a write to the listener.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "meeting/meeting_state.h"

namespace tolvenmarch::meeting {

// The pause between two heartbeats, counted from the end of the previous one.
inline constexpr std::chrono::seconds kHeartbeatPeriod{30};

// Answers one `needKey` line of the listener of `meeting_id`: the own key, else a cloud key (from the
// stored session, or from a new one when there is none or the service no longer knows it), else the
// reason there is none in the status, with `noKey` for a passing problem or a stop when the user has
// to act. An answer that comes once another meeting has taken the asking one's place touches neither
// that meeting's status nor its listener; a session handed out for it is ended at once with 0 s.
void provide_key(shell::App& app, const std::shared_ptr<Meetings>& meetings, std::optional<std::int64_t> meeting_id);

// Reports the listened seconds of `session` every kHeartbeatPeriod, until the session or the meeting
// is no longer the current one, or the minutes are used up.
void listen_heartbeat(shell::App& app, const std::shared_ptr<Meetings>& meetings, std::string session,
                      std::optional<std::int64_t> meeting_id);

// Tells the cloud service that the speech service refused the session's key; a failure is logged.
void report_listen_problem(const std::shared_ptr<Meetings>& meetings, std::string session, std::uint16_t code,
                           std::string message);

// Closes the session with its last unreported seconds; a failure is logged, nothing is retried.
void end_listen_session(const Meetings& meetings, std::string session, std::uint64_t seconds);

}  // namespace tolvenmarch::meeting
