// One line of the listener's standard output as the desktop program reads it: a JSON object told
// apart by its `type` member (exact, case-sensitive words). Members a variant does not read are
// ignored; a member given twice, a required member missing or a value of the wrong kind fails the
// whole line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "protocol.h"
#include "util/json_value.h"

namespace tolvenmarch::meeting {

// The messages the listener writes as it writes them, except `source` and `final`, whose mode and
// language are read as plain text here (a listener may name a language this program does not
// translate).
struct Heard {
  using Ready = protocol::Ready;
  using NeedKey = protocol::NeedKey;
  using Waiting = protocol::Waiting;
  using Retrying = protocol::Retrying;
  struct Source {
    std::string app;
    std::string mode;
    std::optional<std::string> device;
  };
  using Partial = protocol::Partial;
  struct Final {
    std::uint64_t seq = 0;
    std::string text;
    std::optional<std::string> lang;
    double start = 0;
    double end = 0;
  };
  using Translation = protocol::Translation;
  using Silent = protocol::Silent;
  using Muted = protocol::Muted;
  using Paused = protocol::Paused;
  using Resumed = protocol::Resumed;
  using Error = protocol::ErrorEvent;
  using Stopped = protocol::Stopped;

  std::variant<Ready, NeedKey, Waiting, Retrying, Source, Partial, Final, Translation, Silent, Muted, Paused, Resumed,
               Error, Stopped>
      message;

  // Reads one line; the error is the JSON reader's text.
  static json::Read<Heard> deserialize(std::string_view line);
};

}  // namespace tolvenmarch::meeting
