// The events of a translate run, sent to the page one by one over the request's channel, and the
// parts they carry: the answer's Sections, the Timing with its Tokens, the plan's RateLimit.
// Written as compact JSON objects: `type` first, then the variant's fields in declared order,
// every field present, absent values as null, camelCase keys:
//   {"type":"started","warm":true}  {"type":"thinking"}  {"type":"delta","sections":{…}}
//   {"type":"done","sections":{…},"timing":{…},"rateLimit":null}
//   {"type":"error","kind":"cancelled","message":"cancelled","provider":"claude"}
//   {"type":"saved","messageId":1,"threadId":2}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "records/wire.h"

namespace tolvenmarch::records {

// The tagged parts of a model answer; empty when the answer has no such part.
struct Sections {
  std::string translation;
  std::string back_translation;
  std::string notes;
  std::string verdict;
  std::string issues;
  std::string suggestion;
  std::string suggestion_vi;
  std::string advice;

  bool operator==(const Sections&) const = default;
};

// Token counts; absent when the back end gave none.
struct Tokens {
  std::optional<std::uint64_t> input;
  std::optional<std::uint64_t> cached;
  std::optional<std::uint64_t> output;

  bool operator==(const Tokens&) const = default;
};

// How one answer was produced.
struct Timing {
  std::optional<std::uint64_t> first_token_ms;
  std::uint64_t total_ms = 0;
  bool thought = false;
  bool warm = false;
  std::string model;
  std::uint32_t prompt_version = 0;
  std::string provider;
  std::optional<std::string> fallback_from;
  Tokens tokens;

  bool operator==(const Timing&) const = default;
};

// The plan's rate-limit state, as the Claude Code back end reports it.
struct RateLimit {
  std::string status;
  std::optional<double> utilization;  // 0 to 1; written as null when not finite
  std::optional<std::int64_t> resets_at;  // Unix seconds
  std::optional<std::string> limit_type;  // "five_hour", "seven_day", …

  bool operator==(const RateLimit&) const = default;
};

struct StartedEvent {
  bool warm = false;
  bool operator==(const StartedEvent&) const = default;
};

struct ThinkingEvent {
  bool operator==(const ThinkingEvent&) const = default;
};

struct DeltaEvent {
  Sections sections;
  bool operator==(const DeltaEvent&) const = default;
};

struct DoneEvent {
  Sections sections;
  Timing timing;
  std::optional<RateLimit> rate_limit;
  bool operator==(const DoneEvent&) const = default;
};

struct ErrorEvent {
  AiErrorKind kind = AiErrorKind::cli;
  std::string message;
  std::optional<std::string> provider;
  bool operator==(const ErrorEvent&) const = default;
};

struct SavedEvent {
  std::int64_t message_id = 0;
  std::int64_t thread_id = 0;
  bool operator==(const SavedEvent&) const = default;
};

using StreamEvent = std::variant<StartedEvent, ThinkingEvent, DeltaEvent, DoneEvent, ErrorEvent, SavedEvent>;

// The message of a cancelled run's error event.
inline constexpr std::string_view kCancelledMessage = "cancelled";

// The `type` word of an event: "started", "thinking", "delta", "done", "error", "saved".
std::string_view event_type(const StreamEvent& event);

void write_json(json::Writer& w, const Sections& sections);
void write_json(json::Writer& w, const Tokens& tokens);
void write_json(json::Writer& w, const Timing& timing);
void write_json(json::Writer& w, const RateLimit& rate_limit);
void write_json(json::Writer& w, const StreamEvent& event);

// Readers of the same forms (for consumers of written events, such as tests and relays).
json::Read<void> read_into(const json::Value& value, Sections& out);
json::Read<void> read_into(const json::Value& value, Tokens& out);
json::Read<void> read_into(const json::Value& value, Timing& out);
json::Read<void> read_into(const json::Value& value, RateLimit& out);
json::Read<void> read_into(const json::Value& value, StreamEvent& out);

}  // namespace tolvenmarch::records
