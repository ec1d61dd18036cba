/*
 * Assembles replies into numbered sentences with optional translations. Tokens of a reply go one
 * by one into SessionState, which holds the open sentence and the open translation across replies;
 * whatever closes is gathered in a Batch. The batch is written at the end of the reply, then the
 * partial line, then any acknowledgement. flush_connection runs the same closing steps without a
 * reply, when a connection ends. Sentence numbers come from `next_seq`, which outlives
 * connections.
 */
#include "soniox_transcript.h"

#include "util/unicode.h"

namespace tolvenmarch::soniox {
namespace {

constexpr std::string_view kEndMarker = "<end>";
constexpr std::string_view kFinalizeMarker = "<fin>";

bool is_translation(const Token& token) { return token.translation_status == "translation"; }

std::uint64_t visible_chars(std::string_view text) {
  std::uint64_t count = 0;
  for (char32_t c : unicode::to_u32(text)) {
    if (!unicode::is_white_space(c)) ++count;
  }
  return count;
}

bool is_japanese_script(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF);
}

bool is_latin_letter(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return c >= 0xC0 && c <= 0x1EFF && unicode::is_alphabetic(c);
}

std::optional<protocol::SpokenLang> sentence_language(const SessionState& state, std::string_view text) {
  // The service's tags, weighed by visible characters, come before the script; a tie such as 4 to
  // 4 goes to Japanese.
  if (state.ja_chars != 0 || state.vi_chars != 0) {
    return state.ja_chars < state.vi_chars ? protocol::SpokenLang::vi : protocol::SpokenLang::ja;
  }
  return language_by_script(text);
}

void add_final_spoken(SessionState& state, const Token& token) {
  state.segment_text += token.text;
  if (token.language == "ja") state.ja_chars += visible_chars(token.text);
  if (token.language == "vi") state.vi_chars += visible_chars(token.text);
  // The first known start stands, and the end only moves forward, so tokens out of order cannot
  // shrink the sentence.
  if (!state.segment_start_ms) state.segment_start_ms = token.start_ms;
  if (token.end_ms) state.segment_end_ms = std::max(state.segment_end_ms, *token.end_ms);
}

// A final translation token: it closes a sentence that has text and opens that sentence's
// translation, or else grows the open translation. True when text was added.
bool add_final_translation(SessionState& state, Batch& batch, const Token& token) {
  // Only the first translation token after spoken text closes a sentence; the next ones find it
  // empty and are appended below.
  if (auto seq = close_segment(state, batch)) {
    // The previous translation goes out under its own number, before that number is overwritten.
    flush_translation(state, batch);
    state.translation_seq = *seq;
    state.translation_text = token.text;
    return true;
  }
  if (!state.translation_text) return false;
  *state.translation_text += token.text;
  return true;
}

// Applies one token; true when it grew the open translation.
bool apply_token(SessionState& state, Batch& batch, const Token& token) {
  if (token.text == kEndMarker || token.text == kFinalizeMarker) {
    close_segment(state, batch);
    flush_translation(state, batch);
    if (token.text == kFinalizeMarker) batch.finalize_marker_seen = true;
    return false;
  }
  if (is_translation(token)) return token.is_final && add_final_translation(state, batch, token);
  if (token.is_final) {
    flush_translation(state, batch);
    add_final_spoken(state, token);
  } else {
    state.interim_text += token.text;
  }
  return false;
}

Batch new_batch(const SessionState& state) {
  Batch batch;
  batch.base_seq = state.next_seq;
  return batch;
}

}  // namespace

SessionState::SessionState(clock::Clock& clock_in, protocol::EventSink events_in,
                           std::function<void(std::string_view)> diagnostics_in,
                           listener::Sender<Acknowledgement> ack_in)
    : last_partial_at(clock_in.monotonic()),
      clock(clock_in),
      events(std::move(events_in)),
      diagnostics(std::move(diagnostics_in)),
      ack(std::move(ack_in)) {}

ReplyStatus apply_response(SessionState& state, const Response& response) {
  state.interim_text.clear();
  Batch batch = new_batch(state);
  bool translation_grew = false;
  // `|=` does not short-circuit, so every token is applied even after one has returned true.
  for (const Token& token : response.tokens) translation_grew |= apply_token(state, batch, token);
  // One update covers the translation text added by the reply; if the translation was closed
  // meanwhile, its done update is already in the batch.
  if (translation_grew && state.translation_text) {
    batch.translation_updates.push_back({unicode::trim(*state.translation_text), state.translation_seq, false});
  }
  bool finalized = batch.finalize_marker_seen;
  emit_segments(state, std::move(batch));
  emit_partial(state, unicode::trim(state.segment_text + state.interim_text), false);
  // Acknowledged last, so whoever waits in finish() resumes after the final sentences were
  // written.
  if (finalized && state.finalize_pending) {
    state.finalize_pending = false;
    state.ack.send(Acknowledgement{});
  }
  return ReplyStatus{response.finished, response.error_code, response.error_message};
}

void flush_connection(SessionState& state) {
  // Tentative text is dropped: only final tokens make up a sentence.
  state.interim_text.clear();
  Batch batch = new_batch(state);
  close_segment(state, batch);
  flush_translation(state, batch);
  emit_segments(state, std::move(batch));
}

std::optional<std::uint64_t> close_segment(SessionState& state, Batch& batch) {
  std::string text = unicode::trim(state.segment_text);
  // A sentence without any start time begins at its end. With an offset of 30000 ms, 1200 to 2500
  // ms become 31.2 to 32.5 s.
  auto start_ms = state.segment_start_ms.value_or(state.segment_end_ms);
  auto end_ms = state.segment_end_ms;
  auto lang = sentence_language(state, text);
  state.segment_start_ms.reset();
  state.segment_text.clear();
  state.ja_chars = state.vi_chars = state.segment_end_ms = 0;
  // Blank text resets the state but uses up no number, which keeps sentence i at `base_seq` + i.
  if (text.empty()) return std::nullopt;

  auto seconds = [&](std::uint64_t ms) { return static_cast<double>(ms + state.offset_ms) / 1000.0; };
  batch.sentences.push_back({std::move(text), seconds(start_ms), seconds(end_ms), lang});
  return state.next_seq++;
}

void flush_translation(SessionState& state, Batch& batch) {
  if (!state.translation_text) return;
  batch.translation_updates.push_back({unicode::trim(*state.translation_text), state.translation_seq, true});
  state.translation_text.reset();
}

void emit_segments(SessionState& state, Batch batch) {
  std::uint64_t seq = batch.base_seq;
  for (auto& sentence : batch.sentences) {
    emit_partial(state, std::string(), true);
    state.events(protocol::Final{seq++, std::move(sentence.text), sentence.lang, sentence.start, sentence.end});
  }
  for (auto& update : batch.translation_updates) {
    state.events(protocol::Translation{update.seq, std::move(update.text), update.done});
  }
}

void emit_partial(SessionState& state, std::string text, bool force) {
  if (text == state.last_partial) return;
  auto now = state.clock.monotonic();
  // A dropped text is not recorded as the last one, so the same text can go out with a later
  // reply: after a partial at 0 ms, one at 150 ms is dropped and one at 220 ms written.
  if (!force && !text.empty() && now - state.last_partial_at < kPartialPace) return;
  state.events(protocol::Partial{text});
  state.last_partial = std::move(text);
  state.last_partial_at = now;
}

std::optional<protocol::SpokenLang> language_by_script(std::string_view text) {
  std::uint64_t japanese = 0;
  std::uint64_t latin = 0;
  for (char32_t c : unicode::to_u32(text)) {
    if (is_japanese_script(c)) {
      ++japanese;
    } else if (is_latin_letter(c)) {
      ++latin;
    }
  }
  if (japanese == 0 && latin == 0) return std::nullopt;
  // Latin letters must outnumber Japanese characters by more than three to one: with 2 Japanese, 6
  // Latin give ja and 7 give vi.
  return latin > 3 * japanese ? protocol::SpokenLang::vi : protocol::SpokenLang::ja;
}

}  // namespace tolvenmarch::soniox
