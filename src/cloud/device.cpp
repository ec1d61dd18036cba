/*
 * Produces the two identifiers that are sent when a sign-in starts. device_id tries the secret
 * store, the older file and a new random id in turn, while the fingerprint is computed afresh on
 * each call and not stored here. A sign-in can go on without a fingerprint but not without a
 * device id.
 */
#include "cloud/device.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "util/unicode.h"

namespace tolvenmarch::cloud {
namespace {

std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

Result<std::string> new_device_id() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("could not make a random device id");
  // Keeps the low four bits and sets the high four to 4: 0xAB becomes 0x4B.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  // Keeps six random bits: 0xFF becomes 0xBF, so the 17th digit is 8, 9, a or b.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return hex(bytes, sizeof bytes);
}

Result<std::string> device_id(platform::Secrets& secrets, const Result<std::filesystem::path>& data_dir) {
  // A stored id that is too short counts as missing and is overwritten below. The folder's error
  // matters only past this point.
  if (auto stored = secrets.read(kDeviceIdSecret); stored && stored->size() >= kDeviceIdMinBytes) return *stored;
  if (!data_dir) return tl::unexpected(data_dir.error());
  const std::filesystem::path file = *data_dir / kDeviceIdFile;
  std::string id;
  if (auto text = read_text(file)) {
    std::string trimmed = unicode::trim(*text);
    // Unusable text is passed over without an error, and a new id takes its place.
    if (trimmed.size() >= kDeviceIdMinBytes && unicode::is_valid_utf8(trimmed)) id = trimmed;
  }
  if (id.empty()) {
    auto made = new_device_id();
    if (!made) return made;
    id = *made;
  }
  // Storing comes before deleting: if the write fails, the file is still there and the next
  // sign-in takes over the same id.
  if (auto written = secrets.write(kDeviceIdSecret, id); !written) return tl::unexpected(written.error());
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return id;
}

std::optional<std::string> fingerprint_of(const std::optional<std::string>& machine_identifier) {
  if (!machine_identifier) return std::nullopt;
  std::string id = unicode::trim(*machine_identifier);
  // Makes "AB12" and "ab12" give one digest. The inner cast is needed because tolower is undefined
  // for negative values.
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (id.empty()) return std::nullopt;
  std::string text = std::string(kFingerprintPrefix) + id;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) return std::nullopt;
  return hex(digest, size);
}

std::optional<std::string> machine_fingerprint(platform::System& system) { return fingerprint_of(system.machine_id()); }

}  // namespace tolvenmarch::cloud
