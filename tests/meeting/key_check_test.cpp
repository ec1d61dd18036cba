/*
 * Runs the saving of a user's own speech key from request to secret store, against a local HTTP
 * server and a simulated store. A key is trimmed, tried out by asking the vendor for a temporary
 * key, and stored if the vendor accepts it; a blank one removes the stored key instead. The tests
 * change the vendor's answer, the store's behaviour or the address, then compare the error text
 * with what the store still holds. The fixture turns the callback interface into a blocking call,
 * so each check runs after the answer has arrived.
 */
#include "meeting/key_check.h"

#include <future>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "fakes/fake_vendor.h"
#include "platform/sim/secrets.h"

namespace tolvenmarch::meeting {
namespace {

using namespace std::chrono_literals;

class KeyCheckTest : public ::testing::Test {
 protected:
  // The environment variable points the check at the local server, so no request leaves the
  // machine. Blocking jobs go to the pool, apart from the test thread that waits in `set`.
  KeyCheckTest() {
    auto created = http::Engine::create();
    EXPECT_TRUE(created.has_value());
    engine = *created;
    parts.engine = engine;
    parts.secrets = secrets;
    parts.env = env::fixed({{std::string(kSonioxTestVariable), vendor.origin()}});
    parts.run_blocking = [this](std::function<void()> job) { boost::asio::post(pool, std::move(job)); };
  }
  // Joining here lets posted jobs finish while the store, the server and the other members still
  // exist; members are destroyed only after this body.
  ~KeyCheckTest() override {
    engine.reset();
    pool.join();
  }

  // Blocks until the callback has run. The promise is shared with the callback, so it lives as
  // long as either side needs it. There is no time limit here: a callback that never comes would
  // hang the test.
  Result<void> set(const std::string& key) {
    auto promise = std::make_shared<std::promise<Result<void>>>();
    auto answer = promise->get_future();
    meeting_key_set(parts, key, [promise](Result<void> done) { promise->set_value(std::move(done)); });
    return answer.get();
  }
  std::optional<std::string> stored() { return secrets->read(kOwnKeySecret); }

  fakes::FakeVendor vendor;
  boost::asio::thread_pool pool{2};
  std::shared_ptr<http::Engine> engine;
  std::shared_ptr<platform::sim::Secrets> secrets = std::make_shared<platform::sim::Secrets>();
  KeyCheckParts parts;
};

// U+3000, the ideographic space, counts as blank along with the space and the tab. The second call
// finds nothing stored and still succeeds, so removal can be repeated.
TEST_F(KeyCheckTest, BlankKeyRemovesTheSavedOneWithoutARequest) {
  ASSERT_TRUE(secrets->write(kOwnKeySecret, "old"));
  EXPECT_TRUE(set(" \t\u3000 "));
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(vendor.request_count(), 0u);
  EXPECT_TRUE(set("")) << "a missing key counts as removed";
}

// The same trimmed text goes to the vendor and to the store: " k1 \n" becomes "k1" in both. The
// temporary key in the reply is not what gets stored.
TEST_F(KeyCheckTest, AcceptedKeyIsSentTrimmedAndStored) {
  vendor.on(std::string(kTemporaryKeyPath), {fakes::Reply::json(200, R"({"api_key":"temp","expires_at":"x"})")});
  EXPECT_TRUE(set(" k1 \n"));
  EXPECT_EQ(stored(), "k1");
  auto requests = vendor.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/auth/temporary-api-key");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer k1");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"expires_in_seconds":60,"usage_type":"transcribe_websocket"})");
}

// 401 and 403 say that the key itself is bad and share one error word. Other statuses, a redirect
// among them, tell nothing about the key, so the number is passed on instead.
TEST_F(KeyCheckTest, RefusalsKeepTheEarlierKey) {
  struct Case {
    int status;
    std::string error;
  };
  for (const Case& c : {Case{401, "invalid_key"}, Case{403, "invalid_key"}, Case{429, "Soniox answered 429"},
                        Case{500, "Soniox answered 500"}, Case{302, "Soniox answered 302"}}) {
    // Written anew for each status, so that every case starts from a known earlier key.
    ASSERT_TRUE(secrets->write(kOwnKeySecret, "earlier"));
    vendor.on(std::string(kTemporaryKeyPath), {fakes::Reply::json(c.status, R"({"error":"no"})")});
    auto answer = set("k2");
    ASSERT_FALSE(answer) << c.status;
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(stored(), "earlier") << c.status;
  }
}

// The vendor accepts the key here, so the failure comes from the store alone. Its text reaches the
// caller unchanged, for a write as well as for a removal.
TEST_F(KeyCheckTest, StoreFailureIsItsText) {
  vendor.on(std::string(kTemporaryKeyPath), {fakes::Reply::json(200, "{}")});
  secrets->fail_writes("the keyring is locked");
  auto answer = set("k3");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the keyring is locked");
  secrets->fail_removes("the keyring is locked");
  answer = set(" ");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the keyring is locked");
}

TEST_F(KeyCheckTest, ClosedPortCannotBeReached) {
  std::uint16_t closed = 0;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    // Port 0 lets the system pick a free port. The acceptor closes at the end of this block, which
    // leaves a port number that nobody listens on.
    closed = acceptor.local_endpoint().port();
  }
  parts.env = env::fixed({{std::string(kSonioxTestVariable), "http://127.0.0.1:" + std::to_string(closed)}});
  auto answer = set("k4");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("could not reach Soniox: ")) << answer.error();
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(KeyCheckTest, SilentServerEndsAtTheLimit) {
  // Takes connections (the system's backlog) and never answers.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  parts.env = env::fixed({{std::string(kSonioxTestVariable), "http://127.0.0.1:" + std::to_string(silent.local_endpoint().port())}});
  // A short limit keeps the test quick. Running out of time is reported with the same opening
  // words as a refused connection, and the untested key is not stored.
  parts.limit = 300ms;
  auto answer = set("k5");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("could not reach Soniox: ")) << answer.error();
  EXPECT_EQ(stored(), std::nullopt);
}

// The variable replaces the host for a loopback address; any other address tried here is ignored
// and the real service is used. The path stays the same in each case.
TEST(KeyCheckAddress, OnlyALoopbackSeamReplacesTheSpeechService) {
  EXPECT_EQ(temporary_key_url(env::fixed({})), "https://api.soniox.com/v1/auth/temporary-api-key");
  EXPECT_EQ(temporary_key_url(env::fixed({{"TOLVENMARCH_TEST_API_SONIOX", "http://127.0.0.1:9"}})),
            "http://127.0.0.1:9/v1/auth/temporary-api-key");
  EXPECT_EQ(temporary_key_url(env::fixed({{"TOLVENMARCH_TEST_API_SONIOX", "https://evil.example"}})),
            "https://api.soniox.com/v1/auth/temporary-api-key");
}

}  // namespace
}  // namespace tolvenmarch::meeting
