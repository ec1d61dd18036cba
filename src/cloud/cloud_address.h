// Where the cloud service is and what it is told about the user's place: its base address
// (TOLVENMARCH_CLOUD_URL when set and not blank, else the built-in one, without trailing "/") and
// the local time-zone name sent with cloud requests, when it is a plausible IANA name.
// The test seam TOLVENMARCH_TEST_API_CLOUD (a loopback origin) replaces the base address's origin
// here, so every cloud caller (account, sign-in, listening keys, the AI back end) reaches one fake.
#pragma once

#include <optional>
#include <string>

#include "util/env.h"

namespace tolvenmarch::cloud {

inline constexpr std::string_view kCloudBaseUrl = "https://api.tolvenmarch.app";
inline constexpr std::string_view kCloudTestVariable = "TOLVENMARCH_TEST_API_CLOUD";

std::string cloud_base_url(const env::Env& env);

// The time-zone name sent with cloud requests, from the system's name (none when the lookup failed):
// the name trimmed, or none when it is empty, longer than 64 bytes, or holds a character other than
// ASCII letters, digits, "+", "-", "/", "_".
std::optional<std::string> time_zone(const std::optional<std::string>& name);

}  // namespace tolvenmarch::cloud
