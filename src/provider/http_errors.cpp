/*
 * Turns a failed exchange into an AiError, whose kind says what sort of failure it was and whose
 * message can be shown. classify_api_error decodes the body first, then picks the kind from the
 * status, the body's type field and words found in its text. Its message can quote the vendor's
 * own words, so without_key is a separate step to run on the result before it is shown or logged.
 */
#include "provider/http_errors.h"

#include "http/error_body.h"
#include "provider/cli_tools.h"
#include "util/unicode.h"

namespace tolvenmarch::provider::http_api {
namespace {

using cli_tools::contains_any;
using records::AiErrorKind;

constexpr std::string_view kKeyMask = "***";

}  // namespace

AiError transport_error(const http::Failure& failure) {
  if (failure.kind == http::Failure::Kind::timeout) return {AiErrorKind::timeout, std::string(kTimeoutMessage)};
  return {AiErrorKind::network, "Network error: " + failure.text};
}

AiError without_key(AiError error, std::string_view key) {
  if (key.empty()) return error;
  std::string& text = error.message;
  // The search goes on after the mask just written. With a key of "*", searching from `at` again
  // would find the mask itself and never end.
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + kKeyMask.size())) {
    text.replace(at, key.size(), kKeyMask);
  }
  return error;
}

AiError classify_api_error(ApiKind kind, std::uint16_t status, std::string_view body) {
  std::string text = unicode::from_lossy(body);
  std::string message = http::error_field(text, "message").value_or(unicode::cut(text, kErrorMessageChars));
  // The words are looked for in the whole body, so one that lies past the cut in `message` still
  // counts.
  std::string lower = unicode::to_lower(text);
  bool key_word = contains_any(lower, {"api key", "api_key_invalid"});
  bool quota_word = contains_any(lower, {"quota", "credit balance"});
  auto by_quota = quota_word ? AiErrorKind::rate_limited : AiErrorKind::cli;

  // This kind is judged by status and type field alone; the word tests above play no part.
  if (kind == ApiKind::cloud) {
    auto type = http::error_field(text, "type");
    bool overloaded = type == "overloaded";
    switch (status) {
      case 400:
        if (type == "too_long") return {AiErrorKind::too_long, message};
        return {overloaded ? AiErrorKind::rate_limited : AiErrorKind::cli, message};
      case 401:
        return {AiErrorKind::not_logged_in, message};
      case 429:
        return {type == "daily_limit" ? AiErrorKind::daily_limit : AiErrorKind::rate_limited, message};
      default:
        return {overloaded ? AiErrorKind::rate_limited : AiErrorKind::cli, message};
    }
  }

  bool openrouter = kind == ApiKind::openrouter;
  switch (status) {
    case 400:
      if (key_word) return {AiErrorKind::bad_key, message};
      return {by_quota, message};
    case 401:
      return {AiErrorKind::bad_key, message};
    case 402:
      return {openrouter ? AiErrorKind::rate_limited : by_quota, message};
    case 403:
      return {openrouter ? AiErrorKind::cli : AiErrorKind::bad_key, message};
    case 404:
      return {AiErrorKind::cli, std::string(api_kind_name(kind)) + " does not know this model: " + message};
    case 429:
      return {AiErrorKind::rate_limited, message};
    default:
      return {by_quota, message};
  }
}

}  // namespace tolvenmarch::provider::http_api
