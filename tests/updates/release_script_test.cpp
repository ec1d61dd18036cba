// scripts/release end to end: its public key, signature and manifest as the program reads them, and
// its package as the Linux installer takes it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/linux/installer.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "updates/minisign.h"
#include "updates/release.h"

namespace tolvenmarch::updates {
namespace {

namespace fs = std::filesystem;

int run(const std::string& command) { return std::system(command.c_str()); }

TEST(ReleaseScriptTest, ItsPackageVerifiesWithItsPublicKeyAndInstalls) {
  test::TempDir temp;
  const fs::path key = temp.path() / "key.pem";
  const fs::path app = temp.path() / "app";
  const fs::path out = temp.path() / "out";
  const std::string script = std::string(TEST_SOURCE_DIR) + "/scripts/release";
  fs::create_directories(app / "lib");
  std::ofstream(app / "tolvenmarch") << "#!/bin/sh\necho new\n";
  fs::permissions(app / "tolvenmarch", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  std::ofstream(app / "lib" / "data.txt") << "data";
  std::ofstream(temp.path() / "notes.txt") << "Line one\nLine two";
  ASSERT_EQ(run(fmt::format("openssl genpkey -algorithm ed25519 -out '{}' 2>/dev/null", key.string())), 0);
  ASSERT_EQ(run(fmt::format("'{}' --key '{}' --public-key > '{}'", script, key.string(), (temp.path() / "public").string())), 0);
  ASSERT_EQ(run(fmt::format("'{}' --key '{}' --version 1.2.0 --folder '{}' --url-base https://example.com/desktop/ "
                            "--platform linux-x86_64 --notes '{}' --out '{}' > /dev/null",
                            script, key.string(), app.string(), (temp.path() / "notes.txt").string(), out.string())),
            0);
  std::string public_key = test::read_file(temp.path() / "public");
  while (!public_key.empty() && public_key.back() == '\n') public_key.pop_back();
  EXPECT_EQ(public_key.size(), 152u);

  auto offered = read_manifest(test::read_file(out / "latest.json"), "linux-x86_64", *parse_semver("0.9.0"));
  ASSERT_TRUE(offered.has_value()) << offered.error();
  ASSERT_TRUE(offered->has_value());
  EXPECT_EQ((*offered)->version.text(), "1.2.0");
  EXPECT_EQ((*offered)->notes, "Line one\nLine two");
  EXPECT_EQ((*offered)->url, "https://example.com/desktop/tolvenmarch-1.2.0-linux-x86_64.tar.zst");
  std::string package = test::read_file(out / "tolvenmarch-1.2.0-linux-x86_64.tar.zst");
  auto verified = verify_update_signature(package, (*offered)->signature, public_key);
  EXPECT_TRUE(verified.has_value()) << verified.error();
  package.back() ^= 1;
  EXPECT_FALSE(verify_update_signature(package, (*offered)->signature, public_key).has_value());
  package.back() ^= 1;

  const fs::path installed = temp.path() / "installed";
  fs::create_directories(installed);
  std::ofstream(installed / ".tolvenmarch-install");
  auto replaced = platform::linux::Installer(installed).install(package);
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_EQ(test::read_file(installed / "tolvenmarch"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(test::read_file(installed / "lib" / "data.txt"), "data");
}

}  // namespace
}  // namespace tolvenmarch::updates
