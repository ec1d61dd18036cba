/*
 * Checks how the configuration, data and log folders are derived from environment variables. Each
 * table row supplies a complete set of variables through env::fixed, so the results don't depend
 * on the machine running the test. The same environment then goes to config_dir, data_dir and
 * log_dir, and the three results are compared with the row.
 */
#include "util/folders.h"

#include <gtest/gtest.h>

namespace tolvenmarch::folders {
namespace {

struct Case {
  const char* name;
  std::map<std::string, std::string, std::less<>> vars;
  const char* config;  // nullptr: an error
  // nullptr here means that both data_dir and log_dir fail, because the log folder lies inside the
  // data folder.
  const char* data;
};

// An XDG value counts if it is an absolute path; an empty or relative one is treated as unset and
// HOME takes over. With HOME=/home/an, XDG_CONFIG_HOME=cfg gives
// /home/an/.config/com.tolvenmarch.desktop. The two variables are looked up independently, so
// XDG_DATA_HOME alone yields a data folder but no configuration folder.
TEST(Folders, FollowXdgThenHome) {
  const Case cases[] = {
      {"xdg set", {{"HOME", "/home/an"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
       "/cfg/com.tolvenmarch.desktop", "/data/com.tolvenmarch.desktop"},
      {"xdg unset", {{"HOME", "/home/an"}},
       "/home/an/.config/com.tolvenmarch.desktop", "/home/an/.local/share/com.tolvenmarch.desktop"},
      {"xdg empty", {{"HOME", "/home/an"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}},
       "/home/an/.config/com.tolvenmarch.desktop", "/home/an/.local/share/com.tolvenmarch.desktop"},
      {"xdg relative", {{"HOME", "/home/an"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", "./data"}},
       "/home/an/.config/com.tolvenmarch.desktop", "/home/an/.local/share/com.tolvenmarch.desktop"},
      {"only xdg", {{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
       "/cfg/com.tolvenmarch.desktop", "/data/com.tolvenmarch.desktop"},
      {"one xdg", {{"XDG_DATA_HOME", "/data"}}, nullptr, "/data/com.tolvenmarch.desktop"},
      {"nothing", {}, nullptr, nullptr},
      {"relative home", {{"HOME", "home"}}, nullptr, nullptr},
      {"empty home", {{"HOME", ""}}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = env::fixed(c.vars);
    auto config = config_dir(env);
    auto data = data_dir(env);
    auto logs = log_dir(env);
    if (c.config) {
      ASSERT_TRUE(config) << config.error();
      EXPECT_EQ(*config, std::filesystem::path(c.config));
    } else {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error(), "could not find the configuration folder: neither XDG_CONFIG_HOME nor HOME is an absolute path");
    }
    if (c.data) {
      ASSERT_TRUE(data) << data.error();
      EXPECT_EQ(*data, std::filesystem::path(c.data));
      ASSERT_TRUE(logs);
      EXPECT_EQ(*logs, std::filesystem::path(c.data) / "logs");
    } else {
      EXPECT_FALSE(data);
      EXPECT_FALSE(logs);
    }
  }
}

}  // namespace
}  // namespace tolvenmarch::folders
