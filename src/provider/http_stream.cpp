/*
 * Turns raw stream bytes into events and token counts. SseReader::feed holds back a half-received
 * character, decodes the rest and cuts the text into data payloads. Each payload, once parsed as
 * JSON, can go to parse_sse_event and to parse_usage, which read it independently by vendor. Both
 * treat a missing or wrongly typed field as absent instead of throwing. The reader keeps its
 * position between calls, so one reader serves one stream and needs the chunks in order.
 */
#include "provider/http_stream.h"

#include <algorithm>

#include "util/unicode.h"

namespace tolvenmarch::provider::http_api {
namespace {

using nlohmann::json;

// The value at a path of object keys, or nullptr when a step is missing.
const json* at(const json& value, std::initializer_list<const char*> path) {
  // The result points into `value` and lives no longer than that document. A step into an array or
  // a plain value counts as missing, so callers need not check the shape first.
  const json* here = &value;
  for (const char* key : path) {
    if (!here->is_object()) return nullptr;
    auto it = here->find(key);
    if (it == here->end()) return nullptr;
    here = &*it;
  }
  return here;
}

std::optional<std::string> text_at(const json& value, std::initializer_list<const char*> path) {
  const json* found = at(value, path);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A non-negative integer; anything else counts as missing.
std::optional<std::uint64_t> count_at(const json& value, std::initializer_list<const char*> path) {
  const json* found = at(value, path);
  if (found == nullptr || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

// How many bytes at the end of `bytes` start a character that is not complete yet.
std::size_t incomplete_tail(std::string_view bytes) {
  // A UTF-8 character has at most four bytes, so an unfinished one has at most three here. For a
  // tail of E3 81, 81 is a continuation byte, then E3 at back = 2 needs 3 bytes, so 2 are held
  // back. Once the third byte is there, need equals back and the result is 0.
  std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? back : 0;
  }
  // No lead byte within reach: the bytes are empty or malformed, and waiting for more would not
  // complete them.
  return 0;
}

SseEvent anthropic_event(const json& p) {
  auto type = text_at(p, {"type"}).value_or("");
  if (type == "error") return {SseEvent::Kind::error, text_at(p, {"error", "message"}).value_or("error")};
  // A refusal comes as an ordinary message_delta, so without this test the stream would seem to
  // end normally. Other message_delta payloads fall through to Kind::other.
  if (type == "message_delta" && text_at(p, {"delta", "stop_reason"}) == "refusal") {
    return {SseEvent::Kind::error, "Claude declined to translate this message"};
  }
  if (type == "content_block_delta") {
    auto delta_type = text_at(p, {"delta", "type"});
    if (delta_type == "text_delta") return {SseEvent::Kind::delta, text_at(p, {"delta", "text"}).value_or("")};
    if (delta_type == "thinking_delta" || delta_type == "signature_delta") return {SseEvent::Kind::thinking, ""};
  }
  if (type == "content_block_start" && text_at(p, {"content_block", "type"}) == "thinking") {
    return {SseEvent::Kind::thinking, ""};
  }
  return {};
}

SseEvent openai_event(const json& p) {
  auto type = text_at(p, {"type"}).value_or("");
  if (type == "response.output_text.delta") return {SseEvent::Kind::delta, text_at(p, {"delta"}).value_or("")};
  if (type.starts_with("response.reasoning")) return {SseEvent::Kind::thinking, ""};
  if (type == "response.failed") {
    return {SseEvent::Kind::error, text_at(p, {"response", "error", "message"}).value_or("The request failed")};
  }
  if (type == "error") {
    auto message = text_at(p, {"message"});
    // The message may stand at the top level or inside `error`; the top level wins.
    if (!message) message = text_at(p, {"error", "message"});
    return {SseEvent::Kind::error, message.value_or("error")};
  }
  return {};
}

// Reads the first candidate only and joins the text of all its parts, since one payload may hold
// several. Parts marked as thought add no text, so reasoning never mixes into the answer.
SseEvent gemini_event(const json& p) {
  if (auto message = text_at(p, {"error", "message"})) return {SseEvent::Kind::error, *message};
  std::string text;
  bool reasoning = false;
  const json* candidates = at(p, {"candidates"});
  if (candidates != nullptr && candidates->is_array() && !candidates->empty()) {
    const json* parts = at((*candidates)[0], {"content", "parts"});
    if (parts != nullptr && parts->is_array()) {
      for (const auto& part : *parts) {
        const json* thought = at(part, {"thought"});
        if (thought != nullptr && thought->is_boolean() && thought->get<bool>()) {
          reasoning = true;
        } else if (auto piece = text_at(part, {"text"})) {
          text += *piece;
        }
      }
    }
  }
  // Answer text wins over reasoning when a payload holds both, as one event can report only one of
  // them.
  if (!text.empty()) return {SseEvent::Kind::delta, std::move(text)};
  if (reasoning) return {SseEvent::Kind::thinking, ""};
  return {};
}

SseEvent openrouter_event(const json& p) {
  if (auto message = text_at(p, {"error", "message"})) return {SseEvent::Kind::error, *message};
  const json* choices = at(p, {"choices"});
  if (choices == nullptr || !choices->is_array() || choices->empty()) return {};
  const json& first = (*choices)[0];
  if (text_at(first, {"finish_reason"}) == "error") return {SseEvent::Kind::error, "The model stopped with an error"};
  // Empty content must not end the search: with content "" and reasoning "abc" the event is
  // thinking, not an empty delta.
  if (auto content = text_at(first, {"delta", "content"}); content && !content->empty()) {
    return {SseEvent::Kind::delta, *content};
  }
  if (auto reasoning = text_at(first, {"delta", "reasoning"}); reasoning && !reasoning->empty()) {
    return {SseEvent::Kind::thinking, ""};
  }
  return {};
}

// Anthropic's input counts: input = input + cache reads + cache writes; cached = cache reads.
void anthropic_input(const json& u, records::Tokens& report) {
  auto input = count_at(u, {"input_tokens"});
  if (!input) return;
  auto read = count_at(u, {"cache_read_input_tokens"}).value_or(0);
  auto created = count_at(u, {"cache_creation_input_tokens"}).value_or(0);
  // With 10 input tokens, 200 read from the cache and 30 written to it, input becomes 240 and
  // cached 200. Without input_tokens the report stays untouched, so a later merge keeps the
  // earlier counts.
  report.input = *input + read + created;
  report.cached = read;
}

}  // namespace

std::vector<std::string> SseReader::feed(std::string_view bytes) {
  std::vector<std::string> payloads;
  if (too_long_) return payloads;
  carry_.append(bytes);
  // The carry now holds the old tail and the new bytes together, so a character split between
  // chunks is decoded once, whole. Decoding the halves apart would damage it.
  std::size_t keep = incomplete_tail(carry_);
  buffer_ += unicode::from_lossy(std::string_view(carry_).substr(0, carry_.size() - keep));
  carry_.erase(0, carry_.size() - keep);

  while (auto at = next_separator()) cut_event(*at, payloads);
  // What was cut goes at once per chunk, not once per event.
  buffer_.erase(0, start_);
  // Both marks move with the erased text. They are unsigned and would wrap if below `start_`;
  // cut_event and next_separator keep them at or above it.
  lf_from_ -= start_;
  crlf_from_ -= start_;
  start_ = 0;
  // Measured after cutting, so only the unfinished event counts, not the size of the chunk.
  // Payloads completed by this call are still returned.
  too_long_ = buffer_.size() + carry_.size() > kMaxPendingEvent;
  return payloads;
}

// Where the next event ends: the first "\n\n", or when there is none the first "\r\n\r\n". A search
// that finds nothing notes how far it got; the next one starts there (less the separator's length
// but one, as its start may have come without its end).
std::optional<std::size_t> SseReader::next_separator() {
  auto search = [this](std::string_view separator, std::size_t& from) -> std::optional<std::size_t> {
    std::size_t at = buffer_.find(separator, std::max(from, start_));
    if (at != std::string::npos) return at;
    std::size_t tail = separator.size() - 1;
    // For "\r\n\r\n" the last three characters are searched again, since "\r\n\r" may end this
    // chunk and "\n" open the next.
    from = std::max(start_, buffer_.size() > tail ? buffer_.size() - tail : 0);
    return std::nullopt;
  };
  // In mixed framing a "\n\n" may lie behind an earlier "\r\n\r\n", and one cut then holds two
  // events. No payload is lost, as cut_event collects them line by line.
  if (auto at = search("\n\n", lf_from_)) return at;
  return search("\r\n\r\n", crlf_from_);
}

void SseReader::cut_event(std::size_t at, std::vector<std::string>& payloads) {
  std::string_view event = std::string_view(buffer_).substr(start_, at - start_);
  start_ = at + (std::string_view(buffer_).substr(at).starts_with("\r\n\r\n") ? 4 : 2);
  // What the searches found absent stays absent in the text left.
  lf_from_ = std::max(lf_from_, start_);
  crlf_from_ = std::max(crlf_from_, start_);

  std::size_t begin = 0;
  // Each data line gives its own payload; lines of one event are not joined. Other fields,
  // comments and blank lines are skipped.
  while (begin <= event.size()) {
    std::size_t end = event.find('\n', begin);
    bool last = end == std::string_view::npos;
    std::string_view line = event.substr(begin, last ? std::string_view::npos : end - begin);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= 5 && line.starts_with("data:")) payloads.push_back(unicode::trim(line.substr(5)));
    if (last) break;
    begin = end + 1;
  }
}

SseEvent parse_sse_event(ApiKind kind, const nlohmann::json& payload) {
  switch (kind) {
    case ApiKind::cloud:
    case ApiKind::anthropic:
      return anthropic_event(payload);
    case ApiKind::openai:
      return openai_event(payload);
    case ApiKind::gemini:
      return gemini_event(payload);
    case ApiKind::openrouter:
      return openrouter_event(payload);
  }
  return {};
}

std::optional<records::Tokens> parse_usage(ApiKind kind, const nlohmann::json& p) {
  records::Tokens report;
  switch (kind) {
    case ApiKind::cloud:
    case ApiKind::anthropic: {
      auto type = text_at(p, {"type"}).value_or("");
      if (type == "message_start") {
        const json* u = at(p, {"message", "usage"});
        if (u == nullptr || !count_at(*u, {"input_tokens"})) return std::nullopt;
        anthropic_input(*u, report);
        return report;
      }
      if (type == "message_delta") {
        const json* u = at(p, {"usage"});
        // A message_delta without usage gives a report with no counts rather than none; merging it
        // changes nothing.
        static const json empty = json::object();
        if (u == nullptr) u = &empty;
        anthropic_input(*u, report);
        report.output = count_at(*u, {"output_tokens"});
        return report;
      }
      return std::nullopt;
    }
    case ApiKind::openai: {
      const json* u = at(p, {"response", "usage"});
      if (u == nullptr) return std::nullopt;
      report.input = count_at(*u, {"input_tokens"});
      report.cached = count_at(*u, {"input_tokens_details", "cached_tokens"});
      report.output = count_at(*u, {"output_tokens"});
      return report;
    }
    case ApiKind::gemini: {
      const json* u = at(p, {"usageMetadata"});
      if (u == nullptr) return std::nullopt;
      report.input = count_at(*u, {"promptTokenCount"});
      report.cached = count_at(*u, {"cachedContentTokenCount"}).value_or(0);
      // Thinking tokens are counted as output: 50 for the candidates and 120 for thoughts give
      // 170. A missing part counts as 0.
      report.output = count_at(*u, {"candidatesTokenCount"}).value_or(0) + count_at(*u, {"thoughtsTokenCount"}).value_or(0);
      return report;
    }
    case ApiKind::openrouter: {
      const json* u = at(p, {"usage"});
      // A null usage must stop here: cached defaults to 0 below, and merging that would overwrite
      // a count already known.
      if (u == nullptr || !u->is_object()) return std::nullopt;
      report.input = count_at(*u, {"prompt_tokens"});
      report.cached = count_at(*u, {"prompt_tokens_details", "cached_tokens"}).value_or(0);
      report.output = count_at(*u, {"completion_tokens"});
      return report;
    }
  }
  return std::nullopt;
}

// Counts replace and are not added up, so each report must hold totals so far. Output 50 followed
// by output 80 gives 80, not 130. A reported 0 also replaces.
void merge_usage(records::Tokens& running, const records::Tokens& report) {
  if (report.input) running.input = report.input;
  if (report.cached) running.cached = report.cached;
  if (report.output) running.output = report.output;
}

}  // namespace tolvenmarch::provider::http_api
