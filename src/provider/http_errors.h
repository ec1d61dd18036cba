// What a failed vendor exchange means for the router: a transport failure (time-out or network),
// an answer with a failure status, or a failure the vendor reported inside its stream, each turned
// into an AiError with the texts the pages and logs show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/engine.h"
#include "provider/attempt.h"

namespace tolvenmarch::provider::http_api {

inline constexpr std::string_view kTimeoutMessage = "The AI service did not answer in time";
inline constexpr std::size_t kErrorMessageChars = 300;

// Timeout: "The AI service did not answer in time"; anything else: "Network error: {failure}".
AiError transport_error(const http::Failure& failure);

// An answer with status outside 2xx (or, with status 500, a failure reported in the stream).
AiError classify_api_error(ApiKind kind, std::uint16_t status, std::string_view body);

// The error with every occurrence of `key` in its message replaced by "***": a vendor that repeats
// the key it refused ("Incorrect API key provided: …") must not carry it to the page or the log.
// An empty key changes nothing.
AiError without_key(AiError error, std::string_view key);

}  // namespace tolvenmarch::provider::http_api
