/*
 * Runs the Claude command-line backend against a scripted fake `claude` and checks the events an
 * attempt emits as well as the arguments, folder, environment and input that the process recorded.
 * A typical fixture test writes the script, builds the backend with make() and sends a question
 * with ask(), whose log has to be finished before its events are read. A spare process may boot
 * beside the answering one, so tests that read recorded runs or compare process ids allow for it.
 * The later tests need no fixture: they call the error classifiers, the usage and rate-limit
 * parsers and the tool lookup directly.
 */
#include "provider/claude_cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "support/event_log.h"
#include "support/fake_tools.h"
#include "util/folders.h"
#include "util/log.h"
#include "util/process.h"

namespace tolvenmarch::provider::claude_cli {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using records::AiErrorKind;
using testing::EventLog;
using testing::FakeTools;

// The script reads a line before it prints, so a spare started with it sits idle until a question
// arrives. It mixes in input the backend has to tolerate: a repeated thinking block, a line that
// is not JSON, and a result that is a number.
const char* kAnswer = R"(read-line
out {"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"thinking"}}}
out {"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"thinking"}}}
out {"type":"rate_limit_event","rate_limit_info":{"status":"allowed","utilization":0.5}}
out not json at all
out {"type":"rate_limit_event","rate_limit_info":{"status":"allowed_warning","utilization":0.9,"resetsAt":1760000000,"rateLimitType":"five_hour"}}
out {"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"<translation>Xin chào</translation>"}}}
out {"type":"result","subtype":"success","is_error":false,"result":7,"usage":{"input_tokens":10,"cache_read_input_tokens":5}}
)";

// The backend works on the pool's threads while the test thread waits, so state such as the
// spare's pid appears some time after the call that causes it. Tests therefore poll or wait on a
// log instead of checking at once.
class ClaudeCliTest : public ::testing::Test {
 protected:
  // As the program does at start: a question written to a tool that has gone fails instead of
  // ending the process.
  static void SetUpTestSuite() { process::ignore_sigpipe(); }
  // The fixture's reference to the backend goes first, then join() waits until the pool has no
  // work left. Members are destroyed after this body, so no handler is still running when the
  // clock, the job and the tool folder disappear.
  ~ClaudeCliTest() override {
    cli.reset();
    pool.join();
  }

  // A null clock means the fixture's system clock. The default limit of 5 s keeps a run that gets
  // stuck from holding up the suite for long.
  std::shared_ptr<ClaudeCli> make(std::shared_ptr<clock::Clock> use_clock = nullptr,
                                   std::chrono::milliseconds answer_limit = 5s) {
    ClaudeConfig config;
    config.work_dir = tools.folder() / "claude-workdir";
    // The tool is looked up in this fixed PATH, which names just the fake tool's folder, so a
    // claude installed on the test machine is not found through it. The child's own variables come
    // from the test process instead, which is why the first test calls setenv.
    config.env = env::fixed({{"PATH", tools.folder().string()}});
    config.answer_limit = answer_limit;
    cli = ClaudeCli::create(job, pool.get_executor(), use_clock ? use_clock : clock, config);
    return cli;
  }

  // Hands over one attempt and returns its log, which pool threads may still be filling. An empty
  // model leaves the choice to the backend, which the tests expect to be sonnet; the id is what
  // cancel() refers to.
  std::shared_ptr<EventLog> ask(std::optional<std::string> model, std::uint64_t id = 1,
                                std::string text = "こんにちは") {
    auto log = std::make_shared<EventLog>();
    Attempt attempt;
    attempt.route = Route{Route::ClaudeCli{std::move(model)}};
    attempt.request_id = id;
    prompt::PromptInput request;
    request.text = std::move(text);
    attempt.request = std::make_shared<prompt::PromptInput>(request);
    // Both callbacks share ownership of the log, so an event that arrives after the test has let
    // go of it still has a valid target.
    attempt.sink = [log](records::StreamEvent e) { log->add(std::move(e)); };
    attempt.finished = [log] { log->finish(); };
    cli->ask(std::move(attempt));
    return log;
  }

  // Polls for up to about 5 s (500 times 10 ms) and returns false if no spare appeared, so that
  // the caller's ASSERT reports it before the pid is dereferenced.
  bool wait_for_spare() {
    for (int i = 0; i < 500; ++i) {
      if (cli->spare_pid()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  FakeTools tools;
  job::Job job = *job::create();
  std::shared_ptr<clock::Clock> clock = std::make_shared<clock::SystemClock>();
  boost::asio::thread_pool pool{2};
  std::shared_ptr<ClaudeCli> cli;
};

TEST_F(ClaudeCliTest, ArgumentsFolderEnvironmentAndQuestionLine) {
  tools.script("claude", "ask", kAnswer);
  ::setenv("CLAUDE", "x", 1);
  ::setenv("CLAUDE_CODE_ENTRYPOINT", "x", 1);
  ::setenv("Claude_keep", "x", 1);
  make();
  auto log = ask(std::nullopt);
  // The variables may be removed only after this wait: the process is started from the pool, and
  // they must still be set when it inherits the environment. CLAUDE and CLAUDE_CODE_ENTRYPOINT
  // must be gone from the child, while Claude_keep stays, so the filter respects case.
  ASSERT_TRUE(log->wait_finished());
  ::unsetenv("CLAUDE");
  ::unsetenv("CLAUDE_CODE_ENTRYPOINT");
  ::unsetenv("Claude_keep");
  EXPECT_EQ(log->types(), "started thinking delta done");
  auto done = log->last<records::DoneEvent>();
  // "result" is no string: the streamed text is the answer.
  EXPECT_EQ(done.sections.translation, "Xin chào");
  // Cached input is added to the new input: 10 + 5 = 15, with the 5 also given separately. The
  // script reports no output tokens, which stays empty instead of becoming 0.
  EXPECT_EQ(done.timing.tokens, (records::Tokens{15, 5, std::nullopt}));
  EXPECT_TRUE(done.timing.thought);
  EXPECT_FALSE(done.timing.warm);
  EXPECT_EQ(done.timing.model, "sonnet");
  EXPECT_EQ(done.timing.provider, "claude");
  ASSERT_TRUE(done.rate_limit);  // the second report wins
  EXPECT_EQ(*done.rate_limit, (records::RateLimit{"allowed_warning", 0.9, 1760000000, "five_hour"}));

  // The spare booted beside the answering process may start first and take record 1: find the run that
  // was asked by what it read, and check that no other run was.
  auto runs = tools.runs("claude", "ask");
  auto was_asked = [](const testing::ToolRun& run) { return !run.stdin_text.empty(); };
  ASSERT_EQ(std::count_if(runs.begin(), runs.end(), was_asked), 1);
  const auto& asked = *std::find_if(runs.begin(), runs.end(), was_asked);
  EXPECT_EQ(asked.args, spawn_args("sonnet"));
  // The comparison above would accept whatever spawn_args returns, so the number of arguments and
  // the position of the system prompt are pinned separately.
  EXPECT_EQ(asked.args.size(), 17u);
  EXPECT_EQ(asked.args.at(10), prompt::system_text());
  EXPECT_EQ(asked.cwd, (tools.folder() / "claude-workdir").string());
  EXPECT_FALSE(FakeTools::has_variable(asked, "CLAUDE"));
  EXPECT_FALSE(FakeTools::has_variable(asked, "CLAUDE_CODE_ENTRYPOINT"));
  EXPECT_TRUE(FakeTools::has_variable(asked, "Claude_keep"));
  prompt::PromptInput request;
  request.text = "こんにちは";
  EXPECT_EQ(asked.stdin_text, request_line(prompt::build_prompt(request)));
  // The quote inside the text is escaped, keys come in alphabetical order as nlohmann::json sorts
  // them by default, and the closing newline is part of the line: a tool reading line by line
  // waits for it.
  EXPECT_EQ(request_line("a\"b"), "{\"message\":{\"content\":\"a\\\"b\",\"role\":\"user\"},\"type\":\"user\"}\n");
}

// The first question names no model and so matches the spare, which makes it warm. The second asks
// for haiku while the spare runs another model, so it must start cold in a process of its own.
TEST_F(ClaudeCliTest, SpareIsUsedForItsModelAndReplacedForAnother) {
  tools.script("claude", "ask", kAnswer);
  make();
  cli->boot_spare();
  ASSERT_TRUE(wait_for_spare());
  auto first = *cli->spare_pid();
  auto warm = ask(std::nullopt);
  ASSERT_TRUE(warm->wait_finished());
  EXPECT_TRUE(warm->last<records::DoneEvent>().timing.warm);
  ASSERT_TRUE(wait_for_spare());
  EXPECT_NE(*cli->spare_pid(), first);  // a new spare was started at once

  auto cold = ask("haiku", 2);
  ASSERT_TRUE(cold->wait_finished());
  EXPECT_EQ(cold->types(), "started thinking delta done");
  EXPECT_FALSE(std::get<records::StartedEvent>(cold->events()[0]).warm);
  EXPECT_EQ(cold->last<records::DoneEvent>().timing.model, "haiku");
  // A run is recorded while its process starts: a spare killed early may have left a short record.
  bool haiku_started = false;
  // Index 8 is the value of the model argument. The size is tested first, so a short record is
  // passed over instead of being read beyond its end.
  for (const auto& run : tools.runs("claude", "ask")) haiku_started = haiku_started || (run.args.size() > 8 && run.args[8] == "haiku");
  EXPECT_TRUE(haiku_started);
}

TEST_F(ClaudeCliTest, ChoosingTheSameModelStillReplacesTheSpare) {
  tools.script("claude", "ask", "read-line\n");
  make();
  cli->boot_spare();
  ASSERT_TRUE(wait_for_spare());
  auto first = *cli->spare_pid();
  // sonnet is already the model in use, so a new pid shows that the spare is replaced without
  // regard to whether the name changed.
  cli->set_model("sonnet");
  // Replacement happens in the background and may leave a moment without any spare, so the loop
  // waits through both states: no pid yet and still the old pid.
  for (int i = 0; i < 500 && (!cli->spare_pid() || *cli->spare_pid() == first); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(cli->spare_pid());
  EXPECT_NE(*cli->spare_pid(), first);
}

TEST_F(ClaudeCliTest, RecyclerReplacesASpareOlderThanTwentyMinutes) {
  tools.script("claude", "ask", "read-line\n");
  auto virtual_clock = std::make_shared<clock::VirtualClock>();
  make(virtual_clock);
  cli->boot_spare();
  ASSERT_TRUE(wait_for_spare());
  auto first = *cli->spare_pid();
  cli->start_recycler();
  // One recycler round: a minute passes on the virtual clock, then the loop waits until a timer is
  // pending again. Without that wait, the next advance could come before the recycler sleeps
  // again, and that minute would not wake it.
  auto pass = [&] {
    virtual_clock->advance(60s);
    for (int i = 0; i < 500 && virtual_clock->pending_timers() == 0; ++i) std::this_thread::sleep_for(2ms);
  };
  for (int i = 0; i < 20; ++i) pass();  // exactly 1,200 s: not older than the limit
  EXPECT_EQ(cli->spare_pid(), first);
  // The 21st round brings the age to 1,260 s, the first check beyond the limit of 1,200 s.
  pass();
  for (int i = 0; i < 500 && (!cli->spare_pid() || *cli->spare_pid() == first); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(cli->spare_pid());
  EXPECT_NE(*cli->spare_pid(), first);
}

TEST_F(ClaudeCliTest, CancelBeforeTheAttemptStartsNoProcess) {
  tools.script("claude", "ask", kAnswer);
  make();
  // Id 9 has not been asked yet, so the backend must remember the cancel and apply it when the
  // attempt arrives. The log then holds a lone error, without a started event.
  cli->cancel(9);
  auto log = ask(std::nullopt, 9);
  ASSERT_TRUE(log->wait_finished());
  EXPECT_EQ(log->types(), "error");
  EXPECT_EQ(log->last<records::ErrorEvent>().kind, AiErrorKind::cancelled);
  EXPECT_TRUE(tools.runs("claude", "ask").empty());
}

TEST_F(ClaudeCliTest, AModelNameThatCouldBeAnOptionIsRefused) {
  tools.script("claude", "ask", kAnswer);
  make();
  // The name becomes a command-line argument, so one that starts with a dash could be read as an
  // option. An empty name and one containing a line break are refused in the same way, before a
  // process starts.
  for (std::string model : {"", "--dangerously-skip-permissions", "son\nnet"}) {
    auto log = ask(model);
    ASSERT_TRUE(log->wait_finished());
    EXPECT_EQ(log->last<records::ErrorEvent>(), (records::ErrorEvent{AiErrorKind::cli, "The model name is not valid", std::nullopt}));
  }
  EXPECT_TRUE(tools.runs("claude", "ask").empty());
}

TEST_F(ClaudeCliTest, TheSpareIsNeverStartedWithAModelThatCouldBeAnOption) {
  log::Capture capture;
  make();
  cli->set_model("--dangerously-skip-permissions");
  const std::string warning = "warning tolvenmarch_lib::provider::claude_cli: could not boot a spare claude process: the model name is not valid";
  bool warned = false;
  // The refusal happens on the pool and the warning is its visible sign. Waiting for it first
  // gives meaning to the checks below: the absence of a spare is examined after the boot was
  // refused, not before it was tried.
  for (int i = 0; i < 500 && !warned; ++i) {
    warned = capture.contains(warning);
    if (!warned) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(warned) << ::testing::PrintToString(capture.lines());
  EXPECT_FALSE(cli->spare_pid());
  EXPECT_TRUE(tools.runs("claude", "ask").empty());
}

TEST_F(ClaudeCliTest, TheAnswerLimitCoversWritingTheQuestion) {
  // The tool never reads its input and the question (200 KiB) is larger than the pipe, so the write
  // cannot end; the fake tool hangs for 120 s.
  tools.script("claude", "ask", "hang\n");
  make(nullptr, 500ms);
  auto log = ask(std::nullopt, 1, std::string(200 * 1024, 'a'));
  ASSERT_TRUE(log->wait_finished());
  // The started event does not wait for the whole question to be written, so it precedes the
  // timeout. The limit is 500 ms here, far less than the tool's hang, so the tool's own end cannot
  // be what finishes the run.
  EXPECT_EQ(log->types(), "started error");
  EXPECT_EQ(log->last<records::ErrorEvent>(),
            (records::ErrorEvent{AiErrorKind::timeout, "Claude did not answer in time", std::nullopt}));
}

TEST_F(ClaudeCliTest, ToolMissingIsNotInstalled) {
  ClaudeConfig config;
  config.work_dir = tools.folder() / "w";
  config.env = env::fixed({{"PATH", "/nonexistent"}, {"HOME", (tools.folder() / "home").string()}});
  cli = ClaudeCli::create(job, pool.get_executor(), clock, config);
  // When the lookup finds nothing, the backend still names a path under HOME. Nothing exists
  // there, so the question fails as not installed, with no started event.
  EXPECT_EQ(cli->exe_path(), tools.folder() / "home" / ".local" / "bin" / "claude");
  auto log = ask(std::nullopt);
  ASSERT_TRUE(log->wait_finished());
  EXPECT_EQ(log->types(), "error");
  EXPECT_EQ(log->last<records::ErrorEvent>().kind, AiErrorKind::not_installed);
}

TEST_F(ClaudeCliTest, OutputEndingWithoutAResultIsClassifiedFromStandardError) {
  make();
  tools.script("claude", "ask", "read-line\nexit 3\n");
  auto empty = ask(std::nullopt);
  ASSERT_TRUE(empty->wait_finished());
  // This script writes nothing to standard error, so there is no text to classify and the fixed
  // message is used.
  EXPECT_EQ(empty->last<records::ErrorEvent>(),
            (records::ErrorEvent{AiErrorKind::cli, "the claude process exited unexpectedly", std::nullopt}));
  tools.script("claude", "ask", "read-line\ncrash\n");
  auto crashed = ask(std::nullopt, 2);
  ASSERT_TRUE(crashed->wait_finished());
  EXPECT_EQ(crashed->last<records::ErrorEvent>().kind, AiErrorKind::cli);
}

TEST(ClaudeClassify, FailureTexts) {
  struct Case {
    std::string text;
    AiErrorKind kind;
    std::string message;
  };
  // Order matters in the classifier: the first text contains "login" yet counts as blocked, so
  // that test has to win. Matching ignores case, but the message keeps its original letters and
  // loses just the surrounding white space; when nothing is left, the fixed message replaces it.
  const std::vector<Case> cases = {
      {"Third-party apps need a login", AiErrorKind::blocked, "Third-party apps need a login"},
      {"  Please run /login  \n", AiErrorKind::not_logged_in, "Please run /login"},
      {"OAuth token expired", AiErrorKind::not_logged_in, "OAuth token expired"},
      {"Claude AI usage limit reached|1760000000", AiErrorKind::rate_limited, "Claude AI usage limit reached|1760000000"},
      {"something broke", AiErrorKind::cli, "something broke"},
      {" \n", AiErrorKind::cli, "the claude process exited unexpectedly"},
      {"This client is NOT PERMITTED", AiErrorKind::blocked, "This client is NOT PERMITTED"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_error(c.text), (AiError{c.kind, c.message})) << c.text;
  }
}

TEST(ClaudeClassify, RetryReports) {
  // A null status leaves the error_status key out altogether, which is how a report without any
  // HTTP answer is built here.
  auto line = [](int attempt, json status, json error) {
    json out = {{"type", "system"}, {"subtype", "api_retry"}, {"attempt", attempt}, {"error", error}};
    if (!status.is_null()) out["error_status"] = status;
    return out;
  };
  // The tool retries by itself, so a report becomes an error from attempt 4 on: the same 429 gives
  // nothing at attempt 3.
  EXPECT_EQ(api_retry_error(line(3, 429, "slow")), std::nullopt);
  EXPECT_EQ(api_retry_error(line(4, 429, "slow")), (AiError{AiErrorKind::rate_limited, "Claude answered 429 (slow)"}));
  EXPECT_EQ(api_retry_error(line(4, 407, "p")), (AiError{AiErrorKind::network, "Could not reach Claude: proxy answered 407 (p)"}));
  EXPECT_EQ(api_retry_error(line(5, 500, 12)), (AiError{AiErrorKind::cli, "Claude answered 500 (unknown)"}));
  EXPECT_EQ(api_retry_error(line(5, nullptr, "dns")), (AiError{AiErrorKind::network, "Could not reach Claude (dns)"}));
  // A status given as a string counts as no status, so this is a network error and not "answered
  // 500". Likewise, the numeric error text 12 above turned into "unknown".
  EXPECT_EQ(api_retry_error(line(5, "500", "x")), (AiError{AiErrorKind::network, "Could not reach Claude (x)"}));
  EXPECT_EQ(api_retry_error(json{{"type", "system"}, {"subtype", "init"}, {"attempt", 9}}), std::nullopt);
}

TEST(ClaudeClassify, UsageAndRateLimit) {
  EXPECT_EQ(parse_usage(json{{"input_tokens", 10}, {"cache_read_input_tokens", 5}}), (records::Tokens{15, 5, std::nullopt}));
  // A negative count is treated as 0, and the missing cache count adds 0, while the output count
  // of 3 is kept.
  EXPECT_EQ(parse_usage(json{{"input_tokens", -1}, {"output_tokens", 3}}), (records::Tokens{0, 0, 3}));
  EXPECT_EQ(parse_usage(json("x")), records::Tokens{});
  EXPECT_EQ(parse_rate_limit(json()), (records::RateLimit{"unknown", std::nullopt, std::nullopt, std::nullopt}));
  // Fields of the wrong type are dropped one by one: a numeric status becomes "unknown" and the
  // fractional reset time is left out, while the whole number 1 is accepted as a utilization of
  // 1.0.
  EXPECT_EQ(parse_rate_limit(json{{"status", 1}, {"utilization", 1}, {"resetsAt", 1.5}}),
            (records::RateLimit{"unknown", 1.0, std::nullopt, std::nullopt}));
  EXPECT_TRUE(is_not_success(json()));
  EXPECT_FALSE(is_not_success(json("success")));
}

TEST(ClaudeFind, PathThenUserFolders) {
  FakeTools a;
  FakeTools b;
  test::TempDir home;
  // A relative PATH entry never decides, and a folder named claude does not count.
  std::filesystem::create_directories(home.path() / "dir" / "claude");
  // Both a and b hold the tool, so the result also shows that the earlier of two matching folders
  // wins.
  auto env = env::fixed({{"PATH", "relative:" + (home.path() / "dir").string() + ":" + a.folder().string() + ":" +
                                      b.folder().string()},
                         {"HOME", home.path().string()}});
  EXPECT_EQ(find_claude(env), a.claude());  // a symbolic link counts
  std::filesystem::create_directories(home.path() / ".local" / "bin");
  std::filesystem::create_symlink(FakeTools::program(), home.path() / ".local" / "bin" / "claude");
  EXPECT_EQ(find_claude(env::fixed({{"PATH", "/nonexistent"}, {"HOME", home.path().string()}})),
            home.path() / ".local" / "bin" / "claude");
  EXPECT_EQ(find_claude(env::fixed({{"HOME", home.path().string()}})), home.path() / ".local" / "bin" / "claude");
}

}  // namespace
}  // namespace tolvenmarch::provider::claude_cli
