// The listener's line protocol: one compact JSON object per line, told apart by its `type`.
// Events go from the listener to the desktop program on standard output; commands come back on
// standard input. This header holds both directions' types, the event writer and the command
// reader; the desktop program links it to read the same types.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/result.h"

namespace tolvenmarch::protocol {

// ---- events (listener -> desktop program) ----

struct Ready {
  std::uint64_t load_ms = 0;
};
struct NeedKey {};
struct Waiting {
  std::optional<std::uint64_t> retry_secs;
};
struct Retrying {
  std::string message;
  std::optional<std::uint16_t> code;
};
enum class SourceMode { process, device };
struct Source {
  std::string app;
  std::uint32_t pid = 0;
  SourceMode mode = SourceMode::process;
  std::optional<std::string> device;  // written as null when absent
};
struct Partial {
  std::string text;
};
enum class SpokenLang { ja, vi };
struct Final {
  std::uint64_t seq = 0;
  std::string text;
  std::optional<SpokenLang> lang;  // written as null when absent
  double start = 0;
  double end = 0;
};
struct Translation {
  std::uint64_t seq = 0;
  std::string text;
  bool done = false;
};
struct Silent {
  std::uint64_t secs = 0;
};
struct Muted {
  bool muted = false;
};
struct Paused {};
struct Resumed {};
struct ErrorEvent {  // type word "error"
  std::string message;
  std::optional<std::uint16_t> code;
};
struct Stopped {};

using Event = std::variant<Ready, NeedKey, Waiting, Retrying, Source, Partial, Final, Translation, Silent, Muted,
                           Paused, Resumed, ErrorEvent, Stopped>;

// The event's line without its line feed: members in their fixed order, `type` first, absent
// optional members left out.
std::string format_event(const Event& event);

// Writes one event line to `out` and flushes it, under the process-wide output lock, from any
// thread. False when the line could not be written or flushed; what then happens is the caller's
// choice (the listener ends, see event_output.h).
bool write_event_line(std::FILE* out, const Event& event);

// Holds the process-wide output lock (it is re-entrant): no other thread's event line can follow
// the holder's lines while it is held, e.g. until the process has exited.
std::unique_lock<std::recursive_mutex> hold_output();

// Where an event goes: standard output in the program, a recorder in tests.
using EventSink = std::function<void(const Event&)>;

// ---- commands (desktop program -> listener) ----

struct Key {
  std::string key;
};
struct NoKey {};
struct Pause {};
struct Resume {};
struct Stop {};

using Command = std::variant<Key, NoKey, Pause, Resume, Stop>;

// Reads one line (without its line feed) as a command. The error is the JSON reader's description
// of the fault with its position, e.g. "missing field `type` at line 1 column 13".
Result<Command> parse_command(std::string_view line);

}  // namespace tolvenmarch::protocol
