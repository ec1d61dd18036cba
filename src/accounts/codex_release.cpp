/*
 * Picks one asset out of a release listing and returns its address, digest and size, or an error
 * text. The checks run in the order name, address, digest, and the first that fails decides the
 * answer; a missing size is no failure. Each value's type is tested before it is taken as a
 * string, because `get_ref` does not convert.
 */
#include "accounts/codex_release.h"

#include <fmt/format.h>

#include "util/json_fields.h"
#include "util/unicode.h"

namespace tolvenmarch::accounts {

using json_fields::member;

namespace {

// Whether a path segment of `path` reads as "." or ".." (also written with "%2e"): a server or the
// HTTP client would resolve it, and the address would leave the folder its prefix names.
bool has_dot_segment(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    std::string segment = unicode::to_lower(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // The text was lowered first, so "%2E" is caught too. For "%2e%2E" the first pass gives
    // ".%2e", the search goes on at 1 and the second gives "..".
    for (std::size_t at = segment.find("%2e"); at != std::string::npos; at = segment.find("%2e", at + 1)) {
      segment.replace(at, 3, ".");
    }
    if (segment == "." || segment == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace

Result<ReleaseAsset> latest_codex_asset(const nlohmann::json& listing, std::string_view asset_name,
                                        std::string_view download_prefix) {
  const nlohmann::json& assets = member(listing, "assets");
  const nlohmann::json* found = nullptr;
  if (assets.is_array()) {
    for (const auto& asset : assets) {
      const nlohmann::json& name = member(asset, "name");
      if (name.is_string() && name.get_ref<const std::string&>() == asset_name) {
        found = &asset;
        break;
      }
    }
  }
  if (found == nullptr) return fail(fmt::format("The latest Codex release has no {}", asset_name));
  const nlohmann::json& url = member(*found, "browser_download_url");
  if (!url.is_string()) return fail("no download address");
  const auto& address = url.get_ref<const std::string&>();
  // The prefix test comes first, so the `substr` after it starts inside the address or at its end.
  if (!address.starts_with(download_prefix) || has_dot_segment(std::string_view(address).substr(download_prefix.size()))) {
    return fail(fmt::format("Unexpected download address {}", address));
  }
  const nlohmann::json& digest = member(*found, "digest");
  constexpr std::string_view kPrefix = "sha256:";
  if (!digest.is_string() || digest.get_ref<const std::string&>().size() < kPrefix.size() ||
      !digest.get_ref<const std::string&>().starts_with(kPrefix)) {
    return fail("The release does not publish a SHA-256 for Codex");
  }
  ReleaseAsset out;
  out.url = address;
  // Lowered so that "sha256:AB12" is stored as "ab12", the form the field promises.
  out.sha256 = unicode::to_lower(digest.get_ref<const std::string&>().substr(kPrefix.size()));
  out.size = json_fields::non_negative(member(*found, "size")).value_or(0);
  return out;
}

}  // namespace tolvenmarch::accounts
