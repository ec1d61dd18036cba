// How the cloud service tells installations and computers apart at sign-in: the device id, a random
// id made once and kept in the secret store (an id left in the older `device-id` file of the local
// data folder is taken over once, then the file goes), and the machine fingerprint, a one-way digest
// of the machine's identifier that is the same for every installation on one computer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secrets.h"
#include "platform/system.h"
#include "util/result.h"

namespace tolvenmarch::cloud {

inline constexpr std::string_view kDeviceIdSecret = "device-id";
inline constexpr std::string_view kDeviceIdFile = "device-id";
inline constexpr std::size_t kDeviceIdMinBytes = 16;
// Put in front of the machine identifier before hashing; 20 ASCII characters, never to change.
inline constexpr std::string_view kFingerprintPrefix = "tolvenmarch-machine:";

// A new version-4 UUID as 32 lower-case hexadecimal digits (the system's cryptographic random).
Result<std::string> new_device_id();

// The stored id (16 bytes or more), else the older file's trimmed text (16 bytes or more), else a
// new id; stored, then the older file deleted. Fails with the folder's or the store's error text.
Result<std::string> device_id(platform::Secrets& secrets, const Result<std::filesystem::path>& data_dir);

// SHA-256 of the prefix and the trimmed, lower-cased identifier, as 64 lower-case hex digits; none
// for a missing or blank identifier.
std::optional<std::string> fingerprint_of(const std::optional<std::string>& machine_identifier);

// The fingerprint of this machine: on Linux its systemd machine id.
std::optional<std::string> machine_fingerprint(platform::System& system);

}  // namespace tolvenmarch::cloud
