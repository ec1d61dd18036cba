/*
 * Works out the base address from the built-in value, an environment setting and a test origin,
 * each overriding the one before, and filters the system's zone name.
 */
#include "cloud/cloud_address.h"

#include "http/test_origin.h"
#include "util/unicode.h"

namespace tolvenmarch::cloud {

std::string cloud_base_url(const env::Env& env) {
  std::string url(kCloudBaseUrl);
  if (auto set = env("TOLVENMARCH_CLOUD_URL"); set && !unicode::trim(*set).empty()) url = *set;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return http::with_test_origin(std::move(url), kCloudTestVariable, env);
}

std::optional<std::string> time_zone(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string zone = unicode::trim(*name);
  if (zone.empty() || zone.size() > 64) return std::nullopt;
  for (unsigned char c : zone) {
    // "Asia/Tokyo" passes; a name with an inner space is refused whole, not repaired, and the
    // request then goes without a zone.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '/' || c == '_';
    if (!ok) return std::nullopt;
  }
  return zone;
}

}  // namespace tolvenmarch::cloud
