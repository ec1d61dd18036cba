/*
 * Runs the account commands through the simulated shell's command table, against fake command-line
 * tools whose answers each test scripts. One fixture covers the status commands, the other the
 * sign-in commands on a virtual clock. Both build a fixed environment, create the Claude back end
 * from it, register the shared states with the app and install the commands. Tests then compare
 * the JSON replies with what the tools were asked, what telemetry received and what the opener was
 * told to open.
 */
#include "accounts/command_bodies.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

#include <boost/asio/thread_pool.hpp>

#include "accounts/sign_in.h"
#include "platform/sim/opener.h"
#include "provider/claude_cli.h"
#include "services/services.h"
#include "shell/sim_shell.h"
#include "support/fake_tools.h"

namespace tolvenmarch::accounts {
namespace {

using shell::Json;
using tolvenmarch::testing::FakeTools;

// Stands in for telemetry and keeps what it is given in order of arrival. The mutex covers both
// lists and the getters return copies, so a test can read them while another thread is still
// recording.
class RecordedVersions final : public services::Telemetry {
 public:
  void set_tool_version(std::string_view tool, std::optional<std::string> version) override {
    std::lock_guard lock(mutex);
    versions.emplace_back(std::string(tool), std::move(version));
  }
  void record_error(std::string_view stage, const services::ErrorRecord& error) override {
    std::lock_guard lock(mutex);
    // Flattens a record into one line with "-" for an absent provider or model, so a failed Claude
    // sign-in reads "login login claude -: " and then the message: stage, kind, provider, model.
    errors.push_back(std::string(stage) + " " + error.kind + " " + error.provider.value_or("-") + " " +
                     error.model.value_or("-") + ": " + error.message);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> taken() {
    std::lock_guard lock(mutex);
    return versions;
  }
  std::vector<std::string> taken_errors() {
    std::lock_guard lock(mutex);
    return errors;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::optional<std::string>>> versions;
  std::vector<std::string> errors;
};

// The answer of a call that must succeed.
Json value_of(shell::testing::SimShell& sim, const std::string& cmd, const Json& args) {
  // A failed call is reported with its whole reply but does not stop the test; the caller's own
  // comparison then fails as well.
  Json reply = sim.call(cmd, args);
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  return reply["value"];
}

// The three status commands through the command table, with the fake tools on PATH (or a PATH that
// holds nothing).
class AccountCommandsTest : public ::testing::Test {
 protected:
  // Tests call this themselves instead of using SetUp, because each one chooses whether the tools
  // can be found. HOME is a fresh temporary folder, so nothing installed for the real user can
  // turn up in a lookup.
  void start(bool tools_on_path) {
    env = env::fixed({{"PATH", tools_on_path ? tools.folder().string() : "/nonexistent"}, {"HOME", home.path().string()}});
    auto job = job::create();
    ASSERT_TRUE(job);
    provider::claude_cli::ClaudeConfig config;
    config.work_dir = home.path() / "claude-workdir";
    config.env = env;
    cli = provider::claude_cli::ClaudeCli::create(*job, pool.get_executor(), sim.app().shared_clock(), config);
    sim.app().states().manage(cli);
    // The explicit type registers the recorder as a Telemetry, the interface the commands know,
    // and not under its own class.
    sim.app().states().manage<services::Telemetry>(telemetry);
    install_account_commands(sim.table(), job, env);
  }

  Json value(const std::string& cmd, const Json& args = Json::object()) { return value_of(sim, cmd, args); }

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
  // Comparing the dumped text also fixes the order of the keys, which a comparison of parsed
  // values might not.
  EXPECT_EQ(value("account_status", {{"account", "claude"}}).dump(),
            R"j({"installed":true,"version":"2.1.0 (Claude Code)","loggedIn":true})j");
  EXPECT_EQ(value("account_status", {{"account", "codex"}}).dump(),
            R"j({"installed":true,"version":"codex-cli 0.50.0","loggedIn":true})j");
  EXPECT_EQ(value("claude_status"),
            (Json{{"path", tools.claude().string()}, {"version", "2.1.0 (Claude Code)"}, {"error", nullptr}, {"loggedIn", true}}));
  EXPECT_EQ(value("codex_status"),
            (Json{{"path", tools.codex().string()}, {"version", "codex-cli 0.50.0"}, {"loggedIn", true}}));
  using Versions = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // Four calls were made but only two records exist: account_status reports the version it finds,
  // while claude_status and codex_status report nothing.
  EXPECT_EQ(telemetry->taken(), (Versions{{"claude", "2.1.0 (Claude Code)"}, {"codex", "codex-cli 0.50.0"}}));
}

TEST_F(AccountCommandsTest, NotSignedIn) {
  tools.script("claude", "version", "out 2.1.0\n");
  // The tool exits with 1 here, yet its JSON answer is still read and gives a clear false.
  tools.script("claude", "status", "out {\"loggedIn\":false}\nexit 1\n");
  tools.script("codex", "version", "out codex-cli 0.50.0\n");
  // Codex counts as signed in only through ChatGPT, so a login with an API key gives false
  // although the tool exits normally.
  tools.script("codex", "status", "out Logged in using an API key\n");
  start(true);
  EXPECT_EQ(value("account_status", {{"account", "claude"}}).dump(), R"j({"installed":true,"version":"2.1.0","loggedIn":false})j");
  EXPECT_EQ(value("account_status", {{"account", "codex"}}).dump(),
            R"j({"installed":true,"version":"codex-cli 0.50.0","loggedIn":false})j");
  EXPECT_EQ(value("claude_status")["loggedIn"], false);
  EXPECT_EQ(value("codex_status")["loggedIn"], false);
  // As Codex says it when signed out: the page then offers the sign-in.
  tools.script("codex", "status", "err Not logged in\nexit 1\n");
  EXPECT_EQ(value("account_status", {{"account", "codex"}})["loggedIn"], false);
  // Any other failed answer is no clear answer.
  tools.script("codex", "status", "err something broke\nexit 1\n");
  // Null means unknown and is kept apart from false, so a broken tool is not shown as a signed-out
  // user.
  EXPECT_EQ(value("account_status", {{"account", "codex"}})["loggedIn"], nullptr);
}

TEST_F(AccountCommandsTest, MissingTools) {
  start(false);
  EXPECT_EQ(value("account_status", {{"account", "claude"}}).dump(), R"j({"installed":false,"version":null,"loggedIn":null})j");
  EXPECT_EQ(value("account_status", {{"account", "codex"}}).dump(), R"j({"installed":false,"version":null,"loggedIn":null})j");
  EXPECT_EQ(value("codex_status").dump(), R"j({"path":null,"version":null,"loggedIn":null})j");
  Json claude = value("claude_status");
  // claude_status reports the path the back end holds even though no program is there, and
  // explains the failure in error. codex_status looks the tool up on each call and so has no path
  // to give.
  EXPECT_EQ(claude["path"], cli->exe_path().string());
  EXPECT_EQ(claude["version"], nullptr);
  EXPECT_TRUE(claude["error"].is_string() && !claude["error"].get<std::string>().empty()) << claude.dump();
  using Versions = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // A missing tool is recorded too, as a name without a version.
  EXPECT_EQ(telemetry->taken(), (Versions{{"claude", std::nullopt}, {"codex", std::nullopt}}));
}

// Before the first upload both versions go to telemetry, Claude Code's first; then the probe ends.
TEST_F(AccountCommandsTest, ToolVersionsReachTelemetryBeforeTheProbeEnds) {
  tools.script("claude", "version", "out 2.1.0\n");
  start(true);
  // The failing version command leaves codex without a version, and the probe must still finish
  // and record that.
  tools.script("codex", "version", "exit 2\n");
  std::promise<void> probed;
  report_tool_versions(sim.app(), job::create(), env, [&probed](const ToolVersions&) { probed.set_value(); });
  // The callback may come from another thread, so the test waits on a future, with a limit that
  // turns a lost callback into a failure. Telemetry is read only afterwards: both records must be
  // there by the time the callback runs.
  ASSERT_EQ(probed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  using Versions = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(telemetry->taken(), (Versions{{"claude", "2.1.0"}, {"codex", std::nullopt}}));
}

// Installed after the start: account_status switches the back end to it; claude_status kept the old
// path until then.
TEST_F(AccountCommandsTest, AccountStatusSwitchesToANewlyInstalledClaude) {
  start(false);
  auto old_path = cli->exe_path();
  EXPECT_EQ(value("claude_status")["path"], old_path.string());
  auto bin = home.path() / ".local" / "bin";
  std::filesystem::create_directories(bin);
  // The fake program answers from files beside it that carry its own name, so the copy called
  // claude reads claude.version and claude.status in the new folder.
  std::filesystem::copy_file(FakeTools::program(), bin / "claude");
  std::ofstream(bin / "claude.version") << "out 3.0.0\n";
  std::ofstream(bin / "claude.status") << "out {\"loggedIn\":true}\n";
  // The program exists by now, but claude_status does not search again; only the account_status
  // call below does.
  EXPECT_EQ(value("claude_status")["path"], old_path.string());
  EXPECT_EQ(value("account_status", {{"account", "claude"}}).dump(), R"j({"installed":true,"version":"3.0.0","loggedIn":true})j");
  EXPECT_EQ(cli->exe_path(), bin / "claude");
  Json status = value("claude_status");
  EXPECT_EQ(status["path"], (bin / "claude").string());
  EXPECT_EQ(status["version"], "3.0.0");
}

TEST_F(AccountCommandsTest, RejectionsWithoutTheClaudeStateOrWithABadAccount) {
  // The commands are installed with neither a job nor any managed state. Missing state is
  // therefore found when a command is called, not when it is installed.
  install_account_commands(sim.table(), std::nullopt, env::fixed({{"PATH", tools.folder().string()}}));
  EXPECT_EQ(sim.call("claude_status")["error"], "state not managed for field `cli` on command `claude_status`");
  // Even a question about codex needs the Claude state, because the command as a whole asks for
  // it.
  EXPECT_EQ(sim.call("account_status", {{"account", "codex"}})["error"],
            "state not managed for field `cli` on command `account_status`");
  // The state is still missing here, yet the reply complains about the argument: arguments are
  // checked before the state is fetched.
  Json bad = sim.call("account_status", {{"account", "gemini"}});
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(bad["error"].get<std::string>().rfind("invalid args `account` for command `account_status`", 0), 0u) << bad.dump();
  // Without a job the tools cannot run; the answer still comes, as not installed.
  EXPECT_EQ(value("codex_status"), (Json{{"path", tools.codex().string()}, {"version", nullptr}, {"loggedIn", nullptr}}));
  // The path above came from the lookup alone; no process was started.
  EXPECT_TRUE(tools.runs("codex", "version").empty());
}

// The sign-in commands through the command table, on a virtual clock: while a call waits, time is
// moved to each next check of the sign-in.
class SignInCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto job = job::create();
    ASSERT_TRUE(job);
    env = env::fixed({{"PATH", tools.folder().string()}, {"HOME", home.path().string()}});
    provider::claude_cli::ClaudeConfig config;
    config.work_dir = home.path() / "claude-workdir";
    config.env = env;
    cli = provider::claude_cli::ClaudeCli::create(*job, pool.get_executor(), sim.app().shared_clock(), config);
    sim.app().states().manage(cli);
    // The test and the commands share this sign-in state, which lets the helpers below ask whether
    // a process is running and whether a page address has arrived.
    sim.app().states().manage(login);
    sim.app().states().manage<services::Telemetry>(telemetry);
    auto core = std::make_shared<services::CoreServices>();
    core->language = [] { return std::string("ja"); };
    // Notes the language it is handed and passes the address on to the simulated opener, so a test
    // can check both without a browser.
    core->open_path = [this](const std::string& address, const std::string& language) -> Result<void> {
      opened_language = language;
      return opener->open(address);
    };
    sim.app().states().manage(core);
    install_account_commands(sim.table(), job, env, opener);
  }

  // The reply to `id`, moving the clock to the sign-in's next check while its process runs (once it
  // has begun to finish, time stands still while its readers end).
  Json await_reply(std::uint64_t id) {
    // At two milliseconds a round this waits at least ten seconds of real time, then gives up with
    // a null value whose fields match no expected reply.
    for (int round = 0; round < 5000; ++round) {
      sim.loop().pump();
      for (const auto& m : sim.messages("main")) {
        // The id picks out this call among all messages to the window, and "ok" marks the reply
        // itself.
        if (m.contains("id") && m["id"] == id && m.contains("ok")) return m;
      }
      // Time moves only when a timer is waiting, one poll interval at a time. Moving it freely
      // would run the virtual clock far ahead of a tool process that lives in real time.
      if (login->running() && clock->pending_timers() > 0) clock->advance(accounts::kPollInterval);
      // The fake tools are real processes and the pool has real threads, so they need real time to
      // make progress; the virtual clock cannot give them any.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return Json();
  }

  // Pumps until a channel message satisfies `test`.
  bool await_message(int channel, const std::function<bool(const Json&)>& test) {
    for (int round = 0; round < 3000; ++round) {
      sim.loop().pump();
      // The whole history is searched in each round, so a message that arrived before the wait
      // began is found as well.
      for (const auto& m : channel_messages(channel)) {
        if (test(m)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  std::vector<Json> channel_messages(int channel) {
    std::vector<Json> out;
    for (const auto& m : sim.messages("main")) {
      if (m.contains("channel") && m["channel"] == channel) out.push_back(m["message"]);
    }
    return out;
  }

  Json value(const std::string& cmd, const Json& args = Json::object()) { return value_of(sim, cmd, args); }

  boost::asio::thread_pool pool{2};
  FakeTools tools;
  test::TempDir home;
  env::Env env;
  // Must stay declared before sim, whose initializer takes this clock; members are initialized in
  // the order of declaration.
  std::shared_ptr<clock::VirtualClock> clock = std::make_shared<clock::VirtualClock>();
  shell::testing::SimShell sim{shell::AppOptions{nullptr, clock}};
  std::shared_ptr<provider::claude_cli::ClaudeCli> cli;
  std::shared_ptr<accounts::LoginState> login = std::make_shared<accounts::LoginState>();
  std::shared_ptr<RecordedVersions> telemetry = std::make_shared<RecordedVersions>();
  std::shared_ptr<platform::sim::Opener> opener = std::make_shared<platform::sim::Opener>();
  std::string opened_language;
};

TEST_F(SignInCommandsTest, ClaudeCodeSignInWithAPastedCode) {
  tools.script("claude", "login", "sign-in good-code\n");
  tools.script("claude", "version", "out 2.1.0\n");
  // The answer depends on whether the file claude.signed-in exists, so the same script can say
  // signed out before the sign-in and signed in after it.
  tools.script("claude", "status", "[file:claude.signed-in] out {\"loggedIn\":true}\n[!file:claude.signed-in] out {\"loggedIn\":false}\n");
  sim.app().window("main")->show();
  sim.loop().pump();
  // Showing the window leaves operations of its own. They are cleared here so that the "present"
  // looked for below can only come from the sign-in.
  sim.window("main").clear();

  EXPECT_EQ(sim.call("account_login_open")["error"], "no sign-in page yet");
  // Sent without waiting, because the reply comes only when the sign-in ends and the test has to
  // open the page and enter a code before that.
  auto id = sim.send("main", "account_login", {{"account", "claude"}, {"onEvent", {{"channel", 1}}}});
  ASSERT_TRUE(await_message(1, [](const Json& m) { return m == Json{{"kind", "code"}}; }));
  EXPECT_EQ(value("account_login_open"), nullptr);
  ASSERT_EQ(opener->opened().size(), 1u);
  EXPECT_EQ(opener->opened()[0].rfind("https://claude.ai/oauth/authorize?code=true", 0), 0u);
  EXPECT_EQ(opened_language, "ja");

  // Empty, blank, with a line feed inside, and one character over the 1024 that the next test gets
  // accepted. Each is refused without ending the sign-in, so the good code still works afterwards.
  for (const std::string& bad : {std::string(), std::string("  "), std::string("ab\ncd"), std::string(1025, 'c')}) {
    EXPECT_EQ(sim.call("account_login_code", {{"code", bad}})["error"], "invalid code") << bad.size();
  }
  EXPECT_EQ(value("account_login_code", {{"code", "  good-code \n"}}), nullptr);
  Json reply = await_reply(id);
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["value"], nullptr);
  EXPECT_EQ(tools.runs("claude", "login")[0].stdin_text, "good-code\n");  // trimmed, one line feed
  auto operations = sim.window("main").operations();
  EXPECT_NE(std::find(operations.begin(), operations.end(), "present"), operations.end());
  EXPECT_TRUE(telemetry->taken_errors().empty());
  EXPECT_FALSE(telemetry->taken().empty());
  // The version is reported again after a successful sign-in, so the last record is the one to
  // check.
  EXPECT_EQ(telemetry->taken().back(), (std::pair<std::string, std::optional<std::string>>{"claude", "2.1.0"}));
  // Everything is let go: no code can be sent and there is no page to open again.
  EXPECT_EQ(sim.call("account_login_code", {{"code", "x"}})["error"], "no sign-in is waiting for a code");
  EXPECT_EQ(sim.call("account_login_open")["error"], "no sign-in page yet");
}

TEST_F(SignInCommandsTest, ALongestCodeIsWritten) {
  // The tool prints its prompt without a line end, reads one line and exits with 3. The code event
  // must therefore come from an unfinished line, and the exit code must turn up in the error.
  tools.script("claude", "login", "part Paste code here > \nread-line\nexit 3\n");
  tools.script("claude", "version", "exit 1\n");
  auto id = sim.send("main", "account_login", {{"account", "claude"}, {"onEvent", {{"channel", 2}}}});
  ASSERT_TRUE(await_message(2, [](const Json& m) { return m["kind"] == "code"; }));
  EXPECT_EQ(value("account_login_code", {{"code", std::string(1024, 'k')}}), nullptr);
  Json reply = await_reply(id);
  EXPECT_EQ(reply["error"], "The sign-in ended without signing in (exit code: 3)");
  // The full 1024 characters arrive with one line feed added, so the limit applies to the code
  // without its line end.
  EXPECT_EQ(tools.runs("claude", "login")[0].stdin_text, std::string(1024, 'k') + "\n");
  EXPECT_EQ(telemetry->taken_errors(), std::vector<std::string>{"login login claude -: The sign-in ended without signing in (exit code: 3)"});
}

TEST_F(SignInCommandsTest, CancelEndsTheCodexSignIn) {
  tools.script("codex", "login", "sign-in\n");
  auto id = sim.send("main", "account_login", {{"account", "codex"}, {"onEvent", {{"channel", 3}}}});
  // The address is read straight from the shared state, so no pumping is needed. The loop gives up
  // after about four seconds and the assertion below then fails.
  for (int i = 0; i < 2000 && !login->url(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(login->url());
  EXPECT_EQ(value("account_login_cancel"), nullptr);
  // Cancelling only leaves a request. The clock is moved once the poll has a timer waiting, so
  // that the step reaches a check.
  for (int i = 0; i < 2000 && clock->pending_timers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  clock->advance(accounts::kPollInterval);  // noticed at the next check
  EXPECT_EQ(await_reply(id)["error"], "cancelled");
  // A cancelled sign-in is the user's choice and is not recorded as an error. The Codex sign-in
  // also asks for no code, so its channel stays silent.
  EXPECT_TRUE(telemetry->taken_errors().empty());
  EXPECT_TRUE(channel_messages(3).empty());
  EXPECT_EQ(value("account_login_cancel"), nullptr);  // nothing running: still fine
}

TEST_F(SignInCommandsTest, CodexNotInstalled) {
  // The folder stays on PATH and only the program goes, so the lookup itself comes back empty.
  std::filesystem::remove(tools.codex());
  Json reply = sim.call("account_login", {{"account", "codex"}, {"onEvent", {{"channel", 4}}}});
  EXPECT_EQ(reply["error"], "Codex is not installed");
  EXPECT_TRUE(channel_messages(4).empty());
  // The same text goes to the caller and to telemetry, although no process was ever started.
  EXPECT_EQ(telemetry->taken_errors(), std::vector<std::string>{"login login codex -: Codex is not installed"});
  Json bad = sim.call("account_login", {{"account", "gemini"}, {"onEvent", {{"channel", 5}}}});
  EXPECT_EQ(bad["error"].get<std::string>().rfind("invalid args `account` for command `account_login`", 0), 0u) << bad.dump();
}

TEST_F(SignInCommandsTest, OpenClaudeLoginStartsTheToolInATerminal) {
  EXPECT_EQ(value("open_claude_login"), nullptr);
  // The launch carries the back end's current program and the title "Claude Code", and exactly one
  // terminal is opened.
  EXPECT_EQ(opener->terminals(), (std::vector<platform::sim::Launch>{{cli->exe_path(), {"Claude Code"}}}));
  opener->fail_launches("no terminal");
  // A launch failure reaches the caller with the opener's own text unchanged.
  EXPECT_EQ(sim.call("open_claude_login")["error"], "no terminal");
}

}  // namespace
}  // namespace tolvenmarch::accounts
