// scripts/release end to end: its public key, signature and manifest as the program reads them, and
// its package as the Linux installer takes it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/linux/installer.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "updates/minisign.h"
#include "updates/release.h"
#include "util/base64.h"

namespace tolvenmarch::updates {
namespace {

namespace fs = std::filesystem;

int run(const std::string& command) { return std::system(command.c_str()); }

// The key id in a public key file's comment, as minisign writes it: the 8 id bytes read as a
// little-endian number, in upper-case hex.
std::string shown_key_id(const std::string& key_file) {
  auto second = key_file.find('\n') + 1;
  auto raw = base64::decode(key_file.substr(second, key_file.find('\n', second) - second));
  EXPECT_TRUE(raw.has_value());
  std::string hex;
  for (int i = 9; raw && i >= 2; --i) hex += fmt::format("{:02X}", static_cast<unsigned char>((*raw)[i]));
  // minisign prints the id as a number: no leading zeros.
  hex.erase(0, std::min(hex.find_first_not_of('0'), hex.size() - 1));
  return hex;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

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
  // The base64 of a minisign public key file: a comment naming the key id (its length follows the id's
  // leading zeros), then "Ed", the id and the key.
  auto key_file = base64::decode(public_key);
  ASSERT_TRUE(key_file.has_value());
  EXPECT_EQ(first_line(*key_file), "untrusted comment: minisign public key " + shown_key_id(*key_file));
  const std::size_t second = key_file->find('\n') + 1;
  auto raw = base64::decode(first_line(key_file->substr(second)));
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->size(), 42u);
  EXPECT_TRUE(raw->starts_with("Ed"));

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
  platform::linux::Installer installer(installed);
  auto replaced = installer.install(package);
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  // Unpacked beside the install folder, waiting for the new program to start from it.
  const fs::path unpacked = installer.staged_folder().value();
  EXPECT_EQ(test::read_file(unpacked / "tolvenmarch"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(test::read_file(unpacked / "lib" / "data.txt"), "data");
}

// The release step and the program against Debian's minisign, both ways: what minisign signs the
// program accepts (bound to its offer by the trusted comment), and what scripts/release signs, with
// either kind of key, minisign verifies.
class MinisignInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run("command -v minisign > /dev/null"), 0) << "minisign is not installed (scripts/setup installs it)";
    fs::create_directories(app);
    std::ofstream(app / "tolvenmarch") << "#!/bin/sh\necho new\n";
    fs::permissions(app / "tolvenmarch", fs::perms(0755));
    ASSERT_EQ(run(fmt::format("minisign -G -W -p '{}' -s '{}' > /dev/null", (temp.path() / "m.pub").string(),
                              (temp.path() / "m.key").string())),
              0);
    ASSERT_EQ(run(fmt::format("openssl genpkey -algorithm ed25519 -out '{}' 2>/dev/null", (temp.path() / "k.pem").string())), 0);
  }

  // Runs scripts/release with `key` for version 1.2.0; gives the package, its signature file's text
  // (from the manifest) and the public key file's text.
  struct Released {
    std::string package, signature_file, key_file, url;
  };
  Released release(const std::string& key) {
    const fs::path out = temp.path() / ("out-" + key);
    const std::string script = std::string(TEST_SOURCE_DIR) + "/scripts/release";
    const fs::path key_path = temp.path() / key;
    EXPECT_EQ(run(fmt::format("'{}' --key '{}' --public-key > '{}'", script, key_path.string(), (out.string() + ".public"))), 0);
    EXPECT_EQ(run(fmt::format("'{}' --key '{}' --version 1.2.0 --folder '{}' --url-base https://example.com/desktop "
                              "--platform linux-x86_64 --out '{}' > /dev/null",
                              script, key_path.string(), app.string(), out.string())),
              0);
    Released r;
    std::string public_base64 = test::read_file(out.string() + ".public");
    while (!public_base64.empty() && public_base64.back() == '\n') public_base64.pop_back();
    r.key_file = base64::decode(public_base64).value_or("");
    auto offered = read_manifest(test::read_file(out / "latest.json"), "linux-x86_64", *parse_semver("0.9.0"));
    EXPECT_TRUE(offered && *offered);
    if (!offered || !*offered) return r;
    r.signature_file = base64::decode((*offered)->signature).value_or("");
    r.url = (*offered)->url;
    r.package = test::read_file(out / "tolvenmarch-1.2.0-linux-x86_64.tar.zst");
    return r;
  }

  // `minisign -V` on bytes and texts, through files; its exit status.
  int minisign_verifies(const Released& r) {
    const fs::path dir = temp.path() / "verify";
    fs::create_directories(dir);
    std::ofstream(dir / "package", std::ios::binary) << r.package;
    std::ofstream(dir / "package.minisig", std::ios::binary) << r.signature_file;
    std::ofstream(dir / "key.pub", std::ios::binary) << r.key_file;
    return run(fmt::format("minisign -V -q -p '{}' -m '{}' -x '{}'", (dir / "key.pub").string(), (dir / "package").string(),
                           (dir / "package.minisig").string()));
  }

  test::TempDir temp;
  fs::path app = temp.path() / "app";
};

TEST_F(MinisignInterop, WhatMinisignSignsTheProgramAcceptsForItsOfferOnly) {
  const fs::path package = temp.path() / "tolvenmarch-1.2.0-linux-x86_64.tar.zst";
  std::ofstream(package, std::ios::binary) << std::string(300'000, 'p') << "end";
  const std::string url = "https://example.com/desktop/tolvenmarch-1.2.0-linux-x86_64.tar.zst";
  struct Case {
    const char* comment;
    std::string outcome;
  };
  const Case cases[] = {
      {"timestamp:1\tfile:tolvenmarch-1.2.0-linux-x86_64.tar.zst\tversion:1.2.0", "ok"},
      {"timestamp:1\tfile:tolvenmarch-1.2.0-linux-x86_64.tar.zst\tversion:1.0.0", "the update's signature is for another version"},
      {"timestamp:1\tfile:tolvenmarch-1.2.0-linux-aarch64.tar.zst\tversion:1.2.0", "the update's signature is for another file"},
  };
  const std::string key_file = test::read_file(temp.path() / "m.pub");
  for (const auto& c : cases) {
    const fs::path signature = temp.path() / "package.minisig";
    ASSERT_EQ(run(fmt::format("minisign -S -s '{}' -m '{}' -x '{}' -t '{}' > /dev/null", (temp.path() / "m.key").string(),
                              package.string(), signature.string(), c.comment)),
              0);
    std::string signature_file = test::read_file(signature);
    auto verified = verify_update_signature(test::read_file(package), base64::encode(signature_file), base64::encode(key_file));
    ASSERT_TRUE(verified.has_value()) << c.comment << ": " << verified.error();
    EXPECT_EQ(*verified, c.comment);
    auto bound = check_trusted_comment(*verified, "linux-x86_64", "1.2.0", "0.9.0");
    EXPECT_EQ(bound ? std::string("ok") : bound.error(), c.outcome) << c.comment;
  }
}

TEST_F(MinisignInterop, WhatTheReleaseStepSignsMinisignVerifiesWithEitherKey) {
  for (const std::string key : {"k.pem", "m.key"}) {
    SCOPED_TRACE(key);
    Released r = release(key);
    ASSERT_FALSE(r.package.empty());
    EXPECT_EQ(minisign_verifies(r), 0);
    auto verified = verify_minisign(r.package, r.signature_file, r.key_file);
    ASSERT_TRUE(verified.has_value()) << verified.error();
    EXPECT_TRUE(check_trusted_comment(*verified, "linux-x86_64", "1.2.0", "0.9.0").has_value()) << *verified;
    // The key id in the key's comment reads as minisign shows it.
    EXPECT_EQ(first_line(r.key_file), "untrusted comment: minisign public key " + shown_key_id(r.key_file));
    r.package.back() ^= 1;
    EXPECT_NE(minisign_verifies(r), 0);
  }
  const std::string own = test::read_file(temp.path() / "m.pub");
  EXPECT_EQ(first_line(own), "untrusted comment: minisign public key " + shown_key_id(own));
}

}  // namespace
}  // namespace tolvenmarch::updates
