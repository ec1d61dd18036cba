/*
 * Splits addresses with libcurl's URL parser and tests their host for loopback.
 */
#include "http/url.h"

#include <curl/curl.h>

#include "http/engine.h"

namespace tolvenmarch::http {

std::optional<UrlParts> url_parts(std::string_view url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  char* user = nullptr;
  std::optional<UrlParts> parts;
  // Without flags no scheme is guessed, so "example.com/x" gives none. A missing user is no
  // failure; it just leaves `user_info` false.
  if (curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    parts = UrlParts{scheme, host, curl_url_get(parsed, CURLUPART_USER, &user, 0) == CURLUE_OK};
  }
  // The strings were copied into `parts`; curl_free accepts null.
  curl_free(user);
  curl_free(host);
  curl_free(scheme);
  curl_url_cleanup(parsed);
  return parts;
}

bool is_loopback_url(std::string_view url) {
  auto parts = url_parts(url);
  return parts && is_loopback_host(parts->host);
}

}  // namespace tolvenmarch::http
