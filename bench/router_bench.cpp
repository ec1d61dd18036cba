// The AI path over the HTTP engine against the loopback fake vendor:
//  - FirstDelta: from the vendor handing its first body byte to the socket to the first `delta`
//    reaching the translate channel (engine, strand, SSE reader, parser, router, translate consumer);
//    median and p95 in milliseconds as counters;
//  - ConcurrentStreams: 100 answers of 20 deltas each streamed at once through one engine.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <benchmark/benchmark.h>
#include <boost/asio/thread_pool.hpp>

#include "ai/translate.h"
#include "fakes/fake_vendor.h"
#include "provider/router.h"

namespace {

using namespace std::chrono_literals;
using namespace tolvenmarch;
using Clock = std::chrono::steady_clock;

// Both benchmarks build one of these outside the timed loop, so every iteration shares the same
// pool, vendor and router. Members are destroyed in reverse order: the router goes first, then the
// vendor its requests reach, and the pool whose executor it was given goes last.
struct Setup {
  boost::asio::thread_pool pool{4};  // outlives the engine
  fakes::FakeVendor vendor;
  std::shared_ptr<provider::Router> router;

  Setup() {
    provider::http_api::HttpConfig config;
    config.env = env::fixed({{"TOLVENMARCH_TEST_API_ANTHROPIC", vendor.origin()}});
    router = *provider::make_router(std::make_shared<shell::RequestCounter>(), pool.get_executor(), config);
  }
  // Waits for the work still on the pool before any member is destroyed, so no callback runs into
  // a router or vendor that is already gone.
  ~Setup() { pool.join(); }
};

// The text goes into the JSON unescaped, so it must hold no quote, backslash or control character.
std::string delta_payload(const std::string& text) {
  return R"({"type":"content_block_delta","delta":{"type":"text_delta","text":")" + text + R"("}})";
}

// One pause, then `deltas` writes of one event each: stream(3, 10ms) waits 10 ms, sends
// "<translation>Xin", then " chào" twice. The tag is never closed, so the text has to be delivered
// from an unfinished answer.
fakes::Reply stream(int deltas, std::chrono::milliseconds before_first) {
  fakes::Reply reply;
  reply.headers = {{"Content-Type", "text/event-stream"}};
  reply.steps.push_back(fakes::Step::pause(before_first));
  reply.steps.push_back(fakes::Step::write("data: " + delta_payload("<translation>Xin") + "\n\n"));
  for (int i = 1; i < deltas; ++i) reply.steps.push_back(fakes::Step::write("data: " + delta_payload(" chào") + "\n\n"));
  return reply;
}

// The plan ignores the choice it is given and has a single route, so each request has only the
// vendor's scripted answer to go by.
ai::TranslateServices services() {
  ai::TranslateServices s;
  s.plan = [](const std::optional<ai::AiChoice>&) {
    std::vector<provider::Route> plan{provider::Route{provider::Route::Http{provider::ApiKind::anthropic, "m", "K", false}}};
    return std::make_pair(plan, std::vector<std::pair<std::string, std::string>>{});
  };
  return s;
}

// `left` must be set before the requests start, because done() may run on a pool thread before
// wait() is reached. The predicate is checked first, so an early finish is not missed.
struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  int left = 0;
  void done() {
    std::lock_guard lock(mutex);
    --left;
    // Notified under the lock, so the waiting thread cannot return and destroy this object while
    // notify_all is still using it.
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 30s, [&] { return left <= 0; });
  }
};

void FirstDelta(benchmark::State& state) {
  Setup setup;
  // The 10 ms pause lies before the write that starts the measurement, so it adds to the iteration
  // time but not to the samples.
  setup.vendor.on("/v1/messages", {stream(3, 10ms)});
  records::TranslateRequest request;
  request.direction = records::Direction::review_ja;  // no language check
  request.text = "テスト";
  std::vector<double> samples;
  for (auto _ : state) {
    Waiter waiter;
    waiter.left = 1;
    std::optional<Clock::time_point> first_delta;
    std::mutex mutex;
    auto sent = ai::translate(
        setup.router, services(), setup.router->next_request_id(), request,
        [&](records::StreamEvent e) {
          std::lock_guard lock(mutex);
          if (!first_delta && std::holds_alternative<records::DeltaEvent>(e)) first_delta = Clock::now();
        },
        [&] { waiter.done(); });
    if (!sent) state.SkipWithError("translate refused");
    waiter.wait();
    auto writes = setup.vendor.first_body_writes();
    if (!first_delta || writes.empty()) {
      state.SkipWithError("no delta");
      break;
    }
    // The vendor lives across iterations and requests run one at a time, so the last recorded
    // write belongs to this request.
    samples.push_back(std::chrono::duration<double, std::milli>(*first_delta - writes.back()).count());
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["median_ms"] = samples[samples.size() / 2];
    // With 200 samples the median is index 100 and the p95 is index 190.
    state.counters["p95_ms"] = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
  }
}
BENCHMARK(FirstDelta)->Iterations(200)->Unit(benchmark::kMillisecond);

void ConcurrentStreams(benchmark::State& state) {
  Setup setup;
  setup.vendor.on("/v1/messages", {stream(20, 0ms)});
  records::TranslateRequest request;
  request.direction = records::Direction::review_ja;
  request.text = "テスト";
  constexpr int kStreams = 100;
  std::int64_t deltas = 0;
  for (auto _ : state) {
    Waiter waiter;
    waiter.left = kStreams;
    // Atomic because callbacks of different streams may run on several pool threads at once.
    std::atomic<std::int64_t> seen{0};
    for (int i = 0; i < kStreams; ++i) {
      (void)ai::translate(
          setup.router, services(), setup.router->next_request_id(), request,
          [&](records::StreamEvent e) {
            if (std::holds_alternative<records::DeltaEvent>(e)) seen.fetch_add(1);
          },
          [&] { waiter.done(); });
    }
    waiter.wait();
    deltas += seen.load();
  }
  // A rate divides by wall time here because of UseRealTime; this thread mostly sleeps in wait(),
  // so its CPU time would inflate the figure. Ten iterations give 1,000 streams to divide.
  state.counters["streams"] = benchmark::Counter(static_cast<double>(state.iterations() * kStreams), benchmark::Counter::kIsRate);
  state.counters["deltas"] = benchmark::Counter(static_cast<double>(deltas), benchmark::Counter::kIsRate);
  state.counters["max_concurrent"] = static_cast<double>(setup.vendor.max_concurrent());
}
BENCHMARK(ConcurrentStreams)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
