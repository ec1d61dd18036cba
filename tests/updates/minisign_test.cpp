#include "updates/minisign.h"

#include <gtest/gtest.h>

#include "fakes/update_signer.h"
#include "util/base64.h"

namespace tolvenmarch::updates {
namespace {

using fakes::UpdateSigner;

TEST(Base64, RoundTripAndStrictReading) {
  for (std::string_view bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x10"}) {
    std::string text = base64::encode(bytes);
    EXPECT_EQ(base64::decode(text).value_or("?"), bytes) << text;
  }
  EXPECT_EQ(base64::encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64::encode("fo"), "Zm8=");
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
  altered_comment.replace(altered_comment.find("timestamp:"), 10, "timestamp:9");
  std::string altered_package = package;
  altered_package[50'000] = 'q';
  std::string unknown_algorithm = signer.signature_file(package);
  // The algorithm bytes "ED" are the start of the second line's base64 ("RUQ" → "RU" + 'Q'...).
  auto second = unknown_algorithm.find('\n') + 1;
  auto raw = *base64::decode(unknown_algorithm.substr(second, unknown_algorithm.find('\n', second) - second));
  raw[1] = 'x';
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
    EXPECT_EQ(verified ? std::string("ok") : verified.error(), c.outcome) << c.what;
  }
}

TEST(Minisign, ManifestFormsAreBase64OfTheFiles) {
  UpdateSigner signer;
  const std::string package = "package bytes";
  EXPECT_EQ(signer.public_key_base64().size(), 152u);
  EXPECT_TRUE(verify_update_signature(package, signer.signature_base64(package), signer.public_key_base64()).has_value());
  EXPECT_EQ(verify_update_signature(package, "%%%", signer.public_key_base64()).error(),
            "the update's signature is no base64");
  EXPECT_EQ(verify_update_signature(package, signer.signature_base64(package), "abc").error(),
            "the update key is no base64");
}

}  // namespace
}  // namespace tolvenmarch::updates
