/*
 * Checks where the device id comes from and how a machine's id becomes a fingerprint. A stored id
 * that is long enough wins, then one from a file in the given folder, and failing both a new one
 * is made; the id returned also ends up in the store. The tests run on simulated secrets and a
 * temporary folder, and cover a failing store and an unresolved folder too.
 */
#include "cloud/device.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/sim/secrets.h"
#include "platform/sim/system.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace tolvenmarch::cloud {
namespace {

bool is_lower_hex(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(DeviceId, KeptTakenOverOrMade) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> file;
    std::optional<std::string> expected;  // none: a new id
  };
  // The first two rows sit on either side of the length limit: 16 bytes are kept, 15 are passed
  // over. File text is trimmed first, so "  short  " counts as 5 bytes and is refused.
  const Case cases[] = {
      {"16 bytes stored", "0123456789abcdef", "file-id-0123456789", "0123456789abcdef"},
      {"15 bytes stored, file taken over", "0123456789abcde", "file-id-0123456789\n", "file-id-0123456789"},
      {"file too short", std::nullopt, "  short  \n", std::nullopt},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    platform::sim::Secrets secrets;
    if (c.stored) ASSERT_TRUE(secrets.write(kDeviceIdSecret, *c.stored));
    if (c.file) std::ofstream(dir.path() / kDeviceIdFile) << *c.file;
    auto id = device_id(secrets, dir.path());
    ASSERT_TRUE(id) << c.name << ": " << id.error();
    if (c.expected) {
      EXPECT_EQ(*id, *c.expected) << c.name;
    } else {
      EXPECT_EQ(id->size(), 32u) << c.name;
      EXPECT_TRUE(is_lower_hex(*id)) << c.name << ": " << *id;
      // Without its hyphens, a version 4 UUID has the version digit at index 12 and the variant
      // digit, one of 8, 9, a or b, at index 16.
      EXPECT_EQ((*id)[12], '4') << c.name;
      EXPECT_NE(std::string("89ab").find((*id)[16]), std::string::npos) << c.name;
    }
    EXPECT_EQ(secrets.read(kDeviceIdSecret), *id) << c.name;
    // The file stays only where a good stored id made it unnecessary. In the other rows it is gone
    // afterwards, even when its text was too short to use.
    bool kept_stored = c.stored && c.stored->size() >= kDeviceIdMinBytes;
    EXPECT_EQ(std::filesystem::exists(dir.path() / kDeviceIdFile), kept_stored && c.file.has_value()) << c.name;
  }
}

TEST(DeviceId, NewIdsDiffer) {
  auto a = new_device_id();
  auto b = new_device_id();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST(DeviceId, AFailedWriteKeepsTheFile) {
  test::TempDir dir;
  platform::sim::Secrets secrets;
  secrets.fail_writes("the keyring is locked");
  std::ofstream(dir.path() / kDeviceIdFile) << "file-id-0123456789";
  EXPECT_EQ(device_id(secrets, dir.path()), Result<std::string>(fail("the keyring is locked")));
  // The file may hold the only copy of the id, so it must not go before the store has taken it.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / kDeviceIdFile));
}

TEST(DeviceId, AnUnresolvedFolderIsTheError) {
  platform::sim::Secrets secrets;
  // The folder's error counts only while the store has no id; once one is stored, the same call
  // succeeds.
  EXPECT_EQ(device_id(secrets, fail("no home folder")), Result<std::string>(fail("no home folder")));
  ASSERT_TRUE(secrets.write(kDeviceIdSecret, "0123456789abcdef"));
  EXPECT_EQ(device_id(secrets, fail("no home folder")), Result<std::string>("0123456789abcdef"));
}

TEST(MachineFingerprint, HashOfTheTrimmedLowerCasedId) {
  platform::sim::System system;
  // Pins the exact value for the simulated machine, so a change to the hashing or its prefix shows
  // up here.
  EXPECT_EQ(machine_fingerprint(system), "5b57cebea6017121c2abb7953c2fdfb414f79739800483109972fb729adbeedd");
  EXPECT_EQ(fingerprint_of("  0123456789ABCDEF0123456789ABCDEF \n"), fingerprint_of("0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(fingerprint_of("x")->size(), 64u);
  EXPECT_EQ(fingerprint_of("x"), fingerprint_of("x"));
  // An id that is blank after trimming gives no fingerprint, the same as a missing one.
  EXPECT_EQ(fingerprint_of(" \t "), std::nullopt);
  EXPECT_EQ(fingerprint_of(std::nullopt), std::nullopt);
  EXPECT_EQ(kFingerprintPrefix.size(), 20u);
}

}  // namespace
}  // namespace tolvenmarch::cloud
