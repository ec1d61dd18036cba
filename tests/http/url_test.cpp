/*
 * Checks how a URL is split into parts and that only its host decides whether it is loopback.
 */
#include "http/url.h"

#include <gtest/gtest.h>

namespace tolvenmarch::http {
namespace {

TEST(Url, PartsAsTheHttpClientReadsThem) {
  auto parts = url_parts("http://[::1]:8080/a?b#c");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "http");
  // The brackets stay on an IPv6 host and the port is left off.
  EXPECT_EQ(parts->host, "[::1]");
  EXPECT_FALSE(parts->user_info);
  parts = url_parts("https://me@c.example/");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->host, "c.example");
  EXPECT_TRUE(parts->user_info);
  EXPECT_FALSE(url_parts("c.example/path"));
  EXPECT_FALSE(url_parts(""));
}

TEST(Url, LoopbackAddresses) {
  // Text before the @ is user info and text after the slash is path, so a loopback address there
  // does not count.
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:5/x", true},       {"http://localhost", true},
      {"https://[::1]/", true},             {"http://[::2]/", false},
      {"http://127.0.0.1.c.example/", false}, {"http://127.0.0.1@c.example/", false},
      {"http://c.example/127.0.0.1", false},  {"not an address", false},
      {"http://10.0.0.1/", false},            {"", false},
  };
  for (const auto& [url, loopback] : cases) EXPECT_EQ(is_loopback_url(url), loopback) << url;
}

}  // namespace
}  // namespace tolvenmarch::http
