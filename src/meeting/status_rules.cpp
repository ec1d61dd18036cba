#include "meeting/status_rules.h"

namespace tolvenmarch::meeting {
namespace {

using Next = std::optional<MeetingStatus>;

struct Rules {
  MeetingStatus s;

  Next operator()(const Heard::Ready&) {
    s.ready = true;
    s.waiting = false;
    s.reconnecting = false;
    s.cloud_problem.reset();
    return s;
  }
  Next operator()(const Heard::NeedKey&) {
    s.ready = false;
    s.waiting = false;
    return s;
  }
  Next operator()(const Heard::Waiting&) {
    s.ready = false;
    s.waiting = true;
    return s;
  }
  // Without a code the connection is being made again; with one the speech service refused the key:
  // a cloud key's refusal is the cloud's problem, the user's own key's refusal is shown as an error.
  Next operator()(const Heard::Retrying& m) {
    if (!m.code) {
      s.reconnecting = true;
    } else if (s.cloud) {
      s.cloud_problem = "unavailable";
    } else {
      s.error = m.message;
      s.error_code = m.code;
    }
    return s;
  }
  Next operator()(const Heard::Source& m) {
    s.app = m.app;
    s.mode = m.mode;
    s.device = m.device;
    s.silent = false;
    return s;
  }
  // Speech ends a silence; otherwise a partial sentence leaves the status alone.
  Next operator()(const Heard::Partial&) {
    if (!s.silent) return std::nullopt;
    s.silent = false;
    return s;
  }
  Next operator()(const Heard::Silent&) {
    s.silent = true;
    return s;
  }
  Next operator()(const Heard::Muted& m) {
    s.muted = m.muted;
    return s;
  }
  Next operator()(const Heard::Paused&) {
    s.paused = true;
    return s;
  }
  Next operator()(const Heard::Resumed&) {
    s.paused = false;
    return s;
  }
  Next operator()(const Heard::Error& m) {
    s.error = m.message;
    s.error_code = m.code;
    return s;
  }
  // Sentences and translations are events of their own; the end of the output closes the meeting.
  Next operator()(const Heard::Final&) { return std::nullopt; }
  Next operator()(const Heard::Translation&) { return std::nullopt; }
  Next operator()(const Heard::Stopped&) { return std::nullopt; }
};

}  // namespace

std::optional<MeetingStatus> apply(MeetingStatus status, const Heard& heard) {
  return std::visit(Rules{std::move(status)}, heard.message);
}

}  // namespace tolvenmarch::meeting
