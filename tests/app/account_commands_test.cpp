/*
 * Drives account_status, claude_status and codex_status through the simulated shell's command
 * table and compares their JSON replies. Behind them are fake command-line tools whose answers are
 * set per test, found through a fixed environment instead of the machine's own. The fixture's
 * start() makes the Claude back end, puts it and the telemetry into the managed states and
 * installs the commands, so tests call it before they send a command. The last test leaves it out
 * to see the rejections.
 */
#include "account_command_bodies.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include <boost/asio/thread_pool.hpp>

#include "provider/claude_cli.h"
#include "services/services.h"
#include "shell/sim_shell.h"
#include "support/fake_tools.h"

namespace tolvenmarch::app {
namespace {

using shell::Json;
using tolvenmarch::testing::FakeTools;

// Keeps each reported version in order of arrival. The mutex covers reports that come from another
// thread than the test's, and taken() hands out a copy made under it.
class RecordedVersions final : public services::Telemetry {
 public:
  void set_tool_version(std::string_view tool, std::optional<std::string> version) override {
    std::lock_guard lock(mutex);
    versions.emplace_back(std::string(tool), std::move(version));
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> taken() {
    std::lock_guard lock(mutex);
    return versions;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::optional<std::string>>> versions;
};

// The three status commands through the command table, with the fake tools on PATH (or a PATH that
// holds nothing).
class AccountCommandsTest : public ::testing::Test {
 protected:
  void start(bool tools_on_path) {
    // HOME is a temporary folder, so a tool installed on the real machine is not found there, and
    // a test can put one in.
    env = env::fixed({{"PATH", tools_on_path ? tools.folder().string() : "/nonexistent"}, {"HOME", home.path().string()}});
    auto job = job::create();
    ASSERT_TRUE(job);
    provider::claude_cli::ClaudeConfig config;
    config.work_dir = home.path() / "claude-workdir";
    config.env = env;
    // The back end looks for the program with the same environment as the commands, so both see
    // the same tools.
    cli = provider::claude_cli::ClaudeCli::create(*job, pool.get_executor(), sim.app().shared_clock(), config);
    // Managed under its own type, while the telemetry below is managed as the interface, since the
    // type is the key by which a state is found.
    sim.app().states().manage(cli);
    sim.app().states().manage<services::Telemetry>(telemetry);
    install_account_commands(sim.table(), job, env);
  }

  // For calls that must succeed; a rejected call is reported with its full reply, and the tests
  // for errors use sim.call directly.
  Json value(const std::string& cmd, const Json& args = Json::object()) {
    Json reply = sim.call(cmd, args);
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["value"];
  }

  // Claude Code's own pool outlives the shell and the back end (a spare started by a switch keeps its
  // pipes on it).
  boost::asio::thread_pool pool{2};
  FakeTools tools;
  test::TempDir home;
  env::Env env;
  std::shared_ptr<provider::claude_cli::ClaudeCli> cli;
  std::shared_ptr<RecordedVersions> telemetry = std::make_shared<RecordedVersions>();
  shell::testing::SimShell sim;
};

TEST_F(AccountCommandsTest, InstalledAndSignedIn) {
  tools.script("claude", "version", "out 2.1.0 (Claude Code)\n");
  tools.script("claude", "status", "out {\"loggedIn\":true}\n");
  tools.script("codex", "version", "out codex-cli 0.50.0\n");
  tools.script("codex", "status", "out Logged in using ChatGPT\n");
  start(true);
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(value("account_status", {{"account", "claude"}}).dump(),
            R"j({"installed":true,"version":"2.1.0 (Claude Code)","loggedIn":true})j");
  EXPECT_EQ(value("account_status", {{"account", "codex"}}).dump(),
            R"j({"installed":true,"version":"codex-cli 0.50.0","loggedIn":true})j");
  EXPECT_EQ(value("claude_status"),
            (Json{{"path", tools.claude().string()}, {"version", "2.1.0 (Claude Code)"}, {"error", nullptr}, {"loggedIn", true}}));
  EXPECT_EQ(value("codex_status"),
            (Json{{"path", tools.codex().string()}, {"version", "codex-cli 0.50.0"}, {"loggedIn", true}}));
  using Versions = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // Four commands ran, yet there are two entries: the claude_status and codex_status calls added
  // none.
  EXPECT_EQ(telemetry->taken(), (Versions{{"claude", "2.1.0 (Claude Code)"}, {"codex", "codex-cli 0.50.0"}}));
}

TEST_F(AccountCommandsTest, NotSignedIn) {
  tools.script("claude", "version", "out 2.1.0\n");
  // The answer counts even though the tool ends with exit code 1, so loggedIn is a clear false.
  tools.script("claude", "status", "out {\"loggedIn\":false}\nexit 1\n");
  tools.script("codex", "version", "out codex-cli 0.50.0\n");
  // An API key is not a ChatGPT sign-in, so this is false although the tool calls it logged in.
  tools.script("codex", "status", "out Logged in using an API key\n");
  start(true);
  EXPECT_EQ(value("account_status", {{"account", "claude"}}).dump(), R"j({"installed":true,"version":"2.1.0","loggedIn":false})j");
  EXPECT_EQ(value("account_status", {{"account", "codex"}}).dump(),
            R"j({"installed":true,"version":"codex-cli 0.50.0","loggedIn":false})j");
  EXPECT_EQ(value("claude_status")["loggedIn"], false);
  EXPECT_EQ(value("codex_status")["loggedIn"], false);
  // The new script takes effect at the next call, so the status is asked for afresh each time.
  tools.script("codex", "status", "err Not logged in\nexit 1\n");
  EXPECT_EQ(value("account_status", {{"account", "codex"}})["loggedIn"], nullptr);  // no clear answer
}

TEST_F(AccountCommandsTest, MissingTools) {
  start(false);
  EXPECT_EQ(value("account_status", {{"account", "claude"}}).dump(), R"j({"installed":false,"version":null,"loggedIn":null})j");
  EXPECT_EQ(value("account_status", {{"account", "codex"}}).dump(), R"j({"installed":false,"version":null,"loggedIn":null})j");
  EXPECT_EQ(value("codex_status").dump(), R"j({"path":null,"version":null,"loggedIn":null})j");
  Json claude = value("claude_status");
  // claude_status gives the path the back end holds even when no program runs from it, and says
  // why in error. codex_status has null for its path instead.
  EXPECT_EQ(claude["path"], cli->exe_path().string());
  EXPECT_EQ(claude["version"], nullptr);
  EXPECT_TRUE(claude["error"].is_string() && !claude["error"].get<std::string>().empty()) << claude.dump();
  using Versions = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // A missing tool is reported too, with an empty version, not passed over.
  EXPECT_EQ(telemetry->taken(), (Versions{{"claude", std::nullopt}, {"codex", std::nullopt}}));
}

// Installed after the start: account_status switches the back end to it; claude_status kept the old
// path until then.
TEST_F(AccountCommandsTest, AccountStatusSwitchesToANewlyInstalledClaude) {
  start(false);
  auto old_path = cli->exe_path();
  EXPECT_EQ(value("claude_status")["path"], old_path.string());
  // PATH stays useless in this test, so the program can be found just through this folder under
  // HOME.
  auto bin = home.path() / ".local" / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(FakeTools::program(), bin / "claude");
  // The fake program takes its answers from files beside it. Each stream is a temporary that
  // closes at the end of its statement, so the files are complete before the program runs.
  std::ofstream(bin / "claude.version") << "out 3.0.0\n";
  std::ofstream(bin / "claude.status") << "out {\"loggedIn\":true}\n";
  EXPECT_EQ(value("claude_status")["path"], old_path.string());
  EXPECT_EQ(value("account_status", {{"account", "claude"}}).dump(), R"j({"installed":true,"version":"3.0.0","loggedIn":true})j");
  EXPECT_EQ(cli->exe_path(), bin / "claude");
  Json status = value("claude_status");
  EXPECT_EQ(status["path"], (bin / "claude").string());
  EXPECT_EQ(status["version"], "3.0.0");
}

TEST_F(AccountCommandsTest, RejectionsWithoutTheClaudeStateOrWithABadAccount) {
  // start() is not called: no back end is managed and there is no job.
  install_account_commands(sim.table(), std::nullopt, env::fixed({{"PATH", tools.folder().string()}}));
  EXPECT_EQ(sim.call("claude_status")["error"], "state not managed for field `cli` on command `claude_status`");
  // The back end is required before the account matters, so even codex is rejected without it.
  EXPECT_EQ(sim.call("account_status", {{"account", "codex"}})["error"],
            "state not managed for field `cli` on command `account_status`");
  // The state is missing here as well, yet the bad argument is what gets reported, so arguments
  // are checked first.
  Json bad = sim.call("account_status", {{"account", "gemini"}});
  EXPECT_EQ(bad["ok"], false);
  // rfind with position 0 tests how the text starts, leaving the rest of the message free.
  EXPECT_EQ(bad["error"].get<std::string>().rfind("invalid args `account` for command `account_status`", 0), 0u) << bad.dump();
  // Without a job the tools cannot run; the answer still comes, as not installed.
  EXPECT_EQ(value("codex_status"), (Json{{"path", tools.codex().string()}, {"version", nullptr}, {"loggedIn", nullptr}}));
  // The path above was found by searching alone; the empty list proves that the program was not
  // started.
  EXPECT_TRUE(tools.runs("codex", "version").empty());
}

}  // namespace
}  // namespace tolvenmarch::app
