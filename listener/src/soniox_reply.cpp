/*
 * Reads the text of one reply as JSON into a Response and, only when that succeeds, applies it to
 * the session state, so a reply that fails to read leaves the transcript as it was.
 */
#include <fmt/format.h>

#include "soniox_transcript.h"
#include "util/json_reader.h"

namespace tolvenmarch::soniox {

// Replies and their tokens are objects only (no array form).
json::Read<void> read_into(const json::Value& value, Token& token) {
  // A token that leaves out `is_final` keeps the default false and so counts as tentative text.
  return json::Fields("struct Token")
      .required("text", token.text)
      .optional("start_ms", token.start_ms)
      .optional("end_ms", token.end_ms)
      .optional("is_final", token.is_final)
      .optional("language", token.language)
      .optional("translation_status", token.translation_status)
      .read_object(value);
}

json::Read<void> read_into(const json::Value& value, Response& response) {
  return json::Fields("struct Response")
      .optional("tokens", response.tokens)
      .optional("finished", response.finished)
      .optional("error_code", response.error_code)
      .optional("error_message", response.error_message)
      .read_object(value);
}

Result<Response> read_response(std::string_view text) {
  return json::as_result(json::read_text<Response>(text));
}

std::optional<ReplyStatus> handle_response(SessionState& state, std::string_view text) {
  auto response = read_response(text);
  if (!response) {
    // The caller gets nothing back and goes on with its next read.
    state.diagnostics(fmt::format("soniox said {}: {}", text, response.error()));
    return std::nullopt;
  }
  return apply_response(state, *response);
}

}  // namespace tolvenmarch::soniox
