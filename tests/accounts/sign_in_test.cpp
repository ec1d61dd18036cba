#include "accounts/sign_in.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <future>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "support/fake_tools.h"
#include "support/read_file.h"
#include "util/log.h"

namespace tolvenmarch::accounts {
namespace {

using namespace std::chrono_literals;
using testing::FakeTools;

constexpr auto kClaudeAddress =
    "https://claude.ai/oauth/authorize?code=true&client_id=fake-client&response_type=code"
    "&scope=user%3Ainference&code_challenge=fakechallenge&state=fakestate";

// Waits in real time (bounded) until `ready` holds.
template <class Ready>
bool eventually(Ready ready, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool process_gone(const std::string& pid_text) {
  if (pid_text.empty()) {
    ADD_FAILURE() << "the tool recorded no pid";
    return false;
  }
  pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// One sign-in against the fake tools, with time on a virtual clock: each step waits until the
// sign-in has scheduled its next check, then moves time to it.
class SignInTest : public ::testing::Test {
 protected:
  ~SignInTest() override {
    { auto child = login->cancel(); }  // a sign-in a failed test left running ends with its process
    clock->advance(kPollInterval);
    login.reset();
    pool.join();
  }

  std::future<Result<void>> start(Tool tool, std::optional<std::filesystem::path> program = std::nullopt) {
    if (!program) program = tool == Tool::claude ? tools.claude() : tools.codex();
    auto promise = std::make_shared<std::promise<Result<void>>>();
    auto future = promise->get_future();
    SignInRequest request;
    request.tool = tool;
    request.program = program;
    request.login = login;
    request.runner = runner;
    request.clock = clock;
    request.hooks.send = [this](const LoginEvent& e) {
      std::lock_guard lock(mutex);
      events.push_back(e.said ? "said " + *e.said : "code");
    };
    request.hooks.claude_version = [this](std::optional<std::string> v) {
      std::lock_guard lock(mutex);
      versions.push_back(v);
    };
    request.hooks.signed_in = [this] { ++signed_in; };
    request.hooks.failed = [this](const std::string& text) {
      std::lock_guard lock(mutex);
      failures.push_back(text);
    };
    sign_in(std::move(request), [promise](Result<void> r) { promise->set_value(std::move(r)); });
    return future;
  }

  // Moves time to the next check unless the sign-in has finished; false when it had.
  bool step(std::future<Result<void>>& done) {
    bool scheduled = eventually([&] { return clock->pending_timers() > 0 || ready(done); });
    EXPECT_TRUE(scheduled);
    if (ready(done)) return false;
    clock->advance(kPollInterval);
    return true;
  }

  // Steps until the sign-in ends (at most `steps` checks, a little real time apart, so that the
  // tool has time to act between them). Once the sign-in has begun to finish (its process is out of
  // the slot) time stands still: its readers end as the process's streams close.
  Result<void> finish(std::future<Result<void>>& done, int steps = 500) {
    for (int i = 0; i < steps && login->running() && step(done); ++i) std::this_thread::sleep_for(10ms);
    if (done.wait_for(10s) != std::future_status::ready) return fail("the sign-in did not end");
    return done.get();
  }

  static bool ready(std::future<Result<void>>& f) { return f.wait_for(0s) == std::future_status::ready; }

  std::vector<std::string> taken_events() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::vector<std::string> taken_failures() {
    std::lock_guard lock(mutex);
    return failures;
  }
  std::string pid_of(const std::string& tool) { return test::read_file((tools.folder() / (tool + ".login.1.pid")).string()); }

  FakeTools tools;
  boost::asio::thread_pool pool{2};
  ToolRunner runner{*job::create(), pool.get_executor(), 5s};
  std::shared_ptr<clock::VirtualClock> clock = std::make_shared<clock::VirtualClock>();
  std::shared_ptr<LoginState> login = std::make_shared<LoginState>();
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::optional<std::string>> versions;
  std::vector<std::string> failures;
  std::atomic<int> signed_in{0};
};

Result<void> write(LoginState& login, std::string line) {
  std::promise<Result<void>> written;
  login.write_line(std::move(line), [&](Result<void> r) { written.set_value(std::move(r)); });
  return written.get_future().get();
}

TEST_F(SignInTest, ClaudeCodeSignsInWithTheCodeWhileItsProcessStillWaits) {
  tools.script("claude", "login", "sign-in good-code\n");
  tools.script("claude", "version", "out 2.1.0\n");
  tools.script("claude", "status", "[file:claude.signed-in] out {\"loggedIn\":true}\n[!file:claude.signed-in] out {\"loggedIn\":false}\n");
  auto done = start(Tool::claude);
  ASSERT_TRUE(eventually([&] { return !taken_events().empty(); }));
  EXPECT_EQ(taken_events(), std::vector<std::string>{"code"});
  EXPECT_EQ(login->url(), kClaudeAddress);  // stops before the colour escape after it
  ASSERT_TRUE(step(done));                  // a check while not signed in yet: nothing ends
  EXPECT_TRUE(eventually([&] { return clock->pending_timers() > 0; }));
  EXPECT_FALSE(ready(done));

  EXPECT_TRUE(write(*login, "good-code\n"));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(tools.folder() / "claude.signed-in"); }));
  EXPECT_TRUE(finish(done));
  EXPECT_EQ(signed_in, 1);
  EXPECT_TRUE(taken_failures().empty());
  EXPECT_EQ(tools.runs("claude", "login")[0].args, (std::vector<std::string>{"auth", "login"}));
  EXPECT_EQ(tools.runs("claude", "login")[0].stdin_text, "good-code\n");
  EXPECT_TRUE(eventually([&] { return process_gone(pid_of("claude")); }));  // it was waiting for Enter
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(versions.empty());
    EXPECT_EQ(versions.back(), "2.1.0");
  }
  // Every slot is empty again.
  EXPECT_EQ(login->url(), std::nullopt);
  EXPECT_EQ(write(*login, "x\n"), tl::unexpected(std::string("no sign-in is waiting for a code")));
}

TEST_F(SignInTest, AWrongCodeEndsWithTheToolsLastLine) {
  tools.script("claude", "login", "sign-in good-code\n");
  tools.script("claude", "version", "out 2.1.0\n");
  tools.script("claude", "status", "out {\"loggedIn\":false}\n");
  auto done = start(Tool::claude);
  ASSERT_TRUE(eventually([&] { return !taken_events().empty(); }));
  EXPECT_TRUE(write(*login, "bad-code\n"));
  EXPECT_EQ(finish(done), tl::unexpected(std::string("The sign-in ended without signing in (exit code: 1): OAuth error: Invalid code")));
  EXPECT_EQ(taken_events(), (std::vector<std::string>{"code", "said OAuth error: Invalid code"}));
  EXPECT_EQ(taken_failures().size(), 1u);
  EXPECT_EQ(signed_in, 0);
}

TEST_F(SignInTest, CodexSignsInWhenItsProcessEndsWell) {
  tools.script("codex", "login", "sign-in\n");
  auto done = start(Tool::codex);
  ASSERT_TRUE(eventually([&] { return login->url().has_value(); }));
  EXPECT_EQ(login->url()->rfind("https://auth.openai.com/oauth/authorize?", 0), 0u);
  std::ofstream(tools.folder() / "codex.approve");
  EXPECT_TRUE(finish(done));
  EXPECT_EQ(tools.runs("codex", "login")[0].args, std::vector<std::string>{"login"});
  EXPECT_TRUE(taken_events().empty());  // Codex never asks for a code
  EXPECT_EQ(signed_in, 1);
}

TEST_F(SignInTest, CodexEndingWithAnErrorLine) {
  tools.script("codex", "login", "sign-in\n");
  auto done = start(Tool::codex);
  ASSERT_TRUE(eventually([&] { return login->url().has_value(); }));
  std::ofstream(tools.folder() / "codex.deny");
  EXPECT_EQ(finish(done), tl::unexpected(std::string("The sign-in ended without signing in (exit code: 1): Error logging in: access_denied")));
  EXPECT_EQ(taken_failures(), std::vector<std::string>{"The sign-in ended without signing in (exit code: 1): Error logging in: access_denied"});
  tools.script("codex", "login", "crash\n");
  auto crashed = start(Tool::codex);
  EXPECT_EQ(finish(crashed), tl::unexpected(std::string("The sign-in ended without signing in (signal: 11 (SIGSEGV))")));
}

// Codes, states and tokens the tool printed never reach the log or the failure text.
TEST_F(SignInTest, TheLoggedTranscriptAndTheLastLineAreScrubbed) {
  log::Capture logs;
  auto logger = log::get("tolvenmarch_lib::accounts");
  auto level = logger->level();
  logger->set_level(spdlog::level::debug);
  tools.script("codex", "login",
               "err open https://auth.openai.com/authorize?code=SECRETCODE123&state=s\n"
               "err token sk-ant-oat01-AbCdEfGhIjKlMnOpQrStUvWxYz\nexit 1\n");
  auto done = start(Tool::codex);
  auto outcome = finish(done);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "The sign-in ended without signing in (exit code: 1): token <secret>");
  logger->set_level(level);
  std::string logged;
  for (const auto& line : logs.lines()) {
    if (line.find("Codex sign-in: ") != std::string::npos) logged = line;
  }
  EXPECT_NE(logged.find("debug tolvenmarch_lib::accounts: Codex sign-in: open https://auth.openai.com/authorize?"), std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("SECRETCODE123"), std::string::npos);
  EXPECT_EQ(logged.find("AbCdEfGh"), std::string::npos);
}

TEST_F(SignInTest, CancelEndsTheProcessWithoutAFailureReport) {
  tools.script("codex", "login", "sign-in\n");
  auto done = start(Tool::codex);
  ASSERT_TRUE(eventually([&] { return login->url().has_value(); }));
  { auto child = login->cancel(); }
  EXPECT_TRUE(step(done));  // noticed at the next check
  EXPECT_EQ(done.get(), tl::unexpected(std::string("cancelled")));
  EXPECT_TRUE(taken_failures().empty());
  EXPECT_TRUE(process_gone(pid_of("codex")));
  EXPECT_EQ(login->url(), std::nullopt);
  { auto nothing = login->cancel(); }  // cancelling with nothing running is harmless
}

TEST_F(SignInTest, TheTenMinutesCountOnTheClockAndExactlyTenStillCount) {
  tools.script("codex", "login", "hang\n");
  auto done = start(Tool::codex);
  // The tool has started (and written its pid) before the clock runs out on it: on a busy machine
  // its start may take longer than the steps below.
  ASSERT_TRUE(eventually([&] { return !pid_of("codex").empty(); }));
  for (int i = 0; i < 400; ++i) ASSERT_TRUE(step(done)) << i;  // 400 × 1.5 s = 600 s: still in time
  EXPECT_TRUE(eventually([&] { return clock->pending_timers() > 0; }));
  EXPECT_FALSE(ready(done));
  EXPECT_EQ(finish(done, 1), tl::unexpected(std::string("The sign-in was not finished in 10 minutes")));
  EXPECT_TRUE(process_gone(pid_of("codex")));
  EXPECT_EQ(taken_failures(), std::vector<std::string>{"The sign-in was not finished in 10 minutes"});
}

TEST_F(SignInTest, APromptSplitAcrossChunksAsksOnceAndLaterLinesAreSaidClean) {
  tools.script("claude", "login",
               "out see https://example.com/help first\nout https://claude.ai/oauth/x\n"
               "part Paste co\nsleep 150\npart de here > \nawait go1\n"
               "out \x1b[33mStill waiting\x1b[0m\nawait go2\nerr Another line\nawait go3\nout \nout Paste code here > \nhang\n");
  tools.script("claude", "version", "exit 1\n");
  auto done = start(Tool::claude);
  auto events_reach = [&](std::size_t count, const char* then) {
    EXPECT_TRUE(eventually([&] { return taken_events().size() >= count; })) << count;
    std::ofstream(tools.folder() / then);
  };
  events_reach(1, "go1");
  events_reach(2, "go2");
  events_reach(3, "go3");
  std::this_thread::sleep_for(300ms);  // the blank line and the repeated prompt send nothing
  EXPECT_EQ(taken_events(), (std::vector<std::string>{"code", "said Still waiting", "said Another line"}));
  EXPECT_EQ(login->url(), std::nullopt);  // the first address is another site's
  ASSERT_TRUE(step(done));                // a check: no version, so no sign-in question
  ASSERT_TRUE(eventually([&] { return clock->pending_timers() > 0; }));
  { auto child = login->cancel(); }
  ASSERT_TRUE(step(done));  // noticed at the next check
  EXPECT_EQ(finish(done), tl::unexpected(std::string("cancelled")));
  std::lock_guard lock(mutex);
  EXPECT_EQ(versions, std::vector<std::optional<std::string>>{std::nullopt});
  EXPECT_TRUE(tools.runs("claude", "status").empty());
}

TEST_F(SignInTest, ANewSignInTakesOverAndTheOlderOneEndsAsCancelled) {
  tools.script("codex", "login", "sign-in\n");
  auto first = start(Tool::codex);
  ASSERT_TRUE(eventually([&] { return login->url().has_value(); }));
  auto second = start(Tool::codex);
  EXPECT_TRUE(eventually([&] { return process_gone(pid_of("codex")); }));  // the first process was released
  ASSERT_TRUE(step(first));
  EXPECT_EQ(first.get(), tl::unexpected(std::string("cancelled")));
  // The older sign-in's end left the newer one's slots alone.
  ASSERT_TRUE(eventually([&] { return login->url().has_value(); }));
  EXPECT_TRUE(write(*login, "ignored\n"));
  std::ofstream(tools.folder() / "codex.approve");
  EXPECT_TRUE(finish(second));
}

TEST_F(SignInTest, FailuresBeforeTheStart) {
  // A Codex that is not installed: no process and no message, but a failure report.
  SignInRequest request;
  request.tool = Tool::codex;
  request.login = login;
  request.runner = runner;
  request.clock = clock;
  std::vector<std::string> reported;
  request.hooks.failed = [&](const std::string& text) { reported.push_back(text); };
  std::promise<Result<void>> done;
  sign_in(request, [&](Result<void> r) { done.set_value(std::move(r)); });
  EXPECT_EQ(done.get_future().get(), tl::unexpected(std::string("Codex is not installed")));
  EXPECT_EQ(reported, std::vector<std::string>{"Codex is not installed"});
  EXPECT_TRUE(tools.runs("codex", "login").empty());

  auto not_startable = start(Tool::claude, tools.folder() / "nothing-here");
  auto outcome = not_startable.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().rfind("Could not start the sign-in: ", 0), 0u) << outcome.error();
  EXPECT_EQ(login->url(), std::nullopt);
}

TEST(SignInExitText, CodesAndSignals) {
  EXPECT_EQ(exit_code_text(1), "exit code: 1");
  EXPECT_EQ(exit_code_text(0x7fffffff), "exit code: 2147483647");
  EXPECT_EQ(exit_code_text(0xC0000005), "exit code: 0xc0000005");
  EXPECT_EQ(exit_status_text(process::ExitStatus{std::nullopt, 9}), "signal: 9 (SIGKILL)");
}

}  // namespace
}  // namespace tolvenmarch::accounts
