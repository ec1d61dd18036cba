// The Codex tool's release look-up for its install: which asset of the latest published release to
// download, with the digest it must have. (The program's own updater is updates/.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace tolvenmarch::accounts {

// One downloadable file of a release.
struct ReleaseAsset {
  std::string url;
  std::string sha256;       // lower-case hexadecimal
  std::uint64_t size = 0;   // as the listing states it; 0 when it states none
  bool operator==(const ReleaseAsset&) const = default;
};

// The asset named `asset_name` in a release listing (the first one of that name decides). Its
// download address must begin with `download_prefix` (byte for byte) with no "." or ".." segment
// after it (plain or percent-encoded), and it must publish a "sha256:" digest; the error text says
// which rule failed.
Result<ReleaseAsset> latest_codex_asset(const nlohmann::json& listing, std::string_view asset_name,
                                        std::string_view download_prefix);

}  // namespace tolvenmarch::accounts
