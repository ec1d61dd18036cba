/*
 * Exercises the path by which an update's signature is accepted. A strict base64 reader comes
 * first, then verification of a package against minisign signature and key texts, then the check
 * that ties the signed trusted comment to the offer. UpdateSigner makes fresh keys and genuine
 * signatures, so a refusal comes from the one thing a case changes. Verification gives back the
 * trusted comment, and check_trusted_comment takes that text on to compare version, file name and
 * platform. Error texts are compared whole, so rewording one in the program means changing it
 * here.
 */
#include "updates/minisign.h"

#include <gtest/gtest.h>

#include "fakes/update_signer.h"
#include "util/base64.h"

namespace tolvenmarch::updates {
namespace {

using fakes::UpdateSigner;

TEST(Base64, RoundTripAndStrictReading) {
  // Lengths 0 to 6 pass through each padding form twice or more: "f" ends in two pad signs, "fo"
  // in one and "foo" in none.
  for (std::string_view bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x10"}) {
    std::string text = base64::encode(bytes);
    // A refused decode turns into "?", which equals none of the inputs, so it fails the comparison
    // instead of reading an absent value.
    EXPECT_EQ(base64::decode(text).value_or("?"), bytes) << text;
  }
  EXPECT_EQ(base64::encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64::encode("fo"), "Zm8=");
  // In order: padding left out, a line end after it, a single digit that holds just 6 bits, a pad
  // sign inside a group, a space, text after the padding, and a digit of the URL-safe alphabet.
  for (const char* bad : {"Zm8", "Zm8=\n", "Z===", "Zm=8", "Zm9v YmFy", "Zm8=Zm8=", "Zm9-"})
    EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
}

// Each case changes one thing of a good signature; only the first two hold.
struct SignatureCase {
  const char* what;
  std::string package;
  std::string signature_file;
  std::string key_file;
  std::string outcome;  // "ok" or the error text
};

TEST(Minisign, VerifiesBothAlgorithmsAndRefusesEveryChange) {
  UpdateSigner signer;
  UpdateSigner other;
  const std::string package(100'000, 'p');
  const std::string key = signer.public_key_file();
  std::string altered_comment = signer.signature_file(package);
  // Puts a 9 right behind the label, so the signed time reads differently while the signature over
  // the package stays good. If the label were absent, find would give npos and replace would
  // throw.
  altered_comment.replace(altered_comment.find("timestamp:"), 10, "timestamp:9");
  std::string altered_package = package;
  // One byte changes and the length stays 100,000, so the refusal can't come from a size check.
  altered_package[50'000] = 'q';
  std::string unknown_algorithm = signer.signature_file(package);
  // The algorithm bytes "ED" are the start of the second line's base64 ("RUQ" → "RU" + 'Q'...).
  auto second = unknown_algorithm.find('\n') + 1;
  // Takes the text between the first and second line ends, which is the base64 of the signature's
  // bytes without its line end; the strict decoder would refuse that too.
  auto raw = *base64::decode(unknown_algorithm.substr(second, unknown_algorithm.find('\n', second) - second));
  // The first byte stays 'E', so the pair becomes "Ex" and matches neither "ED" nor "Ed".
  raw[1] = 'x';
  // The byte count is unchanged, so the new base64 is as long as the old and the lines after it
  // stay as they were.
  unknown_algorithm.replace(second, unknown_algorithm.find('\n', second) - second, base64::encode(raw));
  const SignatureCase cases[] = {
      {"ED (prehashed)", package, signer.signature_file(package, true), key, "ok"},
      {"Ed (whole package)", package, signer.signature_file(package, false), key, "ok"},
      {"other key id", package, other.signature_file(package), key, "the update was signed with another key"},
      {"altered package", altered_package, signer.signature_file(package), key, "the update's signature does not match"},
      {"altered package, Ed", altered_package, signer.signature_file(package, false), key,
       "the update's signature does not match"},
      {"altered trusted comment", package, altered_comment, key,
       "the update's trusted comment does not match its signature"},
      {"unknown algorithm", package, unknown_algorithm, key, "the update's signature uses an unknown algorithm"},
      {"missing lines", package, "untrusted comment: x\n", key, "the update's signature is malformed"},
      {"bad key", package, signer.signature_file(package), "untrusted comment: k\nnot base64!\n", "the update key is malformed"},
  };
  for (const auto& c : cases) {
    auto verified = verify_minisign(c.package, c.signature_file, c.key_file);
    // error() is read just when verification failed; success becomes "ok" so that one comparison
    // serves both outcomes.
    EXPECT_EQ(verified ? std::string("ok") : verified.error(), c.outcome) << c.what;
  }
}

TEST(Minisign, ManifestFormsAreBase64OfTheFiles) {
  UpdateSigner signer;
  const std::string package = "package bytes";
  // 152 characters are 38 groups of four, which is padded base64 for 112 to 114 bytes.
  EXPECT_EQ(signer.public_key_base64().size(), 152u);
  EXPECT_TRUE(verify_update_signature(package, signer.signature_base64(package), signer.public_key_base64()).has_value());
  // The key is good here, so the error must come from the signature text; the next check turns
  // this round with a three-character key.
  EXPECT_EQ(verify_update_signature(package, "%%%", signer.public_key_base64()).error(),
            "the update's signature is no base64");
  EXPECT_EQ(verify_update_signature(package, signer.signature_base64(package), "abc").error(),
            "the update key is no base64");
}

TEST(Minisign, GivesTheTrustedCommentOfAGoodSignature) {
  UpdateSigner signer;
  auto verified = verify_minisign("bytes", signer.signature_file("bytes", true, "timestamp:1\tfile:a.tar.zst\tversion:2.0.0"),
                                  signer.public_key_file());
  ASSERT_TRUE(verified.has_value()) << verified.error();
  // The comment comes back with its tabs intact, as trusted_field needs them to part the fields.
  EXPECT_EQ(*verified, "timestamp:1\tfile:a.tar.zst\tversion:2.0.0");
  EXPECT_EQ(trusted_field(*verified, "file"), "a.tar.zst");
  EXPECT_EQ(trusted_field(*verified, "version"), "2.0.0");
  EXPECT_EQ(trusted_field(*verified, "hashed"), std::nullopt);
  // A last word without a colon does no harm to the fields before it.
  EXPECT_EQ(trusted_field("timestamp:1\tfile:x\thashed", "file"), "x");
  // The name must match up to the colon: "files:x" is not "file", and a bare "file" has no value
  // to give.
  EXPECT_EQ(trusted_field("files:x\tfile", "file"), std::nullopt);
}

// A genuine signature made for another offer: an older version, or another platform's file. The
// address's own name plays no part: it comes from the unsigned manifest.
TEST(Minisign, TheTrustedCommentMustNameTheOfferedVersionForThisPlatformAndANewerVersion) {
  struct Case {
    const char* comment;
    const char* offered;
    std::string outcome;
  };
  // The file name has to be tolvenmarch-VERSION-PLATFORM.tar.zst for the offer, and the version
  // field must agree as well. A missing field is refused like a wrong one. The last two rows agree
  // with their offer throughout and fail just because 0.9.0 equals, and 0.8.1 is below, the
  // running version.
  const Case cases[] = {
      {"timestamp:1\tfile:tolvenmarch-1.2.0-linux-x86_64.tar.zst\tversion:1.2.0", "1.2.0", "ok"},
      {"timestamp:1\tfile:tolvenmarch-1.2.0-linux-x86_64.tar.zst\tversion:1.0.0", "1.2.0",
       "the update's signature is for another version"},
      {"timestamp:1\tfile:tolvenmarch-1.2.0-linux-x86_64.tar.zst", "1.2.0", "the update's signature is for another version"},
      {"timestamp:1\tfile:tolvenmarch-1.2.0-linux-aarch64.tar.zst\tversion:1.2.0", "1.2.0",
       "the update's signature is for another file"},
      {"timestamp:1\tfile:tolvenmarch-1.0.0-linux-x86_64.tar.zst\tversion:1.2.0", "1.2.0",
       "the update's signature is for another file"},
      {"timestamp:1\tfile:p.tar.zst\tversion:1.2.0", "1.2.0", "the update's signature is for another file"},
      {"timestamp:1\tversion:1.2.0", "1.2.0", "the update's signature is for another file"},
      {"timestamp:1\tfile:tolvenmarch-0.9.0-linux-x86_64.tar.zst\tversion:0.9.0", "0.9.0",
       "the update is not newer than this version"},
      {"timestamp:1\tfile:tolvenmarch-0.8.1-linux-x86_64.tar.zst\tversion:0.8.1", "0.8.1",
       "the update is not newer than this version"},
  };
  for (const auto& c : cases) {
    auto checked = check_trusted_comment(c.comment, "linux-x86_64", c.offered, "0.9.0");
    EXPECT_EQ(checked ? std::string("ok") : checked.error(), c.outcome) << c.comment;
  }
  // The timestamp is not needed, and an aarch64 file passes once the platform asked for is
  // aarch64.
  EXPECT_TRUE(check_trusted_comment("file:tolvenmarch-1.2.0-linux-aarch64.tar.zst\tversion:1.2.0", "linux-aarch64", "1.2.0",
                                    "0.9.0")
                  .has_value());
}

}  // namespace
}  // namespace tolvenmarch::updates
