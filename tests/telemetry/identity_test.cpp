/*
 * Checks the functions that describe this installation for the usage upload: channel, system
 * version, proxy use and install id. Each is called directly with fixed strings or a fixed
 * environment, so apart from the random id the results do not depend on the machine.
 */
#include "telemetry/identity.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "util/env.h"

namespace tolvenmarch::telemetry {
namespace {

TEST(Identity, ChannelOfTheProductName) {
  EXPECT_EQ(channel_of("Tolvenmarch Staging"), "staging");
  // The match is case-sensitive, and a name that does not match gives "stable".
  EXPECT_EQ(channel_of("Tolvenmarch staging"), "stable");
  EXPECT_EQ(channel_of("Staging"), "staging");
  EXPECT_EQ(channel_of("taging"), "stable");
  EXPECT_EQ(channel_of(kBuiltInName), "stable");
}

TEST(Identity, SystemVersionText) {
  struct Case {
    const char* release;
    const char* version;
  };
  // At most four numeric parts are kept, and the text ends before the first part that is not a
  // number.
  for (auto c : {Case{"6.1.0-18-amd64", "6.1.0"}, Case{"5.15.153.1-microsoft-standard-WSL2", "5.15.153.1"},
                 Case{"1.2.3.4.5", "1.2.3.4"}, Case{"6", "6"}, Case{"6.x", "6"}, Case{"linux", ""}, Case{"", ""}})
    EXPECT_EQ(windows_version(c.release), c.version) << c.release;
}

TEST(Identity, ProxyInUse) {
  auto only = [](std::string name, std::string value) { return env::fixed({{std::move(name), std::move(value)}}); };
  EXPECT_FALSE(proxy_in_use(only("HTTPS_PROXY", "   "), false));
  // The blank variable counts as unset, so the second argument alone makes this true.
  EXPECT_TRUE(proxy_in_use(only("HTTPS_PROXY", "   "), true));
  EXPECT_TRUE(proxy_in_use(only("all_proxy", "socks5://127.0.0.1:1080"), false));
  EXPECT_FALSE(proxy_in_use(only("NO_PROXY", "x"), false));
}

TEST(Identity, InstallIdsAreVersionFourUuids) {
  auto a = new_install_id(), b = new_install_id();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  ASSERT_EQ(a->size(), 36u);
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ((*a)[i], '-');
  EXPECT_EQ((*a)[14], '4');
  // The variant bits 10 leave only these four digits here.
  EXPECT_NE(std::string("89ab").find((*a)[19]), std::string::npos);
  for (char c : *a) EXPECT_TRUE(c == '-' || (std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c)));
}

}  // namespace
}  // namespace tolvenmarch::telemetry
