/*
 * Runs the HTTP engine against a fake vendor that plays scripted replies by path. A test scripts a
 * reply, starts a request with the handlers of a Seen, waits for the end, and then checks what the
 * handlers recorded and what the vendor received. Handlers can run on the engine's thread, so Seen
 * records under a mutex and wakes the waiting test. The rule behind most cases is that a request
 * ends exactly once, with or without a failure.
 */
#include "http/engine.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "fakes/fake_vendor.h"

namespace tolvenmarch::http {
namespace {

using namespace std::chrono_literals;
using fakes::FakeVendor;
using fakes::Reply;
using fakes::Step;

// What the handlers of one request saw.
struct Seen {
  // Guards the fields below. Tests read them without it after wait_end, which relies on the end
  // being the last handler to run.
  std::mutex mutex;
  std::condition_variable changed;
  // Stays -1 until a status arrives, which no HTTP status equals.
  long status = -1;
  std::vector<std::string> chunks;
  bool ended = false;
  std::optional<Failure> failure;

  // The handlers capture this, so a Seen must stay at its address until its request has ended.
  Handlers handlers() {
    Handlers h;
    // Wakes nobody, as neither wait looks at the status.
    h.on_status = [this](long s) {
      std::lock_guard lock(mutex);
      status = s;
    };
    h.on_data = [this](std::string_view chunk) {
      std::lock_guard lock(mutex);
      // Copies the bytes, since the view need not outlive this call.
      chunks.emplace_back(chunk);
      changed.notify_all();
    };
    h.on_end = [this](std::optional<Failure> f) {
      std::lock_guard lock(mutex);
      // Returns from this handler only: a second end marks the test as failed and leaves the first
      // result in place.
      ASSERT_FALSE(ended) << "end twice";
      ended = true;
      failure = std::move(f);
      changed.notify_all();
    };
    return h;
  }
  bool wait_end() {
    std::unique_lock lock(mutex);
    // The predicate covers an end that came before the wait began. False means ten seconds passed
    // without one.
    return changed.wait_for(lock, 10s, [&] { return ended; });
  }
  bool wait_chunks(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return chunks.size() >= n; });
  }
  // Joins the chunks, because the network may split a body anywhere.
  std::string body() {
    std::lock_guard lock(mutex);
    std::string all;
    for (const auto& c : chunks) all += c;
    return all;
  }
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = Engine::create();
    // A fatal failure here keeps the test body from running with a null engine.
    ASSERT_TRUE(made) << made.error();
    engine = *made;
  }
  Request get(std::string path) {
    Request r;
    r.url = vendor.origin() + path;
    return r;
  }
  // Declared before the engine, so it is destroyed after it and the engine never outlives its
  // server through this fixture.
  FakeVendor vendor;
  std::shared_ptr<Engine> engine;
};

TEST_F(EngineTest, StreamsTheBodyAndSendsHeadersAndBody) {
  Reply reply;
  reply.steps = {Step::write("one "), Step::pause(30ms), Step::write("two")};
  vendor.on("/stream", {reply});
  Seen seen;
  Request r = get("/stream");
  r.method = "POST";
  r.body = R"({"a":1})";
  r.headers = {{"x-api-key", "k1"}, {"Content-Type", "application/json"}};
  engine->start(r, seen.handlers());
  ASSERT_TRUE(seen.wait_end());
  EXPECT_FALSE(seen.failure);
  EXPECT_EQ(seen.status, 200);
  EXPECT_EQ(seen.body(), "one two");
  EXPECT_GE(seen.chunks.size(), 2u);  // the pause keeps the two writes apart
  auto requests = vendor.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/stream");
  EXPECT_EQ(requests[0].body, R"({"a":1})");
  EXPECT_EQ(requests[0].header("x-api-key"), "k1");
  // An Expect header would ask the server for a go-ahead before the body is sent.
  EXPECT_FALSE(requests[0].header("expect"));
}

TEST_F(EngineTest, ReusesOnePooledConnection) {
  vendor.on("/m", {Reply::json(200, "{}")});
  // Each request ends before the next starts, which leaves its connection free for reuse;
  // overlapping requests could not share one this way.
  for (int i = 0; i < 3; ++i) {
    Seen seen;
    engine->start(get("/m"), seen.handlers());
    ASSERT_TRUE(seen.wait_end());
    EXPECT_FALSE(seen.failure);
  }
  EXPECT_EQ(vendor.request_count(), 3u);
  EXPECT_EQ(vendor.connections(), 1u);
}

TEST_F(EngineTest, DeliversErrorStatusesWithTheirBody) {
  vendor.on("/bad", {Reply::json(401, R"({"error":{"message":"nope"}})")});
  std::mutex m;
  std::condition_variable cv;
  // Two layers: the optional says whether the callback ran, the expected inside it whether a
  // response or a failure came. A 401 is a response.
  std::optional<tl::expected<Response, Failure>> got;
  engine->fetch(get("/bad"), [&](tl::expected<Response, Failure> r) {
    std::lock_guard lock(m);
    got = std::move(r);
    cv.notify_all();
  });
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return got.has_value(); }));
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->status, 401);
  EXPECT_EQ((*got)->body, R"({"error":{"message":"nope"}})");
}

TEST_F(EngineTest, NeverFollowsARedirect) {
  Reply redirect = Reply::json(302, "{}");
  redirect.headers.emplace_back("Location", vendor.origin() + "/elsewhere");
  vendor.on("/moved", {redirect});
  vendor.on("/elsewhere", {Reply::json(200, "{}")});
  Seen seen;
  Request r = get("/moved");
  // A followed redirect would be a second request that could carry this credential along.
  r.headers = {{"Authorization", "Bearer secret"}};
  engine->start(r, seen.handlers());
  ASSERT_TRUE(seen.wait_end());
  EXPECT_EQ(seen.status, 302);
  EXPECT_EQ(vendor.request_count(), 1u);
}

TEST_F(EngineTest, RefusesUnsafeRequestsWithoutSendingThem) {
  struct Case {
    std::string url;
    Headers headers;
  };
  // Covers plain http to a host that is not loopback, another scheme, text that is no URL, a line
  // break in a header value, a space in a header name, and a NUL in a value. The explicit length 3
  // keeps the NUL, where a plain C string would end at "a".
  const std::vector<Case> cases = {
      {"http://example.com/v1/models", {}},
      {"ftp://127.0.0.1/x", {}},
      {"not a url", {}},
      {vendor.origin() + "/x", {{"x-api-key", "abc\r\nX-Injected: 1"}}},
      {vendor.origin() + "/x", {{"bad name", "v"}}},
      {vendor.origin() + "/x", {{"x-api-key", std::string("a\0b", 3)}}},
  };
  for (const auto& c : cases) {
    Seen seen;
    Request r;
    r.url = c.url;
    r.headers = c.headers;
    engine->start(r, seen.handlers());
    ASSERT_TRUE(seen.wait_end()) << c.url;
    ASSERT_TRUE(seen.failure) << c.url;
    EXPECT_EQ(seen.failure->kind, Failure::Kind::refused) << c.url;
    // Failure texts may end up in logs, so they must not quote the header value.
    EXPECT_EQ(seen.failure->text.find("abc"), std::string::npos) << "a header value leaked: " << seen.failure->text;
  }
  // Three of the cases point at this vendor, so zero shows they were stopped before sending.
  EXPECT_EQ(vendor.request_count(), 0u);
}

TEST_F(EngineTest, TotalLimitEndsAHangingAnswerAsATimeout) {
  Reply reply;
  reply.steps = {Step::write("partial"), Step::hang()};
  vendor.on("/hang", {reply});
  Seen seen;
  Request r = get("/hang");
  // Far below the ten seconds wait_end allows, so the engine's limit ends the request and not the
  // test's.
  r.total_limit = 300ms;
  engine->start(r, seen.handlers());
  ASSERT_TRUE(seen.wait_end());
  ASSERT_TRUE(seen.failure);
  EXPECT_EQ(seen.failure->kind, Failure::Kind::timeout);
  EXPECT_NE(seen.failure->text.find(vendor.origin() + "/hang"), std::string::npos) << seen.failure->text;
  // Data delivered before the timeout stays delivered.
  EXPECT_EQ(seen.body(), "partial");
}

TEST_F(EngineTest, CancelEndsAStreamOnce) {
  Reply reply;
  reply.steps = {Step::write("first"), Step::hang()};
  vendor.on("/hang", {reply});
  Seen seen;
  auto handle = engine->start(get("/hang"), seen.handlers());
  // Makes sure the cancel meets a stream that is already running.
  ASSERT_TRUE(seen.wait_chunks(1));
  handle.cancel();
  // A second cancel must not cause a second end, which on_end would report.
  handle.cancel();
  ASSERT_TRUE(seen.wait_end());
  ASSERT_TRUE(seen.failure);
  EXPECT_EQ(seen.failure->kind, Failure::Kind::cancelled);
  // A request must no longer count as active once its end has been seen.
  EXPECT_EQ(engine->active(), 0u);
}

TEST_F(EngineTest, ACloseInTheMiddleOfTheBodyIsANetworkFailure) {
  Reply reply;
  reply.steps = {Step::write("half"), Step::pause(20ms), Step::close()};
  vendor.on("/cut", {reply});
  Seen seen;
  engine->start(get("/cut"), seen.handlers());
  ASSERT_TRUE(seen.wait_end());
  ASSERT_TRUE(seen.failure);
  EXPECT_EQ(seen.failure->kind, Failure::Kind::network);
  EXPECT_EQ(seen.body(), "half");
}

TEST_F(EngineTest, RefusesABodyOverItsLimit) {
  vendor.on("/big", {Reply::json(200, std::string(5000, 'x'))});
  Seen seen;
  Request r = get("/big");
  // The 5000 byte body passes this limit. The request did go out, so the failure is of kind
  // network and not refused.
  r.max_body_bytes = 1000;
  engine->start(r, seen.handlers());
  ASSERT_TRUE(seen.wait_end());
  ASSERT_TRUE(seen.failure);
  EXPECT_EQ(seen.failure->kind, Failure::Kind::network);
}

TEST_F(EngineTest, AnswersManyStreamsAtOnce) {
  Reply reply;
  reply.steps = {Step::write("a"), Step::pause(100ms), Step::write("b")};
  vendor.on("/s", {reply});
  // Held by pointer, so growing the vector does not move a Seen its handlers point to.
  std::vector<std::unique_ptr<Seen>> all;
  for (int i = 0; i < 20; ++i) {
    all.push_back(std::make_unique<Seen>());
    engine->start(get("/s"), all.back()->handlers());
  }
  for (auto& seen : all) {
    ASSERT_TRUE(seen->wait_end());
    EXPECT_FALSE(seen->failure);
    EXPECT_EQ(seen->body(), "ab");
  }
  // The 100 ms pause makes the streams overlap, but how many do so depends on timing, so only more
  // than one is required.
  EXPECT_GT(vendor.max_concurrent(), 1u);
}

// A vendor that takes a request and holds its answer's head (a model that has not started yet) must
// not hold back the next requests to the same host: each goes out on a connection of its own.
TEST_F(EngineTest, RequestsToAHostThatHoldsItsAnswerAllGoOut) {
  vendor.on("/v1/messages", {Reply::silent()});
  vendor.on("/v1/models", {Reply::json(200, "{}")});
  struct Case {
    const char* name;
    std::vector<std::string> held;  // started first, never answered
  };
  const std::vector<Case> cases = {
      {"two translations at once", {"/v1/messages", "/v1/messages"}},
      {"a model list behind a held translation", {"/v1/messages"}},
      {"a model list behind three held translations", {"/v1/messages", "/v1/messages", "/v1/messages"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The vendor's count runs on across the cases. The first expects 0 + 2 + 1 = 3 requests, the
    // second 3 + 1 + 1 = 5, the third 5 + 3 + 1 = 9.
    std::size_t before = vendor.request_count();
    std::vector<std::unique_ptr<Seen>> held;
    std::vector<RequestHandle> handles;
    for (const auto& path : c.held) {
      held.push_back(std::make_unique<Seen>());
      handles.push_back(engine->start(get(path), held.back()->handlers()));
    }
    Seen list;
    engine->start(get("/v1/models"), list.handlers());
    ASSERT_TRUE(list.wait_end());
    EXPECT_FALSE(list.failure);
    EXPECT_EQ(list.status, 200);
    EXPECT_TRUE(vendor.wait_for_requests(before + c.held.size() + 1, 10s));
    // Cancelled only after the list has answered, so the requests were held throughout. Waiting
    // for their ends keeps each Seen alive for its last handler.
    for (const auto& handle : handles) handle.cancel();
    for (auto& seen : held) ASSERT_TRUE(seen->wait_end());
  }
}

// Quitting: the engine ends what still runs before the pools its handlers post to go away.
TEST_F(EngineTest, ShutdownEndsEveryRequestAndLaterStartsAtOnce) {
  vendor.on("/held", {Reply::silent()});
  Seen first, second;
  engine->start(get("/held"), first.handlers());
  engine->start(get("/held"), second.handlers());
  // Both requests must have reached the vendor, or shutdown might only meet requests that had not
  // gone out.
  ASSERT_TRUE(vendor.wait_for_requests(2, 10s));
  engine->shutdown();
  // Both ended before shutdown returned, as cancels.
  for (Seen* seen : {&first, &second}) {
    // Locks without waiting, so an end that came after shutdown returned could show up as a
    // failure.
    std::lock_guard lock(seen->mutex);
    EXPECT_TRUE(seen->ended);
    ASSERT_TRUE(seen->failure);
    EXPECT_EQ(seen->failure->kind, Failure::Kind::cancelled);
  }
  EXPECT_EQ(engine->active(), 0u);
  Seen later;
  engine->start(get("/held"), later.handlers());
  {
    std::lock_guard lock(later.mutex);
    EXPECT_TRUE(later.ended);  // on this thread, before start returned
    ASSERT_TRUE(later.failure);
    EXPECT_EQ(later.failure->kind, Failure::Kind::cancelled);
  }
  EXPECT_EQ(vendor.request_count(), 2u);
  EXPECT_EQ(engine->active(), 0u);
  engine->shutdown();  // a second call changes nothing
}

TEST(EngineLifetime, TheLastHolderMayLetGoInAHandler) {
  FakeVendor vendor;
  vendor.on("/", {Reply::json(200, "{}")});
  // A shared slot that holds the only owning pointer to the engine. The handler empties the slot,
  // which every copy of holder then sees.
  auto holder = std::make_shared<std::shared_ptr<Engine>>(*Engine::create());
  std::promise<void> ended;
  Request r;
  r.url = vendor.origin() + "/";
  Handlers h;
  h.on_end = [holder, &ended](std::optional<Failure>) {
    holder->reset();  // the engine goes away on its own thread
    ended.set_value();
  };
  // A plain reference, so it does not keep the engine alive.
  Engine& engine = **holder;
  // Keeps the slot, not the engine, so the last line can see that it was emptied.
  auto keep = holder;
  holder.reset();
  engine.start(r, std::move(h));
  EXPECT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(*keep);
}

TEST(EngineChecks, LoopbackHosts) {
  for (auto host : {"127.0.0.1", "::1", "[::1]", "localhost"}) EXPECT_TRUE(is_loopback_host(host)) << host;
  // The first host begins like a loopback address, so a check of the prefix alone would wrongly
  // accept it.
  for (auto host : {"127.0.0.2.example.com", "example.com", "10.0.0.1", ""}) EXPECT_FALSE(is_loopback_host(host)) << host;
}

}  // namespace
}  // namespace tolvenmarch::http
