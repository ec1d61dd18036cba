// The translate flow end to end in one process: the program's router (real HTTP engine and vendor
// back end) against the fake vendor on loopback.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "ai/translate.h"
#include "fakes/fake_vendor.h"
#include "provider/router.h"
#include "support/event_log.h"

namespace tolvenmarch::ai {
namespace {

using namespace std::chrono_literals;
using fakes::Reply;

// Runs a request through the real router with two things replaced: the vendor's address, and the
// plan and save services, so no settings or database are needed.
class TranslateWithVendor : public ::testing::Test {
 protected:
  // The body runs after the members are built, so vendor.origin() is already known here. The fixed
  // environment points the Anthropic back end at that loopback address.
  TranslateWithVendor() {
    provider::http_api::HttpConfig config;
    config.env = env::fixed({{"TOLVENMARCH_TEST_API_ANTHROPIC", vendor.origin()}});
    auto made = provider::make_router(counter, pool.get_executor(), config);
    EXPECT_TRUE(made);
    router = *made;
  }
  // Joining here lets work still on the pool finish while vendor, counter and router exist;
  // members are destroyed after this body.
  ~TranslateWithVendor() override { pool.join(); }

  TranslateServices services() {
    TranslateServices s;
    // The order is the order of trying: HTTP first, then the Codex CLI, which the fallback test
    // relies on.
    s.plan = [](const std::optional<AiChoice>&) {
      std::vector<provider::Route> plan{provider::Route{provider::Route::Http{provider::ApiKind::anthropic, "m", "K", false}},
                                        provider::Route{provider::Route::CodexCli{"gpt"}}};
      return std::make_pair(plan, std::vector<std::pair<std::string, std::string>>{});
    };
    s.save = [](const records::TranslateRequest&, const records::Sections&, const records::Timing&) {
      return std::optional<ai::SavedIds>(ai::SavedIds{11, 12});
    };
    return s;
  }

  // Both callbacks hold log by reference, so the log must outlive the request; the tests wait for
  // its finish before they return.
  std::uint64_t start(testing::EventLog& log) {
    records::TranslateRequest request;
    request.direction = records::Direction::ja_vi;
    request.text = "会議は明日です";
    auto id = router->next_request_id();
    auto started = translate(
        router, services(), id, request, [&log](records::StreamEvent e) { log.add(std::move(e)); },
        [&log] { log.finish(); });
    EXPECT_TRUE(started);
    return id;
  }

  boost::asio::thread_pool pool{2};  // outlives the engine
  fakes::FakeVendor vendor;
  std::shared_ptr<shell::RequestCounter> counter = std::make_shared<shell::RequestCounter>();
  std::shared_ptr<provider::Router> router;
};

// The text is pasted in unescaped, so a quote, backslash or line break in it would make the JSON
// invalid.
std::string text_delta(const std::string& text) {
  return R"({"type":"content_block_delta","delta":{"type":"text_delta","text":")" + text + R"("}})";
}

TEST_F(TranslateWithVendor, StreamsAndFiles) {
  // The opening tag comes in the first piece and the closing tag in the second, so the section has
  // to be put together across deltas.
  vendor.on("/v1/messages", {Reply::sse({text_delta("<translation>Cuộc họp "), text_delta("là ngày mai</translation>")})});
  testing::EventLog log;
  start(log);
  ASSERT_TRUE(log.wait_finished());
  EXPECT_EQ(log.types(), "started delta delta done saved");
  EXPECT_EQ(log.last<records::DoneEvent>().sections.translation, "Cuộc họp là ngày mai");
  EXPECT_EQ(log.last<records::SavedEvent>(), (records::SavedEvent{11, 12}));
}

TEST_F(TranslateWithVendor, ACancelMidStreamEndsWithOneCancelledError) {
  Reply reply = Reply::sse({text_delta("<translation>Cuộc họp ")});
  // The hang keeps the answer open after its first piece, so the request is still running when the
  // cancel comes.
  reply.steps.push_back(fakes::Step::hang());
  vendor.on("/v1/messages", {reply});
  testing::EventLog log;
  auto id = start(log);
  // Two events are started and the first delta; cancelling earlier could end the request before
  // any text.
  ASSERT_TRUE(log.wait_events(2));
  router->cancel(id);
  ASSERT_TRUE(log.wait_finished());
  EXPECT_EQ(log.types(), "started delta error");
  EXPECT_EQ(log.last<records::ErrorEvent>(),
            (records::ErrorEvent{records::AiErrorKind::cancelled, "cancelled", std::string("anthropic")}));
}

TEST_F(TranslateWithVendor, AVendorFailureFallsBackToTheNextRoute) {
  // The refusal comes before any text, so the next route can take over unseen: one started, no
  // error for the first route.
  vendor.on("/v1/messages", {Reply::json(429, R"({"error":{"message":"rate limited"}})")});
  testing::EventLog log;
  start(log);
  ASSERT_TRUE(log.wait_finished());
  // Codex is not on this machine: its error is the last one, and it ends the request.
  EXPECT_EQ(log.types(), "started error");
  EXPECT_EQ(log.last<records::ErrorEvent>(),
            (records::ErrorEvent{records::AiErrorKind::not_installed, "Codex is not installed", std::string("codex")}));
}

}  // namespace
}  // namespace tolvenmarch::ai
