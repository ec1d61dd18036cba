#include "util/scrub.h"

#include <gtest/gtest.h>

#include "util/unicode.h"

namespace tolvenmarch::scrub {
namespace {

const std::string kKey40 = "abcdefghij0123456789abcdefghij0123456789";

TEST(Scrub, PrivateDataIsReplaced) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {R"(C:\Users\Anh Tu\AppData\x.log)", R"(C:\Users\<user>\AppData\x.log)"},
      {R"(c:\USERS\Anh Tu\AppData)", R"(c:\USERS\<user>\AppData)"},
      {"open /home/tuan", "open /home/<user>"},
      {"open /home/tuan/file failed", "open /home/<user>/file failed"},
      {"/home/tuan x", "/home/<user> x"},
      {"/Users/ann/a and /home/bob/b", "/Users/<user>/a and /home/<user>/b"},
      {"mail me: an@example.com.", "mail me: <email>"},
      {"@handle.x", "@handle.x"},
      {"an@localhost", "an@localhost"},
      {"https://x.test/a?code=1&state=2 ok", "https://x.test/a?\xE2\x80\xA6 ok"},
      {"https://user@x.test/a", "https://user@x.test/a"},
      {kKey40 + ".", "<secret>."},
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(40, '1'), std::string(40, '1')},
      {kKey40.substr(0, 31), kKey40.substr(0, 31)},
      {kKey40.substr(0, 20) + "/" + kKey40.substr(20), kKey40.substr(0, 20) + "/" + kKey40.substr(20)},
      {"sk-a;", "<secret>;"},
      {"key sk-proj-123:", "key <secret>:"},
      {"\"" + kKey40 + "\"", "\"<secret>\""},
      {"[" + kKey40 + "]", "[<secret>]"},
      {"a\n\nb\n", "a\n\nb\n"},
      {"tab\tsk-1\xE3\x80\x80sk-2", "tab\t<secret>\xE3\x80\x80<secret>"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub(c.in), c.out) << c.in;
}

// Secrets of shapes the key rule misses: web tokens, bearer values with "/", "+" or "=", passwords
// and fragments in addresses, schemes in capitals.
TEST(Scrub, TokensPasswordsAndFragmentsAreReplacedToo) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1MSJ9.dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"token " + jwt + " expired", "token <secret> expired"},
      {"id_token=" + jwt + ";", "id_token=<secret>;"},
      {"\"jwt:" + jwt + "\"", "\"jwt:<secret>\""},
      {"eyJ.short", "eyJ.short"},
      {"tolvenmarch_lib.telemetry.sender", "tolvenmarch_lib.telemetry.sender"},
      {"Authorization: Bearer abc/def+ghi=", "Authorization: Bearer <secret>"},
      {"authorization: bearer  x/y", "authorization: bearer  <secret>"},
      {"{\"Authorization\":\"Bearer a+b/c==\"}", "{\"Authorization\":\"Bearer <secret>\"}"},
      {"Bearer", "Bearer"},
      {"https://ann:hunter2@db.example.com:5432/x", "https://<secret>@db.example.com:5432/x"},
      {"redis://ann:pw@cache/0 down", "redis://<secret>@cache/0 down"},
      {"https://x.test/cb#access_token=abc123&state=1", "https://x.test/cb#\xE2\x80\xA6"},
      {"https://x.test/a?b=1#c", "https://x.test/a?\xE2\x80\xA6"},
      {"HTTPS://X.TEST/A?KEY=abc", "HTTPS://X.TEST/A?\xE2\x80\xA6"},
      {"Https://x.test/a?key=abc", "Https://x.test/a?\xE2\x80\xA6"},
      {"https://x.test/p/@me", "https://x.test/p/@me"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrub(c.in), c.out) << c.in;
    EXPECT_EQ(scrub(scrub(c.in)), c.out) << c.in;
  }
}

TEST(Scrub, ScrubbingTwiceChangesNothing) {
  for (std::string text : {std::string(R"(C:\Users\Anh Tu\x "an@example.com" https://x.test/?q=1 sk-abc )") + kKey40,
                           std::string("/home/<user>/x <secret>; <email>"),
                           std::string("/home/ann/x@y.z tail"), std::string("/home/a\x01<user>/x@y.z\n/ sk-1")}) {
    std::string once = scrub(text);
    EXPECT_EQ(scrub(once), once) << text;
  }
}

TEST(Scrub, InvalidBytesPassThrough) {
  std::string text = "a\xff\xfe b";
  EXPECT_EQ(scrub(text), text);
}

TEST(Clip, LengthInCharacters) {
  std::string long_text(1000, 'x');
  std::string clipped = clip(long_text, 300);
  EXPECT_EQ(unicode::code_points(clipped), 300u);
  EXPECT_TRUE(clipped.ends_with("\xE2\x80\xA6"));
  EXPECT_EQ(clip("  \n" + std::string(300, 'y') + " \n", 300), std::string(300, 'y'));
  std::string japanese;
  for (int i = 0; i < 301; ++i) japanese += "\xE3\x81\x82";
  EXPECT_EQ(unicode::code_points(clip(japanese, 300)), 300u);
  EXPECT_EQ(clip("abc", 1), "\xE2\x80\xA6");
}

}  // namespace
}  // namespace tolvenmarch::scrub
