/*
 * Drives the HTTP translation backend against a local fake vendor and checks the requests it
 * sends, the events it reports and the errors it makes of failures. The fixture ties an engine, a
 * state and a backend to that vendor; an attempt started through it feeds an event log, and a test
 * waits for the log to finish before it reads the log or the vendor's recorded requests. A test
 * that needs other settings edits the config and then builds the state and backend again. The
 * tests outside the fixture call the address, error, stream and usage functions directly, with no
 * network.
 */
#include "provider/http_api.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <thread>
#include <nlohmann/json.hpp>

#include "fakes/fake_vendor.h"
#include "provider/http_errors.h"
#include "provider/http_stream.h"
#include "support/event_log.h"
#include "util/log.h"

namespace tolvenmarch::provider::http_api {
namespace {

using namespace std::chrono_literals;
using fakes::FakeVendor;
using fakes::Reply;
using fakes::Step;
using nlohmann::json;
using records::AiErrorKind;
using testing::EventLog;

// A full answer in four events, with the translation tag and its text split over the two deltas.
// Input counts add up to 10 + 200 + 5 = 215, of which 200 were read from the cache, and the output
// count of 42 comes only with the last event. Other tests pick single events by index (0, 1 and
// 3), so the order must stay.
const std::vector<std::string> kAnthropicAnswer = {
    R"({"type":"message_start","message":{"usage":{"input_tokens":10,"cache_read_input_tokens":200,"cache_creation_input_tokens":5}}})",
    R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"<translation>Xin "}})",
    R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"chào</translation>"}})",
    R"({"type":"message_delta","usage":{"output_tokens":42}})",
};

// GoogleTest builds a new fixture for each test, so a vendor's recorded requests and what the
// state has learned about a model do not carry over from one test to the next.
class HttpApiTest : public ::testing::Test {
 protected:
  // All five vendor variables point at the one fake, so a test tells the vendors apart by the path
  // it registers and by the request it reads back. The vendor member is built before this body
  // runs, which is why its origin is already known here.
  HttpApiTest() {
    auto made = http::Engine::create();
    EXPECT_TRUE(made);
    engine = *made;
    config.env = env::fixed({{"TOLVENMARCH_TEST_API_ANTHROPIC", vendor.origin()},
                             {"TOLVENMARCH_TEST_API_OPENAI", vendor.origin()},
                             {"TOLVENMARCH_TEST_API_GEMINI", vendor.origin()},
                             {"TOLVENMARCH_TEST_API_OPENROUTER", vendor.origin()},
                             {"TOLVENMARCH_TEST_API_CLOUD", vendor.origin()}});
    config.time_zone = [] { return std::optional<std::string>("Asia/Tokyo"); };
    state = std::make_shared<HttpState>(engine, config);
    backend = std::make_unique<HttpBackend>(state, pool.get_executor());
    request.text = "こんにちは";
  }
  // The order matters: the backend goes first so no new attempt can start, the join lets work
  // already on the pool finish, and only then are the fixture's own holds on the state and the
  // engine dropped.
  ~HttpApiTest() override {
    backend.reset();
    pool.join();
    // A request the engine is still ending keeps its attempt, and the attempt's strand on `pool`, alive;
    // the engine goes with the last attempt. The pool must outlive that strand.
    std::weak_ptr<http::Engine> left = engine;
    state.reset();
    engine.reset();
    // The weak pointer expires when the last hold on the engine is gone. The wait is bounded:
    // 20000 rounds of at least 1 ms give a stuck request some 20 seconds, after which teardown
    // goes on anyway.
    for (int i = 0; i < 20000 && !left.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Runs one attempt to its end; the returned log holds its events.
  std::shared_ptr<EventLog> ask(ApiKind kind, std::string model, CancelReceiver cancel = {}) {
    // Both callbacks hold the log by value of its shared pointer, so it stays alive for late
    // events even when the caller has dropped the returned pointer.
    auto log = std::make_shared<EventLog>();
    Attempt attempt;
    attempt.route.target = Route::Http{kind, std::move(model), "KEY-123", false};
    // The request is copied for each attempt. A test may therefore change the fixture's request
    // between two calls without touching the attempt already started.
    attempt.request = std::make_shared<prompt::PromptInput>(request);
    attempt.sink = [log](records::StreamEvent e) { log->add(std::move(e)); };
    attempt.finished = [log] { log->finish(); };
    attempt.cancel = std::move(cancel);
    backend->ask(std::move(attempt));
    return log;
  }

  // The pool outlives the engine, whose thread may drop the last hold on an attempt's strand.
  boost::asio::thread_pool pool{2};
  FakeVendor vendor;
  // One engine serves the whole test: tests that build a new state hand this same engine to it.
  std::shared_ptr<http::Engine> engine;
  // Edits are followed by a new state and a new backend in every test that makes them; do the same
  // in new tests, as the backend made by the constructor was built from the earlier settings.
  HttpConfig config;
  std::shared_ptr<HttpState> state;
  std::unique_ptr<HttpBackend> backend;
  prompt::PromptInput request;
};

// A vendor that streams one event without end: the attempt fails once the event is past the cap, as
// a stream that cannot be read, and the request is ended.
TEST_F(HttpApiTest, AnEventWithoutEndFailsTheAttempt) {
  // The first event is complete, ending in a blank line, so its delta must still be delivered
  // although the stream fails later.
  std::string stream = "data: " + json{{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "<translation>Xin"}}}}.dump() + "\n\n";
  // With no blank line after it, this event stays pending. It holds 1048576 + 1024 = 1049600
  // filler bytes, which puts it past the cap whatever the size of the chunks it arrives in.
  stream += "data: " + std::string(kMaxPendingEvent + 1024, 'x');
  auto reply = Reply::sse_pieces(stream, 64 * 1024, 0ms);
  // The vendor keeps the connection open after the last piece, so the end of the attempt has to
  // come from the cap and not from a closed connection.
  reply.steps.push_back(Step::hang());
  vendor.on("/v1/messages", {reply});
  auto log = ask(ApiKind::anthropic, "claude-sonnet-5-5");
  ASSERT_TRUE(log->wait_finished(30s)) << log->types();
  EXPECT_EQ(log->types(), "started delta error");
  auto error = log->last<records::ErrorEvent>();
  EXPECT_EQ(error.kind, AiErrorKind::network);
  EXPECT_EQ(error.message, "Network error: an event of the answer is longer than 1048576 bytes for url (" +
                               vendor.origin() + "/v1/messages)");
}

// Follows one plain attempt from both sides: first the events and timing the caller gets, then the
// request as the vendor received it.
TEST_F(HttpApiTest, AnthropicRequestFormAndAnswer) {
  vendor.on("/v1/messages", {Reply::sse(kAnthropicAnswer)});
  auto log = ask(ApiKind::anthropic, "claude-sonnet-5-5");
  ASSERT_TRUE(log->wait_finished());
  EXPECT_EQ(log->types(), "started delta delta done");
  auto done = log->last<records::DoneEvent>();
  // The two deltas join to "Xin chào" with the translation tags taken off, and the space at the
  // end of the first piece is kept.
  EXPECT_EQ(done.sections.translation, "Xin chào");
  EXPECT_EQ(done.timing.provider, "anthropic");
  EXPECT_EQ(done.timing.model, "claude-sonnet-5-5");
  EXPECT_EQ(done.timing.prompt_version, 18u);
  EXPECT_TRUE(done.timing.warm);
  EXPECT_TRUE(done.timing.first_token_ms.has_value());
  EXPECT_FALSE(done.timing.fallback_from);
  // The fields are input, cached input and output. Anthropic reports the cache counts apart from
  // the plain input, so the first is the sum 10 + 200 + 5 = 215 and the second the 200 read from
  // the cache.
  EXPECT_EQ(done.timing.tokens, (records::Tokens{215, 200, 42}));

  auto sent = vendor.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.header("x-api-key"), "KEY-123");
  EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  auto body = json::parse(sent.body);
  EXPECT_EQ(body["model"], "claude-sonnet-5-5");
  EXPECT_EQ(body["max_tokens"], 4000);
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["thinking"], json({{"type", "disabled"}}));
  EXPECT_EQ(body["output_config"], json({{"effort", "low"}}));
  EXPECT_EQ(body["system"][0]["cache_control"], json({{"type", "ephemeral"}}));
  EXPECT_EQ(body["system"][0]["text"], std::string(prompt::system_text()));
  EXPECT_EQ(body["messages"][0]["content"], prompt::build_prompt(request));
  // Keys in byte order.
  EXPECT_LT(sent.body.find("\"max_tokens\""), sent.body.find("\"messages\""));
  EXPECT_LT(sent.body.find("\"model\""), sent.body.find("\"output_config\""));
}

// Runs one attempt for each row and compares only what the row lists, so a row names the parts
// that set its vendor apart and not the whole request.
TEST_F(HttpApiTest, EachVendorsRequestForm) {
  struct Case {
    ApiKind kind;
    std::string model;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::pair<std::string, json>> body;
    // Each name here is looked up both as a body key and as a header, and must be missing from
    // both.
    std::vector<std::string> absent;
  };
  std::string system(prompt::system_text());
  // Gemini takes the model in the path, so its body must not have a "model" key. In the row for
  // "tuned/a b" the slash becomes %2F and the space %20, which keeps the name a single path
  // segment. The cloud row expects no listening header because the fixture's request sets no
  // session.
  const std::vector<Case> cases = {
      {ApiKind::openai, "gpt-5.6-luna", "/v1/responses", {{"authorization", "Bearer KEY-123"}},
       {{"instructions", system}, {"store", false}, {"stream", true}, {"max_output_tokens", 4000},
        {"reasoning", {{"effort", "none"}}}},
       {}},
      {ApiKind::gemini, "gemini-3.6-flash", "/v1beta/models/gemini-3.6-flash:streamGenerateContent?alt=sse",
       {{"x-goog-api-key", "KEY-123"}},
       {{"generationConfig", {{"maxOutputTokens", 4000}, {"thinkingConfig", {{"thinkingLevel", "minimal"}}}}},
        {"systemInstruction", {{"parts", json::array({{{"text", system}}})}}}},
       {"model"}},
      {ApiKind::gemini, "tuned/a b", "/v1beta/models/tuned%2Fa%20b:streamGenerateContent?alt=sse", {}, {}, {}},
      {ApiKind::openrouter, "anthropic/claude-haiku-5.5", "/api/v1/chat/completions",
       {{"authorization", "Bearer KEY-123"}, {"http-referer", "https://tolvenmarch.app"}, {"x-title", "Tolvenmarch"}},
       {{"usage", {{"include", true}}}, {"max_tokens", 4000}, {"reasoning", {{"enabled", false}}}},
       {}},
      {ApiKind::cloud, "tolvenmarch", "/v1/messages",
       {{"authorization", "Bearer KEY-123"}, {"x-time-zone", "Asia/Tokyo"}}, {{"model", "tolvenmarch"}},
       {"thinking", "output_config", "x-tolvenmarch-listen"}},
  };
  for (const auto& c : cases) {
    // A vendor of its own for each row makes the request count and the first recorded request
    // belong to that row alone.
    FakeVendor fresh;
    // Only the variable of the row's vendor is set; a kind not named in the chain falls through to
    // the cloud variable.
    config.env = env::fixed({{"TOLVENMARCH_TEST_API_" + std::string(c.kind == ApiKind::openai       ? "OPENAI"
                                                                   : c.kind == ApiKind::gemini     ? "GEMINI"
                                                                   : c.kind == ApiKind::openrouter ? "OPENROUTER"
                                                                                                   : "CLOUD"),
                              fresh.origin()}});
    state = std::make_shared<HttpState>(engine, config);
    backend = std::make_unique<HttpBackend>(state, pool.get_executor());
    // One reply under "/" serves whatever path the row leads to, and the path itself is checked
    // below. The event carries no translation, so how the attempt ends is not checked, only that
    // it ends.
    fresh.on("/", {Reply::sse({R"({"type":"x"})"})});
    auto log = ask(c.kind, c.model);
    ASSERT_TRUE(log->wait_finished());
    ASSERT_EQ(fresh.request_count(), 1u) << c.model;
    auto sent = fresh.requests()[0];
    EXPECT_EQ(sent.target, c.target);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(sent.header(name), value) << c.target << " " << name;
    auto body = json::parse(sent.body);
    // Indexing a mutable json object with a key it lacks yields null, so a missing key shows up as
    // a plain mismatch with the expected value.
    for (const auto& [key, value] : c.body) EXPECT_EQ(body[key], value) << c.target << " " << key;
    for (const auto& key : c.absent) {
      EXPECT_FALSE(body.contains(key)) << key;
      EXPECT_FALSE(sent.header(key)) << key;
    }
  }
}

// For this model the system message's content is one string, not a list of blocks with cache marks
// like the one in the Anthropic body. Only the request matters here, so the reply is a stream
// without events.
TEST_F(HttpApiTest, OpenRouterSendsAPlainSystemTextToOtherModels) {
  vendor.on("/api/v1/chat/completions", {Reply::sse({})});
  ask(ApiKind::openrouter, "openai/gpt-5.6-luna")->wait_finished();
  auto body = json::parse(vendor.requests().at(0).body);
  EXPECT_EQ(body["messages"][0], json({{"role", "system"}, {"content", std::string(prompt::system_text())}}));
}

// The session travels as a header beside the body. Waiting for the attempt to finish makes sure
// the request has been recorded before it is read.
TEST_F(HttpApiTest, CloudCarriesTheListeningSessionWhenSet) {
  request.listen_session = "L-77";
  vendor.on("/v1/messages", {Reply::sse(kAnthropicAnswer)});
  ask(ApiKind::cloud, "tolvenmarch")->wait_finished();
  EXPECT_EQ(vendor.requests().at(0).header("x-tolvenmarch-listen"), "L-77");
}

// The stream goes out in pieces of 7 bytes. The Japanese text is 8 characters of 3 bytes each, 24
// bytes in a row, so wherever the pieces fall at least two cuts land inside a character. The CRLF
// separators can be cut as well.
TEST_F(HttpApiTest, ACharacterSplitAcrossWritesArrivesWhole) {
  std::string stream;
  for (const auto& piece : {"<translation>", "日本語のテキスト", "</translation>"}) {
    stream += "data: " + json({{"type", "response.output_text.delta"}, {"delta", piece}}).dump() + "\r\n\r\n";
  }
  stream += "data: " + json({{"type", "response.completed"}, {"response", {{"usage", {{"input_tokens", 7}, {"output_tokens", 3}, {"input_tokens_details", {{"cached_tokens", 2}}}}}}}}).dump() + "\r\n\r\n";
  // This closing payload is not JSON, yet the attempt must still end in a done event.
  stream += "data: [DONE]\r\n\r\n";
  vendor.on("/v1/responses", {Reply::sse_pieces(stream, 7, 2ms)});
  auto log = ask(ApiKind::openai, "gpt-5.6-luna");
  ASSERT_TRUE(log->wait_finished());
  auto done = log->last<records::DoneEvent>();
  EXPECT_EQ(done.sections.translation, "日本語のテキスト");
  // Here the reported input of 7 stands as it is, with the 2 cached tokens a part of it, unlike
  // Anthropic's counts, which have to be added up.
  EXPECT_EQ(done.timing.tokens, (records::Tokens{7, 2, 3}));
  for (const auto& e : log->events()) {
    if (auto* d = std::get_if<records::DeltaEvent>(&e)) {
      // These bytes are U+FFFD in UTF-8, the mark put in place of bytes that cannot be decoded.
      // Looking at every delta, and not just the final text, catches a half character shown for a
      // moment and then corrected.
      EXPECT_EQ(d->sections.translation.find("\xEF\xBF\xBD"), std::string::npos);
    }
  }
}

// A 400 that names the thinking setting makes the backend send the same request again with the
// next option. Two refusals and one answer give three requests.
TEST_F(HttpApiTest, RefusedThinkingOptionsMoveOnAndAreRemembered) {
  log::Capture capture;
  auto refusal = Reply::json(400, R"({"error":{"message":"thinking.type: unsupported"}})");
  vendor.on("/v1/messages", {refusal, refusal, Reply::sse(kAnthropicAnswer)});
  auto log = ask(ApiKind::anthropic, "m1");
  ASSERT_TRUE(log->wait_finished());
  // The refused tries leave no trace in the events: the caller sees one start and no error.
  EXPECT_EQ(log->types(), "started delta delta done");
  ASSERT_EQ(vendor.request_count(), 3u);
  EXPECT_EQ(json::parse(vendor.requests()[2].body).contains("thinking"), false);
  EXPECT_TRUE(capture.contains("info tolvenmarch_lib::provider::http_api: anthropic m1: thinking option 0 rejected, trying the next"));
  EXPECT_TRUE(capture.contains("info tolvenmarch_lib::provider::http_api: anthropic m1: thinking option 1 rejected, trying the next"));
  // The next request for this model starts at the option that answered.
  ask(ApiKind::anthropic, "m1")->wait_finished();
  ASSERT_EQ(vendor.request_count(), 4u);
  // The third option leaves "thinking" out but keeps the low effort setting. One more request in
  // total shows that the second attempt did not try the two refused options again.
  EXPECT_EQ(json::parse(vendor.requests()[3].body)["output_config"], json({{"effort", "low"}}));
  EXPECT_FALSE(json::parse(vendor.requests()[3].body).contains("thinking"));
}

// The same refusal answers each request, so the backend runs through its options for this vendor,
// four requests in all, and the last refusal becomes the attempt's error.
TEST_F(HttpApiTest, EveryOptionRefused) {
  vendor.on("/v1/responses", {Reply::json(400, R"({"error":{"message":"reasoning.effort is not supported"}})")});
  auto log = ask(ApiKind::openai, "m");
  ASSERT_TRUE(log->wait_finished());
  // The null option is not a thinking refusal: its 400 is classified.
  EXPECT_EQ(vendor.request_count(), 4u);
  auto error = log->last<records::ErrorEvent>();
  EXPECT_EQ(error.kind, AiErrorKind::cli);
  EXPECT_EQ(error.message, "reasoning.effort is not supported");
}

// Whatever goes wrong, and whether before or after the first text, the attempt must report exactly
// one error as its last event and call finished once.
TEST_F(HttpApiTest, FailuresBecomeOneErrorEvent) {
  struct Case {
    std::string name;
    Reply reply;
    AiErrorKind kind;
    std::string message;  // empty: only the kind is checked
    std::string types;
  };
  // One delta arrives, and then the vendor closes the connection without a closing event. The
  // pause keeps the close apart from the delta, so that the text is reported first.
  Reply cut = Reply::sse({kAnthropicAnswer[1]});
  cut.steps.push_back(Step::pause(20ms));
  cut.steps.push_back(Step::close());
  // Deltas sent before a failure stay reported, as in "error in stream". A stream that ends
  // normally can fail too: with reasoning but no text it is an error, not an empty translation.
  // For the 404 the vendor's own message is kept behind a prefix naming the vendor.
  const std::vector<Case> cases = {
      {"bad key", Reply::json(401, R"({"error":{"message":"invalid x-api-key"}})"), AiErrorKind::bad_key,
       "invalid x-api-key", "started error"},
      {"unknown model", Reply::json(404, R"({"error":{"message":"model: m"}})"), AiErrorKind::cli,
       "anthropic does not know this model: model: m", "started error"},
      {"error in stream", Reply::sse({kAnthropicAnswer[1], R"({"type":"error","error":{"message":"Overloaded quota"}})"}),
       AiErrorKind::rate_limited, "Overloaded quota", "started delta error"},
      {"refusal", Reply::sse({R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})"}), AiErrorKind::cli,
       "Claude declined to translate this message", "started error"},
      {"reasoning only", Reply::sse({R"({"type":"content_block_start","content_block":{"type":"thinking"}})"}),
       AiErrorKind::cli, "The model returned no text", "started thinking error"},
      {"closed mid-stream", cut, AiErrorKind::network, "", "started delta error"},
  };
  for (const auto& c : cases) {
    FakeVendor fresh;
    config.env = env::fixed({{"TOLVENMARCH_TEST_API_ANTHROPIC", fresh.origin()}});
    state = std::make_shared<HttpState>(engine, config);
    backend = std::make_unique<HttpBackend>(state, pool.get_executor());
    fresh.on("/v1/messages", {c.reply});
    auto log = ask(ApiKind::anthropic, "m");
    ASSERT_TRUE(log->wait_finished()) << c.name;
    EXPECT_EQ(log->types(), c.types) << c.name;
    auto error = log->last<records::ErrorEvent>();
    EXPECT_EQ(error.kind, c.kind) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(error.message, c.message) << c.name;
    }
    EXPECT_EQ(log->finished_count(), 1) << c.name;
  }
}

// The vendor sends one delta and then goes silent with the connection open, so only the limit of
// 300 ms can end the attempt. It covers the whole attempt: text that has already arrived does not
// turn the timeout into a success.
TEST_F(HttpApiTest, TheAttemptLimitEndsAStreamAsATimeout) {
  config.attempt_limit = 300ms;
  state = std::make_shared<HttpState>(engine, config);
  backend = std::make_unique<HttpBackend>(state, pool.get_executor());
  Reply reply = Reply::sse({kAnthropicAnswer[1]});
  reply.steps.push_back(Step::hang());
  vendor.on("/v1/messages", {reply});
  auto log = ask(ApiKind::anthropic, "m");
  ASSERT_TRUE(log->wait_finished());
  EXPECT_EQ(log->types(), "started delta error");
  EXPECT_EQ(log->last<records::ErrorEvent>(), (records::ErrorEvent{AiErrorKind::timeout, "The AI service did not answer in time", std::nullopt}));
}

TEST_F(HttpApiTest, CancelDuringTheStream) {
  Reply reply = Reply::sse({kAnthropicAnswer[1]});
  reply.steps.push_back(Step::hang());
  vendor.on("/v1/messages", {reply});
  auto [sender, receiver] = make_cancel_signal();
  auto log = ask(ApiKind::anthropic, "m", std::move(receiver));
  // Two events, the start and the first delta, must be in before the signal fires. Without this
  // wait the cancel could come before the stream has begun, and the sequence checked below would
  // differ.
  ASSERT_TRUE(log->wait_events(2));
  sender.fire();
  ASSERT_TRUE(log->wait_finished());
  EXPECT_EQ(log->types(), "started delta error");
  EXPECT_EQ(log->last<records::ErrorEvent>().kind, AiErrorKind::cancelled);
  EXPECT_EQ(log->last<records::ErrorEvent>().message, "cancelled");
}

// The cloud limit counts characters, not bytes: 2000 characters of 3 bytes each make 6000 bytes
// and still pass, while a single extra "x" makes 2001 and is refused.
TEST_F(HttpApiTest, CloudRefusesLongTextsBeforeStarting) {
  request.text = std::string(2000 * 3, 'x');
  std::string ja;
  for (int i = 0; i < 2000; ++i) ja += "語";
  request.text = ja;
  vendor.on("/v1/messages", {Reply::sse(kAnthropicAnswer)});
  ASSERT_TRUE(ask(ApiKind::cloud, "tolvenmarch")->wait_finished());
  EXPECT_EQ(vendor.request_count(), 1u);  // exactly 2000 characters pass

  request.text = ja + "x";
  auto log = ask(ApiKind::cloud, "tolvenmarch");
  ASSERT_TRUE(log->wait_finished());
  // No "started" comes before this error, and the request count below stays at 1: the length is
  // checked before anything is sent.
  EXPECT_EQ(log->types(), "error");
  EXPECT_EQ(log->last<records::ErrorEvent>().message, "2001 characters; Tolvenmarch translates up to 2000 at once");
  EXPECT_EQ(log->last<records::ErrorEvent>().kind, AiErrorKind::too_long);
  EXPECT_EQ(vendor.request_count(), 1u);
}

// Gemini's model name becomes part of the path. A slash or a space in it is percent-encoded, but a
// name with CR and LF is refused outright, with neither a start event nor a request.
TEST_F(HttpApiTest, AModelNameWithControlCharactersNeverReachesAUrl) {
  auto log = ask(ApiKind::gemini, "gemini\r\nHost: evil");
  ASSERT_TRUE(log->wait_finished());
  EXPECT_EQ(log->types(), "error");
  EXPECT_EQ(log->last<records::ErrorEvent>().kind, AiErrorKind::cli);
  EXPECT_EQ(vendor.request_count(), 0u);
}

TEST_F(HttpApiTest, KeysStayOutOfNetworkErrors) {
  // Port 1 on the loopback address is expected to have no listener, so the connection itself fails
  // and the error is made on this side, not from a vendor's reply.
  config.env = env::fixed({{"TOLVENMARCH_TEST_API_OPENAI", "http://127.0.0.1:1"}});
  state = std::make_shared<HttpState>(engine, config);
  backend = std::make_unique<HttpBackend>(state, pool.get_executor());
  auto log = ask(ApiKind::openai, "gpt");
  ASSERT_TRUE(log->wait_finished());
  auto error = log->last<records::ErrorEvent>();
  EXPECT_EQ(error.kind, AiErrorKind::network);
  EXPECT_TRUE(error.message.starts_with("Network error: ")) << error.message;
  EXPECT_NE(error.message.find("http://127.0.0.1:1/v1/responses"), std::string::npos) << error.message;
  // The message names the URL, which helps in finding the cause, but must not contain the key the
  // attempt was given.
  EXPECT_EQ(error.message.find("KEY-123"), std::string::npos);
}

// Covers three ways a vendor's text gets into an error: the message of a JSON refusal, a body that
// is not JSON, and an error event inside a stream.
TEST_F(HttpApiTest, AKeyTheVendorRepeatsNeverLeavesInAnError) {
  // The key of every attempt here is "KEY-123".
  const std::vector<std::pair<std::string, Reply>> cases = {
      {"refusal body", Reply::json(401, R"({"error":{"message":"Incorrect API key provided: KEY-123. You can find your key at https://example.test"}})")},
      {"plain page", Reply::json(502, "gateway refused KEY-123 (KEY-123)")},
      {"in the stream", Reply::sse({R"({"type":"error","error":{"message":"key KEY-123 is over quota"}})"})},
  };
  // Paired with the cases by index, so both lists must keep the same order. Each occurrence of the
  // key is replaced, as the second row with its two shows, and the text around it stays.
  const std::vector<std::string> expected = {
      "Incorrect API key provided: ***. You can find your key at https://example.test",
      "gateway refused *** (***)",
      "key *** is over quota",
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    FakeVendor fresh;
    config.env = env::fixed({{"TOLVENMARCH_TEST_API_OPENAI", fresh.origin()}});
    state = std::make_shared<HttpState>(engine, config);
    backend = std::make_unique<HttpBackend>(state, pool.get_executor());
    fresh.on("/v1/responses", {cases[i].second});
    auto log = ask(ApiKind::openai, "gpt");
    ASSERT_TRUE(log->wait_finished()) << cases[i].first;
    EXPECT_EQ(log->last<records::ErrorEvent>().message, expected[i]) << cases[i].first;
  }
  EXPECT_EQ(without_key({AiErrorKind::cli, "no key here"}, "").message, "no key here");
}

TEST(HttpApiAddress, TestOriginsAreHonouredOnlyForLoopback) {
  EXPECT_EQ(base_url(ApiKind::openai, env::fixed({})), "https://api.openai.com/v1");
  EXPECT_EQ(base_url(ApiKind::openrouter, env::fixed({{"TOLVENMARCH_TEST_API_OPENROUTER", "http://127.0.0.1:9/"}})),
            "http://127.0.0.1:9/api/v1");
  EXPECT_EQ(base_url(ApiKind::gemini, env::fixed({{"TOLVENMARCH_TEST_API_GEMINI", "http://evil.example:9"}})),
            "https://generativelanguage.googleapis.com/v1beta");
  // The two variables combine: the path "/base" comes from the cloud address, its trailing slashes
  // dropped, and the host from the loopback test origin.
  EXPECT_EQ(base_url(ApiKind::cloud, env::fixed({{"TOLVENMARCH_CLOUD_URL", "https://c.example/base//"},
                                                  {"TOLVENMARCH_TEST_API_CLOUD", "http://localhost:5"}})),
            "http://localhost:5/base/v1");
  // A value of nothing but spaces counts as not set, so the default cloud address is used.
  EXPECT_EQ(cloud_health_url(env::fixed({{"TOLVENMARCH_CLOUD_URL", "  "}})), "https://api.tolvenmarch.app/health");
}

TEST(HttpErrors, Classification) {
  struct Case {
    ApiKind kind;
    std::uint16_t status;
    std::string body;
    AiErrorKind expect;
    std::string message;
  };
  // 6 + 994 = 1000 bytes that are not JSON, long enough to show that such a body is cut to its
  // first 300 bytes when it serves as the message.
  std::string html = "<html>" + std::string(994, 'a');
  // The same status can mean different things by vendor: 402 is a rate limit for OpenRouter but a
  // general error for Anthropic. When a text names both an API key and a quota, the key wins.
  // "QUOTA" is matched in any letter case, but cloud replies are judged by status and error type,
  // so "quota text" with 500 stays a general error there. A body without a message is itself used
  // as the message.
  const std::vector<Case> cases = {
      {ApiKind::anthropic, 400, R"({"error":{"message":"Your credit balance is too low"}})", AiErrorKind::rate_limited, "Your credit balance is too low"},
      {ApiKind::gemini, 400, R"({"error":{"message":"API key not valid"}})", AiErrorKind::bad_key, "API key not valid"},
      {ApiKind::openai, 400, R"({"error":{"message":"api key and quota"}})", AiErrorKind::bad_key, "api key and quota"},
      {ApiKind::openai, 404, R"({"error":{"message":"M"}})", AiErrorKind::cli, "openai does not know this model: M"},
      {ApiKind::openrouter, 402, "{}", AiErrorKind::rate_limited, "{}"},
      {ApiKind::openrouter, 403, "api key", AiErrorKind::cli, "api key"},
      {ApiKind::anthropic, 403, "", AiErrorKind::bad_key, ""},
      {ApiKind::anthropic, 402, "nothing", AiErrorKind::cli, "nothing"},
      {ApiKind::openai, 502, html, AiErrorKind::cli, html.substr(0, 300)},
      {ApiKind::openai, 500, "out of QUOTA", AiErrorKind::rate_limited, "out of QUOTA"},
      {ApiKind::cloud, 429, R"({"error":{"type":"daily_limit","message":"done for today"}})", AiErrorKind::daily_limit, "done for today"},
      {ApiKind::cloud, 429, R"({"error":{"message":"slow"}})", AiErrorKind::rate_limited, "slow"},
      {ApiKind::cloud, 401, "whatever", AiErrorKind::not_logged_in, "whatever"},
      {ApiKind::cloud, 503, R"({"error":{"type":"overloaded"}})", AiErrorKind::rate_limited, R"({"error":{"type":"overloaded"}})"},
      {ApiKind::cloud, 400, R"({"error":{"type":"too_long","message":"long"}})", AiErrorKind::too_long, "long"},
      {ApiKind::cloud, 400, R"({"error":{"type":"other","message":"x"}})", AiErrorKind::cli, "x"},
      {ApiKind::cloud, 404, R"({"error":{"message":"x"}})", AiErrorKind::cli, "x"},
      {ApiKind::cloud, 500, "quota text", AiErrorKind::cli, "quota text"},
  };
  for (const auto& c : cases) {
    auto error = classify_api_error(c.kind, c.status, c.body);
    EXPECT_EQ(error.kind, c.expect) << c.status << " " << c.body;
    EXPECT_EQ(error.message, c.message) << c.status << " " << c.body;
  }
  // A timeout gets a fixed sentence and the detail "t" is dropped, while a network failure keeps
  // its detail behind a prefix.
  EXPECT_EQ(transport_error({http::Failure::Kind::timeout, "t"}).message, "The AI service did not answer in time");
  EXPECT_EQ(transport_error({http::Failure::Kind::network, "Couldn't connect (x) for url (u)"}).message,
            "Network error: Couldn't connect (x) for url (u)");
}

// Feeds one reader in steps, so each call depends on what the earlier ones left pending.
TEST(SseReader, FramingRules) {
  SseReader reader;
  EXPECT_TRUE(reader.feed("data: {\"a\":1}\r").empty());
  // The first event ends only here, as its CRLF CRLF separator was cut after the first CR. "data:
  // x" has a line end but no blank line yet, so it waits.
  EXPECT_EQ(reader.feed("\n\r\ndata: x\n"), (std::vector<std::string>{"{\"a\":1}"}));
  // The pending "x" and the new "two" belong to one event, yet come out as two payloads: data
  // lines are not joined. The "event:" line is skipped.
  EXPECT_EQ(reader.feed("event: e\ndata: two\n\n"), (std::vector<std::string>{"x", "two"}));
  // A comment line gives no payload, and the spaces around "p" are trimmed.
  EXPECT_EQ(reader.feed(": comment\ndata:\ndata:  p \n\n"), (std::vector<std::string>{"", "p"}));
  EXPECT_TRUE(reader.feed("data: left without a separator").empty());

  SseReader split;
  std::string text = "data: 語\n\n";
  // "data: " takes 6 bytes, so the cut at 7 leaves just the first of the character's three bytes
  // in the first chunk.
  EXPECT_TRUE(split.feed(text.substr(0, 7)).empty());
  EXPECT_EQ(split.feed(text.substr(7)), (std::vector<std::string>{"語"}));

  SseReader invalid;
  // The byte FF cannot occur in UTF-8 and comes out as U+FFFD, with its neighbours kept. The
  // literal is split before "b" because the hex escape would otherwise take that letter as another
  // digit.
  EXPECT_EQ(invalid.feed("data: a\xFF" "b\n\n"), (std::vector<std::string>{"a\xEF\xBF\xBD" "b"}));
}

// However the network cuts a stream, down to one byte at a time, its events come out the same: the
// search for an event's end goes on where the last one stopped, and a separator split between two
// chunks is still found.
TEST(SseReader, TheSameEventsWhereverTheStreamIsCut) {
  // The streams mix LF and CRLF separators, and the third adds an event of two data lines, a blank
  // separator with nothing before it, and a character of several bytes.
  const std::vector<std::string> streams = {
      "data: a\n\ndata: b\r\n\r\ndata: c\n\n",
      "data: 1\r\n\r\ndata: 2\n\ndata: 3\r\n\r\n",
      "data: x\r\n\r\ndata: y\r\ndata: z\r\n\r\n\n\ndata: 語\n\n",
  };
  for (const auto& stream : streams) {
    SseReader whole;
    // The expected events come from the same reader fed in one go, so this shows only that the
    // cuts make no difference; the framing itself is checked in the test before.
    auto expected = whole.feed(stream);
    for (std::size_t piece = 1; piece <= 5; ++piece) {
      SseReader cut;
      std::vector<std::string> got;
      for (std::size_t at = 0; at < stream.size(); at += piece) {
        for (auto& payload : cut.feed(stream.substr(at, piece))) got.push_back(std::move(payload));
      }
      EXPECT_EQ(got, expected) << "pieces of " << piece << " of " << ::testing::PrintToString(stream);
    }
  }
}

// An event whose end never comes is held only up to the cap; past it the reader takes nothing more.
TEST(SseReader, APendingEventPastTheCapIsTooLong) {
  SseReader reader;
  const std::string kilobyte(1024, 'a');
  EXPECT_EQ(reader.feed("data: first\n\ndata: "), (std::vector<std::string>{"first"}));
  // Runs 1023 times: with the 6 bytes of "data: " already pending, 6 + 1023 * 1024 = 1047558 bytes
  // are held, 1018 short of the cap of 1048576.
  for (std::size_t i = 0; i + 1 < kMaxPendingEvent / 1024; ++i) EXPECT_TRUE(reader.feed(kilobyte).empty());
  EXPECT_FALSE(reader.too_long()) << "an event just under the cap is still read";
  // The separator completes the long event, and the space it took no longer counts towards the
  // next one.
  EXPECT_EQ(reader.feed("\n\n").size(), 1u);
  EXPECT_FALSE(reader.too_long());

  // Now 1025 rounds, or 1049600 bytes without a separator, go past the cap.
  for (std::size_t i = 0; i <= kMaxPendingEvent / 1024; ++i) (void)reader.feed(kilobyte);
  EXPECT_TRUE(reader.too_long());
  // Once too long, the reader gives out nothing more, not even a complete event that follows.
  EXPECT_TRUE(reader.feed("\n\ndata: late\n\n").empty());
}

TEST(SseEvents, VendorReaders) {
  struct Case {
    ApiKind kind;
    std::string payload;
    SseEvent expect;
  };
  using K = SseEvent::Kind;
  // Reasoning is reported as thinking without its text: Gemini's parts marked as thought are left
  // out, so "a", "b" and "c" give "bc". An error takes precedence over text in the same payload,
  // as with OpenRouter's finish reason. Where an error brings no message, a fixed text stands in.
  const std::vector<Case> cases = {
      {ApiKind::anthropic, R"({"type":"content_block_delta","delta":{"type":"text_delta","text":5}})", {K::delta, ""}},
      {ApiKind::anthropic, R"({"type":"content_block_delta","delta":{"type":"signature_delta"}})", {K::thinking, ""}},
      {ApiKind::anthropic, R"({"type":"error"})", {K::error, "error"}},
      {ApiKind::openai, R"({"type":"response.reasoning_summary_text.delta"})", {K::thinking, ""}},
      {ApiKind::openai, R"({"type":"response.failed"})", {K::error, "The request failed"}},
      {ApiKind::openai, R"({"type":"error","error":{"message":"m"}})", {K::error, "m"}},
      {ApiKind::openai, R"({"type":"response.created"})", {K::other, ""}},
      {ApiKind::gemini, R"({"candidates":[{"content":{"parts":[{"text":"a","thought":true},{"text":"b"},{"text":"c"}]}}]})", {K::delta, "bc"}},
      {ApiKind::gemini, R"({"candidates":[{"content":{"parts":[{"text":"a","thought":true}]}}]})", {K::thinking, ""}},
      {ApiKind::gemini, R"({"error":{"message":""}})", {K::error, ""}},
      {ApiKind::openrouter, R"({"choices":[{"finish_reason":"error","delta":{"content":"x"}}]})", {K::error, "The model stopped with an error"}},
      {ApiKind::openrouter, R"({"choices":[{"delta":{"content":"","reasoning":"hm"}}]})", {K::thinking, ""}},
      {ApiKind::openrouter, R"({"choices":[{"delta":{"content":"hi"}}]})", {K::delta, "hi"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sse_event(c.kind, json::parse(c.payload)), c.expect) << c.payload;
}

// Usage may arrive in several reports, so each is merged into a running total. The closing
// Anthropic report has only the output count and must leave the 215 and 200 from the first one
// alone.
TEST(SseUsage, MergingKeepsWhatAReportLeavesOut) {
  records::Tokens running;
  merge_usage(running, *parse_usage(ApiKind::anthropic, json::parse(kAnthropicAnswer[0])));
  EXPECT_EQ(running, (records::Tokens{215, 200, std::nullopt}));
  merge_usage(running, *parse_usage(ApiKind::anthropic, json::parse(kAnthropicAnswer[3])));
  EXPECT_EQ(running, (records::Tokens{215, 200, 42}));
  EXPECT_FALSE(parse_usage(ApiKind::anthropic, json::parse(R"({"type":"message_start","message":{}})")));

  // Gemini's thinking tokens count as output, 2 + 3 = 5. Its report has no cached count, and here
  // that sets the old 9 to 0 instead of keeping it.
  records::Tokens gemini{1, 9, 1};
  merge_usage(gemini, *parse_usage(ApiKind::gemini, json::parse(R"({"usageMetadata":{"promptTokenCount":4,"candidatesTokenCount":2,"thoughtsTokenCount":3}})")));
  EXPECT_EQ(gemini, (records::Tokens{4, 0, 5}));
  EXPECT_FALSE(parse_usage(ApiKind::openrouter, json::parse(R"({"usage":5})")));
  // A negative count is taken as not reported, while a missing cached count becomes 0.
  EXPECT_EQ(*parse_usage(ApiKind::openrouter, json::parse(R"({"usage":{"prompt_tokens":3,"completion_tokens":-1}})")),
            (records::Tokens{3, 0, std::nullopt}));
}

}  // namespace
}  // namespace tolvenmarch::provider::http_api
