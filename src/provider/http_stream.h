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

// Cuts received bytes into the data payloads of complete events.
class SseReader {
 public:
  // The trimmed "data:" payloads of every event completed by these bytes, in order.
  std::vector<std::string> feed(std::string_view bytes);

 private:
  std::string carry_;   // the start of a character whose other bytes have not arrived
  std::string buffer_;  // decoded text not yet cut into events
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
