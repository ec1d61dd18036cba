/*
 * Tests the account queries directly, without the shell or its command table. Each query starts
 * fake tools through a runner on a thread pool and hands its result to a callback, which the
 * fixture turns into a plain return value. The tests rescript the tools between calls to show how
 * output, streams and exit codes decide the version, the error and the three-way sign-in answer:
 * true, false or unknown.
 */
#include "accounts/accounts.h"

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/thread_pool.hpp>

#include "support/fake_tools.h"

namespace tolvenmarch::accounts {
namespace {

using namespace std::chrono_literals;
using testing::FakeTools;

class AccountsTest : public ::testing::Test {
 protected:
  // Waits for the pool's remaining handlers before any member is destroyed; the runner goes first
  // and would otherwise vanish under them.
  ~AccountsTest() override { pool.join(); }

  // The result type must be named by the caller, since it cannot be deduced from the starter. The
  // callback must come exactly once: it fills a promise that lives on this stack frame.
  template <class T, class Start>
  T wait(Start start) {
    std::promise<T> promise;
    auto future = promise.get_future();
    start([&promise](T value) { promise.set_value(std::move(value)); });
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }

  ClaudeStatus claude(const std::filesystem::path& program) {
    return wait<ClaudeStatus>([&](auto done) { claude_status(runner, program, done); });
  }
  CodexStatus codex(const env::Env& env) {
    return wait<CodexStatus>([&](auto done) { codex_status(runner, env, done); });
  }

  FakeTools tools;
  boost::asio::thread_pool pool{2};
  // The short limit lets the hanging tool end well within the ten seconds that wait allows.
  ToolRunner runner{*job::create(), pool.get_executor(), 2s};
};

TEST_F(AccountsTest, ClaudeVersionAndSignIn) {
  tools.script("claude", "version", "out  2.1.0 (Claude Code)\n");
  // Exit code 1 does not spoil the answer: the JSON is read anyway, and fields it does not know
  // are ignored.
  tools.script("claude", "status", "out {\"loggedIn\":false,\"x\":1}\nexit 1\n");
  EXPECT_EQ(claude(tools.claude()), (ClaudeStatus{tools.claude().string(), "2.1.0 (Claude Code)", std::nullopt, false}));
  // Only a JSON boolean counts. A string such as "yes" leaves the answer unknown and is not read
  // as true.
  tools.script("claude", "status", "out {\"loggedIn\":\"yes\"}\n");
  EXPECT_EQ(claude(tools.claude()).logged_in, std::nullopt);
  tools.script("claude", "status", "out not json\n");
  EXPECT_EQ(claude(tools.claude()).logged_in, std::nullopt);
  tools.script("claude", "version", "exit 0\n");
  EXPECT_EQ(claude(tools.claude()).version, "");  // an empty version still means installed
}

TEST_F(AccountsTest, ClaudeVersionFailing) {
  tools.script("claude", "version", "err  broken install \nexit 2\n");
  // The trimmed standard error of the failed command becomes the error text.
  EXPECT_EQ(claude(tools.claude()), (ClaudeStatus{tools.claude().string(), std::nullopt, "broken install", std::nullopt}));
  EXPECT_TRUE(tools.runs("claude", "status").empty());  // no sign-in question without a version
  auto missing = claude(tools.folder() / "nothing");
  EXPECT_EQ(missing.version, std::nullopt);
  EXPECT_TRUE(missing.error && !missing.error->empty());
}

TEST_F(AccountsTest, AHangingToolIsEndedAtTheLimit) {
  tools.script("claude", "version", "hang\n");
  auto status = claude(tools.claude());
  // The text names 20 s although this runner was given 2 s, so the message does not follow the
  // runner's setting.
  EXPECT_EQ(status.error, tools.claude().string() + " --version did not finish in 20 s");
  auto run = wait<ToolRun>([&](auto done) { runner.run(tools.claude(), {"--version"}, done); });
  ASSERT_FALSE(run);
  // The runner itself only says "timed out"; claude_status puts the program and the argument
  // around it.
  EXPECT_EQ(run.error(), "timed out");
}

TEST_F(AccountsTest, AccountStatusFindsANewlyInstalledClaude) {
  test::TempDir home;
  provider::claude_cli::ClaudeConfig config;
  config.work_dir = home.path() / "w";
  config.env = env::fixed({{"PATH", "/nonexistent"}, {"HOME", home.path().string()}});
  auto clock = std::make_shared<clock::SystemClock>();
  // Created while no claude exists, so the back end starts with a path that leads to no program.
  auto cli = provider::claude_cli::ClaudeCli::create(runner.spawner, pool.get_executor(), clock, config);
  auto before = wait<AccountStatus>([&](auto done) { claude_account_status(runner, *cli, done); });
  EXPECT_EQ(before, (AccountStatus{false, std::nullopt, std::nullopt}));

  std::filesystem::create_directories(home.path() / ".local" / "bin");
  std::filesystem::copy_file(FakeTools::program(), home.path() / ".local" / "bin" / "claude");
  std::ofstream(home.path() / ".local" / "bin" / "claude.version") << "out 3.0.0\n";
  std::ofstream(home.path() / ".local" / "bin" / "claude.status") << "out {\"loggedIn\":true}\n";
  // The query searches again and moves the back end to what it finds, which the path check below
  // confirms.
  auto after = wait<AccountStatus>([&](auto done) { claude_account_status(runner, *cli, done); });
  EXPECT_EQ(after, (AccountStatus{true, "3.0.0", true}));
  EXPECT_EQ(cli->exe_path(), home.path() / ".local" / "bin" / "claude");
}

TEST_F(AccountsTest, ToolVersions) {
  tools.script("claude", "version", "out  2.1.0 \n");
  tools.script("codex", "version", "out codex-cli 0.50.0\n");
  auto env = env::fixed({{"PATH", tools.folder().string()}});
  auto versions = [&](const std::filesystem::path& claude, const env::Env& e) {
    return wait<ToolVersions>([&](auto done) { tool_versions(runner, claude, e, done); });
  };
  EXPECT_EQ(versions(tools.claude(), env), (ToolVersions{"2.1.0", "codex-cli 0.50.0"}));
  // A version that was printed does not count when the exit code is not zero, so both fields end
  // up empty in the next check.
  tools.script("claude", "version", "out 2.1.0\nexit 1\n");
  EXPECT_EQ(versions(tools.claude(), env::fixed({{"PATH", "/nonexistent"}})), ToolVersions{});
  // The two lookups are independent: a missing claude does not cost codex its version.
  EXPECT_EQ(versions(tools.folder() / "missing", env).codex, "codex-cli 0.50.0");
}

TEST_F(AccountsTest, CodexStatus) {
  auto env = env::fixed({{"PATH", tools.folder().string()}});
  EXPECT_EQ(codex(env::fixed({{"PATH", "/nonexistent"}})), CodexStatus{});
  tools.script("codex", "version", "errpart  codex-cli 0.50.0\n");  // printed on stderr only
  // The match on ChatGPT ignores case.
  tools.script("codex", "status", "out Logged in using CHATGPT\n");
  EXPECT_EQ(codex(env), (CodexStatus{tools.codex().string(), "codex-cli 0.50.0", true}));
  tools.script("codex", "status", "out Logged in using an API key\n");
  EXPECT_EQ(codex(env).logged_in, false);
  // The right word with a failing exit code proves nothing, so the answer stays unknown.
  tools.script("codex", "status", "out ChatGPT\nexit 1\n");
  EXPECT_EQ(codex(env).logged_in, std::nullopt);
  tools.script("codex", "version", "exit 1\n");
  // Counting the runs before and after shows that the sign-in question is skipped once the version
  // fails; the path is still reported.
  auto runs_before = tools.runs("codex", "status").size();
  EXPECT_EQ(codex(env), (CodexStatus{tools.codex().string(), std::nullopt, std::nullopt}));
  EXPECT_EQ(tools.runs("codex", "status").size(), runs_before);
  // The conversion drops the path and sets installed for a status that has a version.
  EXPECT_EQ(account_status_of(CodexStatus{"p", "1", false}), (AccountStatus{true, "1", false}));
}

// What Codex 0.177.3 prints: a warning on standard error beside its version, and "Not logged in"
// with exit code 1 when the user is signed out.
TEST_F(AccountsTest, CodexStatusReadsTheRealToolsAnswers) {
  auto env = env::fixed({{"PATH", tools.folder().string()}});
  // Standard error is used for the version only when standard output has none, so the warning must
  // not appear in it.
  tools.script("codex", "version", "out codex-cli 0.177.3\nerr WARNING: …\n");
  tools.script("codex", "status", "out Not logged in\nexit 1\n");
  EXPECT_EQ(codex(env), (CodexStatus{tools.codex().string(), "codex-cli 0.177.3", false}));
  // The same answer is accepted from either stream, with the same result.
  tools.script("codex", "status", "err Not logged in\nexit 1\n");
  EXPECT_EQ(codex(env).logged_in, false);
  tools.script("codex", "status", "err Logged in using ChatGPT\n");
  EXPECT_EQ(codex(env).logged_in, true);
  // Only the first line of standard output is the version.
  tools.script("codex", "version", "out  codex-cli 0.177.3\nout second line\n");
  EXPECT_EQ(codex(env).version, "codex-cli 0.177.3");
}

}  // namespace
}  // namespace tolvenmarch::accounts
