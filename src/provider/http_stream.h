// Reading a vendor's answer stream: the server-sent-event framing (events cut at "\n\n" or
// "\r\n\r\n", wherever the network cut the bytes, characters split across chunks decoded whole),
// each vendor's payload read into one event, and the token counts the payloads report.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "provider/route.h"
#include "records/stream_event.h"

namespace tolvenmarch::provider::http_api {

// The most text one event may hold while its end has not come: past it the stream is broken.
inline constexpr std::size_t kMaxPendingEvent = 1024 * 1024;

// Cuts received bytes into the data payloads of complete events. Each search for an event's end
// goes on from where the last one stopped, so a stream costs time in proportion to its length
// however the network cuts it.
class SseReader {
 public:
  // The trimmed "data:" payloads of every event completed by these bytes, in order.
  std::vector<std::string> feed(std::string_view bytes);
  // The text after the last complete event has grown past kMaxPendingEvent; the reader takes no
  // more bytes.
  bool too_long() const { return too_long_; }

 private:
  std::optional<std::size_t> next_separator();
  void cut_event(std::size_t at, std::vector<std::string>& payloads);

  std::string carry_;   // the start of a character whose other bytes have not arrived
  std::string buffer_;  // decoded text; from `start_` on, not yet cut into events
  std::size_t start_ = 0;
  // No "\n\n" starts in [start_, lf_from_), no "\r\n\r\n" in [start_, crlf_from_); both at least start_.
  std::size_t lf_from_ = 0;
  std::size_t crlf_from_ = 0;
  bool too_long_ = false;
};

struct SseEvent {
  enum class Kind { delta, thinking, error, other };
  Kind kind = Kind::other;
  std::string text;  // the delta's text or the error's message
  bool operator==(const SseEvent&) const = default;
};

SseEvent parse_sse_event(ApiKind kind, const nlohmann::json& payload);

// The counts one payload reports, or none.
std::optional<records::Tokens> parse_usage(ApiKind kind, const nlohmann::json& payload);

// Each count the report gives replaces the running one; absent counts keep it.
void merge_usage(records::Tokens& running, const records::Tokens& report);

}  // namespace tolvenmarch::provider::http_api
