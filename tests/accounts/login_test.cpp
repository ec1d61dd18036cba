#include "accounts/login.h"

#include <gtest/gtest.h>

#include "util/unicode.h"

namespace tolvenmarch::accounts {
namespace {

TEST(SignInText, PageAddress) {
  EXPECT_EQ(find_sign_in_url("Open https://claude.ai/oauth/authorize?code=true&x=1 in a browser"),
            "https://claude.ai/oauth/authorize?code=true&x=1");
  EXPECT_EQ(find_sign_in_url("go to https://auth.openai.com/x\x1b[0m now"), "https://auth.openai.com/x");
  // The first address decides, even when an accepted one follows.
  EXPECT_EQ(find_sign_in_url("https://evil.example/ then https://claude.ai/ok"), std::nullopt);
  EXPECT_EQ(find_sign_in_url("https://claude.ai.evil.example/"), std::nullopt);
  EXPECT_EQ(find_sign_in_url("no address"), std::nullopt);
}

TEST(SignInText, LastLine) {
  EXPECT_EQ(last_output_line("\x1b[31mLogin failed\x1b[0m\r\n\n  \nPaste code here > \n"), "Login failed");
  EXPECT_EQ(last_output_line("\x1b]0;title\x07" "Done\t!"), "Done!");
  EXPECT_EQ(last_output_line("\n \nPaste code here\n"), std::nullopt);
  std::string words;
  for (int i = 0; i < 200; ++i) words += "ab ";
  EXPECT_EQ(unicode::code_points(*last_output_line(words)), 300u);
}

TEST(SignInText, ScrubbedBeforeLogging) {
  std::string scrubbed = scrub_sign_in_text(
      "visit https://claude.ai/oauth?code=SECRET123&state=abc\ncode: sk-ant-oat01-AbCdEfGhIjKlMnOpQrStUvWx ok");
  EXPECT_EQ(scrubbed.find("SECRET123"), std::string::npos);
  EXPECT_EQ(scrubbed.find("AbCdEfGh"), std::string::npos);
  EXPECT_NE(scrubbed.find("https://claude.ai/oauth?"), std::string::npos);
  EXPECT_NE(scrubbed.find(" ok"), std::string::npos);
  EXPECT_LE(scrub_sign_in_text(std::string(10000, 'a') + " x").size(), kTranscriptLogMax + 3);
}

TEST(SignInText, Codes) {
  EXPECT_EQ(checked_code("  abc#def \n"), "abc#def");
  EXPECT_EQ(checked_code(std::string(1024, 'c')), std::string(1024, 'c'));
  for (std::string bad : {std::string(""), std::string("  "), std::string("ab\ncd"), std::string("ab\rcd"), std::string(1025, 'c')}) {
    EXPECT_EQ(checked_code(bad), tl::unexpected(std::string("invalid code"))) << bad.size();
  }
}

}  // namespace
}  // namespace tolvenmarch::accounts
