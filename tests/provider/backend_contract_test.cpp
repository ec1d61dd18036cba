// One set of expectations for every back end, each run through the shared attempt runner: the HTTP
// vendors (a fake vendor on loopback), Claude Code and Codex (the fake tool program): streamed pieces,
// token counts, failure kinds and texts, cancel, a back end that stops answering ended by its time
// limit, and the finish rule (`finished` once, the sink let go).
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <thread>

#include "fakes/fake_vendor.h"
#include "provider/claude_cli.h"
#include "provider/codex_cli.h"
#include "provider/http_api.h"
#include "support/event_log.h"
#include "support/fake_tools.h"

namespace tolvenmarch::provider {
namespace {

using namespace std::chrono_literals;
using records::AiErrorKind;
using testing::EventLog;
using testing::FakeTools;

// A limit no answer of these tests comes near, even from a fake tool started on a busy machine; the
// hanging back end's test sets a shorter one of its own.
constexpr auto kLimit = 60s;

const records::Tokens kTokens{215, 200, 42};

// The pieces of `many_pieces`.
std::vector<std::string> numbered_pieces() {
  std::vector<std::string> pieces;
  for (int i = 0; i < 40; ++i) pieces.push_back((i == 0 ? "<translation>" : " ") + std::to_string(i));
  pieces.back() += "</translation>";
  return pieces;
}

// One back end with the means to make it answer, fail or hang.
class Rig {
 public:
  virtual ~Rig() = default;
  virtual Route route() = 0;
  virtual void answer() = 0;  // "<translation>Xin " then "chào</translation>", kTokens
  virtual void not_logged_in() = 0;
  virtual std::string not_logged_in_text() = 0;
  virtual void rate_limited() = 0;
  virtual std::string rate_limited_text() = 0;
  virtual void hang_after_first_piece() = 0;
  // The answer "<translation>0 1 2 … 39</translation>" in 40 pieces sent at once.
  virtual void many_pieces() = 0;
  virtual std::string timeout_text() = 0;
  // Made after the script is in place.
  virtual std::shared_ptr<Backend> make(boost::asio::any_io_executor executor) = 0;
  // The HTTP engine, for the rig that has one.
  virtual std::weak_ptr<http::Engine> engine() const { return {}; }

  // How long the back end waits for an answer. The limit runs from the moment the question is sent, so
  // it also covers the start of a fake tool, which a loaded machine can stretch past it.
  std::chrono::milliseconds limit = kLimit;
};

class HttpRig final : public Rig {
 public:
  Route route() override { return Route{Route::Http{ApiKind::cloud, "m", "TOKEN", false}}; }
  void answer() override {
    vendor_.on("/v1/messages",
               {fakes::Reply::sse({
                   R"({"type":"message_start","message":{"usage":{"input_tokens":10,"cache_read_input_tokens":200,"cache_creation_input_tokens":5}}})",
                   R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"<translation>Xin "}})",
                   R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"chào</translation>"}})",
                   R"({"type":"message_delta","usage":{"output_tokens":42}})",
               })});
  }
  void not_logged_in() override { vendor_.on("/v1/messages", {fakes::Reply::json(401, "sign in again")}); }
  std::string not_logged_in_text() override { return "sign in again"; }
  void rate_limited() override { vendor_.on("/v1/messages", {fakes::Reply::json(429, R"({"error":{"message":"slow"}})")}); }
  std::string rate_limited_text() override { return "slow"; }
  void hang_after_first_piece() override {
    auto reply = fakes::Reply::sse({R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"<translation>Xin "}})"});
    reply.steps.push_back(fakes::Step::hang());
    vendor_.on("/v1/messages", {reply});
  }
  std::string timeout_text() override { return "The AI service did not answer in time"; }
  void many_pieces() override {
    std::string stream;
    for (const auto& piece : numbered_pieces()) {
      nlohmann::json event = {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", piece}}}};
      stream += "data: " + event.dump() + "\n\n";
    }
    // One write: the engine hands the whole stream over as one chunk.
    vendor_.on("/v1/messages", {fakes::Reply::sse_pieces(stream, stream.size(), 0ms)});
  }
  std::shared_ptr<Backend> make(boost::asio::any_io_executor executor) override {
    http_api::HttpConfig config;
    config.env = env::fixed({{"TOLVENMARCH_TEST_API_CLOUD", vendor_.origin()}});
    config.attempt_limit = limit;
    return std::make_shared<http_api::HttpBackend>(std::make_shared<http_api::HttpState>(engine_, config), executor);
  }
  std::weak_ptr<http::Engine> engine() const override { return engine_; }

 private:
  fakes::FakeVendor vendor_;
  std::shared_ptr<http::Engine> engine_ = *http::Engine::create();
};

class ClaudeRig final : public Rig {
 public:
  Route route() override { return Route{Route::ClaudeCli{"sonnet"}}; }
  void answer() override {
    tools_.script("claude", "ask", R"(read-line
out {"type":"system","subtype":"init"}
out {"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"<translation>Xin "}}}
out {"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"chào</translation>"}}}
out {"type":"result","subtype":"success","is_error":false,"result":"<translation>Xin chào</translation>","usage":{"input_tokens":10,"cache_read_input_tokens":200,"cache_creation_input_tokens":5,"output_tokens":42}}
)");
  }
  void not_logged_in() override { tools_.script("claude", "ask", "read-line\nerr Invalid API key · Please run /login\nexit 1\n"); }
  std::string not_logged_in_text() override { return "Invalid API key · Please run /login"; }
  void rate_limited() override {
    tools_.script("claude", "ask",
                  "read-line\nout {\"type\":\"result\",\"subtype\":\"success\",\"is_error\":true,\"result\":\"Claude AI "
                  "usage limit reached|1760000000\"}\n");
  }
  std::string rate_limited_text() override { return "Claude AI usage limit reached|1760000000"; }
  void hang_after_first_piece() override {
    tools_.script("claude", "ask", R"(read-line
out {"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"<translation>Xin "}}}
hang
)");
  }
  std::string timeout_text() override { return "Claude did not answer in time"; }
  void many_pieces() override {
    std::string script = "read-line\n";
    for (const auto& piece : numbered_pieces()) {
      nlohmann::json line = {{"type", "stream_event"},
                             {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", piece}}}}}};
      script += "out " + line.dump() + "\n";
    }
    tools_.script("claude", "ask", script + R"(out {"type":"result","subtype":"success","is_error":false,"result":"done"})" "\n");
  }
  std::shared_ptr<Backend> make(boost::asio::any_io_executor executor) override {
    claude_cli::ClaudeConfig config;
    config.work_dir = tools_.folder() / "claude-workdir";
    config.env = env::fixed({{"PATH", tools_.folder().string()}});
    config.answer_limit = limit;
    return claude_cli::ClaudeCli::create(job_, executor, clock_, config);
  }

 private:
  FakeTools tools_;
  // Owned here, as the program owns them for its whole life: never destroyed by the back end.
  job::Job job_ = *job::create();
  std::shared_ptr<clock::Clock> clock_ = std::make_shared<clock::SystemClock>();
};

class CodexRig final : public Rig {
 public:
  Route route() override { return Route{Route::CodexCli{"gpt-5.6-luna"}}; }
  void answer() override {
    tools_.script("codex", "ask", R"(read-all
out {"type":"thread.started"}
out {"type":"item.updated","item":{"type":"agent_message","text":"<translation>Xin "}}
out {"type":"item.completed","item":{"type":"agent_message","text":"<translation>Xin chào</translation>"}}
out {"type":"turn.completed","usage":{"input_tokens":215,"cached_input_tokens":200,"output_tokens":42}}
)");
  }
  void not_logged_in() override { tools_.script("codex", "ask", "read-all\nerr Error: 401 Unauthorized\nexit 1\n"); }
  std::string not_logged_in_text() override { return "Error: 401 Unauthorized"; }
  void rate_limited() override {
    tools_.script("codex", "ask", "read-all\nout {\"type\":\"turn.failed\",\"error\":{\"message\":\"You've hit your usage limit.\"}}\n");
  }
  std::string rate_limited_text() override { return "You've hit your usage limit."; }
  void hang_after_first_piece() override {
    tools_.script("codex", "ask", R"(read-all
out {"type":"item.updated","item":{"type":"agent_message","text":"<translation>Xin "}}
hang
)");
  }
  std::string timeout_text() override { return "Codex did not answer in time"; }
  void many_pieces() override {
    std::string script = "read-all\n";
    std::string text;
    for (const auto& piece : numbered_pieces()) {
      text += piece;
      nlohmann::json line = {{"type", "item.updated"}, {"item", {{"type", "agent_message"}, {"text", text}}}};
      script += "out " + line.dump() + "\n";
    }
    tools_.script("codex", "ask", script);
  }
  std::shared_ptr<Backend> make(boost::asio::any_io_executor executor) override {
    codex_cli::CodexConfig config;
    config.work_dir = tools_.folder();
    config.env = env::fixed({{"PATH", tools_.folder().string()}});
    config.answer_limit = limit;
    return std::make_shared<codex_cli::CodexBackend>(std::make_shared<codex_cli::CodexState>(config), job_, executor,
                                                     clock_);
  }

 private:
  FakeTools tools_;
  job::Job job_ = *job::create();
  std::shared_ptr<clock::Clock> clock_ = std::make_shared<clock::SystemClock>();
};

enum class Which { http, claude, codex };

class BackendContract : public ::testing::TestWithParam<Which> {
 protected:
  BackendContract() {
    switch (GetParam()) {
      case Which::http: rig = std::make_unique<HttpRig>(); break;
      case Which::claude: rig = std::make_unique<ClaudeRig>(); break;
      case Which::codex: rig = std::make_unique<CodexRig>(); break;
    }
  }
  ~BackendContract() override {
    backend.reset();
    pool.join();
    std::weak_ptr<http::Engine> engine = rig->engine();
    rig.reset();
    // A request the engine is still ending keeps its ask, and the ask's strand on `pool`, alive; the
    // engine goes with the last ask. The pool must outlive that strand.
    for (int i = 0; i < 20000 && !engine.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::shared_ptr<EventLog> ask(std::uint64_t id = 7) {
    backend = rig->make(pool.get_executor());
    auto log = std::make_shared<EventLog>();
    Attempt attempt;
    attempt.route = rig->route();
    attempt.request_id = id;
    prompt::PromptInput request;
    request.text = "こんにちは";
    attempt.request = std::make_shared<prompt::PromptInput>(request);
    // Only the sink holds `hold`: the test sees when the back end lets the sink go.
    auto hold = std::make_shared<int>(0);
    sink_hold = hold;
    attempt.sink = [log, hold, watch = watch](records::StreamEvent e) {
      (void)hold;
      log->add(e);
      if (watch) watch(e);
    };
    attempt.finished = [log] { log->finish(); };
    if (backend->router_cancels()) {
      auto [sender, receiver] = make_cancel_signal();
      cancel_sender = std::move(sender);
      attempt.cancel = std::move(receiver);
    }
    backend->ask(std::move(attempt));
    return log;
  }

  void cancel(std::uint64_t id = 7) {
    if (backend->router_cancels()) {
      cancel_sender.fire();
    } else {
      backend->cancel(id);
    }
  }

  // Sees each event the sink takes, on the attempt's strand, after the log has it.
  std::function<void(const records::StreamEvent&)> watch;
  boost::asio::thread_pool pool{2};
  std::unique_ptr<Rig> rig;
  std::shared_ptr<Backend> backend;
  CancelSender cancel_sender;
  std::weak_ptr<int> sink_hold;
};

TEST_P(BackendContract, StreamsPiecesThenTheAnswerWithTokens) {
  rig->answer();
  auto log = ask();
  ASSERT_TRUE(log->wait_finished());
  EXPECT_EQ(log->types(), "started delta delta done");
  auto events = log->events();
  EXPECT_EQ(std::get<records::DeltaEvent>(events[1]).sections.translation, "Xin");
  EXPECT_EQ(std::get<records::DeltaEvent>(events[2]).sections.translation, "Xin chào");
  auto done = log->last<records::DoneEvent>();
  EXPECT_EQ(done.sections.translation, "Xin chào");
  EXPECT_EQ(done.timing.tokens, kTokens);
  EXPECT_EQ(done.timing.prompt_version, 18u);
  EXPECT_TRUE(done.timing.first_token_ms.has_value());
  EXPECT_LE(*done.timing.first_token_ms, done.timing.total_ms);
  EXPECT_EQ(done.timing.fallback_from, std::nullopt);
  EXPECT_EQ(log->finished_count(), 1);
  EXPECT_TRUE(sink_hold.expired()) << "the sink outlived the attempt";
}

TEST_P(BackendContract, NotSignedIn) {
  rig->not_logged_in();
  auto log = ask();
  ASSERT_TRUE(log->wait_finished()) << log->types();
  auto error = log->last<records::ErrorEvent>();
  EXPECT_EQ(error.kind, AiErrorKind::not_logged_in);
  EXPECT_EQ(error.message, rig->not_logged_in_text());
  EXPECT_EQ(log->types(), "started error");
}

TEST_P(BackendContract, RateLimited) {
  rig->rate_limited();
  auto log = ask();
  ASSERT_TRUE(log->wait_finished());
  auto error = log->last<records::ErrorEvent>();
  EXPECT_EQ(error.kind, AiErrorKind::rate_limited);
  EXPECT_EQ(error.message, rig->rate_limited_text());
}

TEST_P(BackendContract, CancelDuringTheAnswer) {
  rig->hang_after_first_piece();
  auto log = ask();
  ASSERT_TRUE(log->wait_events(2));
  cancel();
  ASSERT_TRUE(log->wait_finished(10s));
  EXPECT_EQ(log->types(), "started delta error");
  EXPECT_EQ(log->last<records::ErrorEvent>(), (records::ErrorEvent{AiErrorKind::cancelled, "cancelled", std::nullopt}));
  EXPECT_EQ(log->finished_count(), 1);
  EXPECT_TRUE(sink_hold.expired()) << "the sink outlived the attempt";
}

// The page's cancel is answered while the back end has more of the answer in hand: from that moment
// only the cancelled error reaches the sink. The cancel comes from the sink itself, at the first piece,
// so the rest of the answer is certainly there to be held back.
TEST_P(BackendContract, NothingPassesOnceTheCancelIsAnswered) {
  rig->many_pieces();
  // How many events the sink had taken when the cancel was answered; written on the strand only.
  auto answered_at = std::make_shared<std::atomic<std::size_t>>(0);
  auto seen = std::make_shared<std::size_t>(0);
  watch = [this, answered_at, seen](const records::StreamEvent& e) {
    ++*seen;
    if (!std::holds_alternative<records::DeltaEvent>(e) || answered_at->load() != 0) return;
    cancel();
    answered_at->store(*seen);
  };
  auto log = ask();
  ASSERT_TRUE(log->wait_finished(10s)) << log->types();
  auto events = log->events();
  ASSERT_GT(answered_at->load(), 0u) << log->types();
  std::vector<records::StreamEvent> after(events.begin() + static_cast<std::ptrdiff_t>(answered_at->load()), events.end());
  ASSERT_EQ(after.size(), 1u) << log->types();
  EXPECT_EQ(std::get<records::ErrorEvent>(after[0]), (records::ErrorEvent{AiErrorKind::cancelled, "cancelled", std::nullopt}));
  EXPECT_EQ(log->finished_count(), 1);
}

TEST_P(BackendContract, AHangingBackEndEndsWithinItsLimit) {
  rig->hang_after_first_piece();
  // Long enough for a fake tool to start and send its first piece on a busy machine.
  rig->limit = 5s;
  auto log = ask();
  // Without its limit the back end would wait on the hang for good: the time-out error is the proof.
  ASSERT_TRUE(log->wait_finished(60s));
  EXPECT_EQ(log->types(), "started delta error");
  EXPECT_EQ(log->last<records::ErrorEvent>(), (records::ErrorEvent{AiErrorKind::timeout, rig->timeout_text(), std::nullopt}));
}

INSTANTIATE_TEST_SUITE_P(EveryBackEnd, BackendContract, ::testing::Values(Which::http, Which::claude, Which::codex),
                         [](const auto& info) {
                           switch (info.param) {
                             case Which::http: return std::string("Http");
                             case Which::claude: return std::string("ClaudeCode");
                             case Which::codex: return std::string("Codex");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace tolvenmarch::provider
