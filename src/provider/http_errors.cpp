#include "provider/http_errors.h"

#include <nlohmann/json.hpp>

#include "util/unicode.h"

namespace tolvenmarch::provider::http_api {
namespace {

using records::AiErrorKind;

constexpr std::string_view kKeyMask = "***";

std::optional<std::string> error_member(std::string_view body, const char* member) {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto error = parsed.find("error");
  if (error == parsed.end() || !error->is_object()) return std::nullopt;
  auto value = error->find(member);
  if (value == error->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

AiError transport_error(const http::Failure& failure) {
  if (failure.kind == http::Failure::Kind::timeout) return {AiErrorKind::timeout, std::string(kTimeoutMessage)};
  return {AiErrorKind::network, "Network error: " + failure.text};
}

AiError without_key(AiError error, std::string_view key) {
  if (key.empty()) return error;
  std::string& text = error.message;
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + kKeyMask.size())) {
    text.replace(at, key.size(), kKeyMask);
  }
  return error;
}

std::optional<std::string> cloud_error_type(std::string_view body) { return error_member(body, "type"); }

std::optional<std::string> cloud_error_message(std::string_view body) { return error_member(body, "message"); }

AiError classify_api_error(ApiKind kind, std::uint16_t status, std::string_view body) {
  std::string text = unicode::from_lossy(body);
  std::string message = error_member(text, "message").value_or(unicode::cut(text, kErrorMessageChars));
  std::string lower = unicode::to_lower(text);
  bool key_word = contains_any(lower, {"api key", "api_key_invalid"});
  bool quota_word = contains_any(lower, {"quota", "credit balance"});
  auto by_quota = quota_word ? AiErrorKind::rate_limited : AiErrorKind::cli;

  if (kind == ApiKind::cloud) {
    auto type = cloud_error_type(text);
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
