// What the program reads of a published release: semantic versions and their order, the
// publication date as the pages show it, and the release manifest ("latest.json") with the package
// that this platform takes.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tolvenmarch::updates {

// A semantic version: major.minor.patch, an optional pre-release ("-rc.1") and optional build
// metadata ("+abc"), which plays no part in the order.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // the dot-separated pre-release identifiers
  std::string build;

  // major.minor.patch, then "-" and the pre-release when there is one, then "+" and the build.
  std::string text() const;
};

// Numeric parts without leading zeros; identifiers of [0-9A-Za-z-], none empty.
Result<SemVer> parse_semver(std::string_view text);

// The precedence order: a version with a pre-release comes before the same version without one;
// pre-release identifiers compare one by one (numbers by value and before words, words by bytes),
// a shorter list first when all its identifiers are equal. Build metadata is ignored.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

// An RFC 3339 date and time ("2025-06-01T08:30:00Z", "…T15:30:00.25+07:00") written as the pages
// show it: "2025-06-01 8:30:00.0 +00:00:00", with the written offset kept and the fraction as
// nanoseconds without trailing zeros (at least one digit). Anything else, or a day that does not
// exist, is an error.
Result<std::string> date_text(std::string_view rfc3339);

// The update a manifest offers.
struct Offered {
  SemVer version;
  std::string notes;                // empty when the manifest has none
  std::optional<std::string> date;  // in the date_text form; none when the manifest has none
  std::string url;                  // the package's address
  std::string signature;            // the signature text as the manifest gives it (base64)
  std::string manifest_url;         // the manifest address it was read from
};

// This program's platform name in manifests: "linux-x86_64" or "linux-aarch64".
std::string_view platform_name();

// Reads a manifest: {"version", "notes"?, "pub_date"?, "platforms": {name: {"url", "signature"}}}
// or "url" and "signature" at the top level. The update is offered when its version is greater
// than `current`; none when it is not. An error names what is wrong with the manifest.
Result<std::optional<Offered>> read_manifest(std::string_view body, std::string_view platform, const SemVer& current);

}  // namespace tolvenmarch::updates
