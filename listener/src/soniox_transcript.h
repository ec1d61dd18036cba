// Transcript assembly: the speech service's replies (tokens, some final, some tentative, some tagged
// as translation, with "<end>"/"<fin>" sentence markers) turned into `partial`, `final` and
// `translation` events. Everything here runs on the speech-session thread and works on its state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channel.h"
#include "protocol.h"
#include "util/clock.h"
#include "util/result.h"

namespace tolvenmarch::soniox {

// ---- reply records ----

struct Token {
  std::string text;
  std::optional<std::uint64_t> start_ms;
  std::optional<std::uint64_t> end_ms;
  bool is_final = false;
  std::optional<std::string> language;
  std::optional<std::string> translation_status;
};

struct Response {
  std::vector<Token> tokens;
  bool finished = false;
  std::optional<std::uint16_t> error_code;
  std::optional<std::string> error_message;
};

// Reads one reply strictly: unknown members skipped, a member twice, a wrong type or text after the
// object is a fault, described the way the JSON reader words it.
Result<Response> read_response(std::string_view text);

// What a valid reply tells the session beyond its tokens.
struct ReplyStatus {
  bool finished = false;
  std::optional<std::uint16_t> error_code;
  std::optional<std::string> error_message;
};

// ---- assembly ----

struct Sentence {
  std::string text;  // trimmed
  double start = 0;  // seconds on the listener's timeline
  double end = 0;
  std::optional<protocol::SpokenLang> lang;
};

struct TranslationUpdate {
  std::string text;  // trimmed, the whole translation so far
  std::uint64_t seq = 0;
  bool done = false;
};

// The events gathered while one reply or one flush is handled, written together at its end.
struct Batch {
  std::vector<Sentence> sentences;  // sentence i takes number base_seq + i
  std::vector<TranslationUpdate> translation_updates;
  std::uint64_t base_seq = 0;
  bool finalize_marker_seen = false;
};

struct Acknowledgement {};

inline constexpr auto kPartialPace = std::chrono::milliseconds(200);

// The session thread's state: the transcript in progress and what the assembly needs of the rest.
struct SessionState {
  SessionState(clock::Clock& clock, protocol::EventSink events, std::function<void(std::string_view)> diagnostics,
               listener::Sender<Acknowledgement> ack);

  // The sentence in progress.
  std::optional<std::uint64_t> segment_start_ms;
  std::string segment_text;
  std::uint64_t ja_chars = 0;
  std::uint64_t vi_chars = 0;
  std::uint64_t segment_end_ms = 0;
  std::string interim_text;
  // The open translation (absent text: none open).
  std::uint64_t translation_seq = 0;
  std::optional<std::string> translation_text;

  std::uint64_t offset_ms = 0;  // audio before the current connection's stream, in ms
  std::uint64_t next_seq = 0;
  std::string last_partial;
  clock::Instant last_partial_at;
  bool finalize_pending = false;

  clock::Clock& clock;
  protocol::EventSink events;
  std::function<void(std::string_view)> diagnostics;  // one line, without its line feed
  listener::Sender<Acknowledgement> ack;
};

// Applies one reply's text: writes its events, acknowledges a finished finalize and returns its
// status; nothing (and a "soniox said …" diagnostic) when the text is not a valid reply.
std::optional<ReplyStatus> handle_response(SessionState& state, std::string_view text);

// The same for a reply already read.
ReplyStatus apply_response(SessionState& state, const Response& response);

// At the end of a connection: closes the sentence and the translation in progress and writes them.
void flush_connection(SessionState& state);

// Closes the sentence in progress into the batch; its number, or nothing when it was empty.
std::optional<std::uint64_t> close_segment(SessionState& state, Batch& batch);

// Closes the open translation, if any, with a last update marked done.
void flush_translation(SessionState& state, Batch& batch);

// Writes the batch: each sentence's `final` (after a clearing `partial` when one is showing), then
// the translation updates.
void emit_segments(SessionState& state, Batch batch);

// Writes `partial` when the text differs from the last one and, unless forced or empty, at least
// 200 ms have passed since the last one; a text held back by the pace is dropped.
void emit_partial(SessionState& state, std::string text, bool force);

// A sentence's language from its script when the service tagged none: ja, vi or none.
std::optional<protocol::SpokenLang> language_by_script(std::string_view text);

}  // namespace tolvenmarch::soniox
