// The Claude Code path against the fake tool: from the attempt's start to the first text piece
// reaching the sink, with a spare process ready (warm) and without one (cold: a model the spare
// does not run, so a process is started for the request). The fake answers the moment it has read
// the question, so the warm figure is what our path adds over the tool's first output (plus one
// pipe round trip).
#include <chrono>
#include <future>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/thread_pool.hpp>

#include "provider/claude_cli.h"
#include "support/fake_tools.h"

namespace {

using namespace tolvenmarch;
using namespace std::chrono_literals;

void first_delta(benchmark::State& state, bool warm) {
  testing::FakeTools tools;
  tools.script("claude", "ask", R"(read-line
out {"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"<translation>a</translation>"}}}
out {"type":"result","subtype":"success","result":"<translation>a</translation>"}
)");
  boost::asio::thread_pool pool{2};
  auto job = *job::create();
  auto clock = std::make_shared<clock::SystemClock>();
  provider::claude_cli::ClaudeConfig config;
  config.work_dir = tools.folder() / "w";
  config.env = env::fixed({{"PATH", tools.folder().string()}});
  auto cli = provider::claude_cli::ClaudeCli::create(job, pool.get_executor(), clock, config);
  std::uint64_t id = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (warm) {
      cli->boot_spare();
      while (!cli->spare_pid()) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(50ms);  // let the spare reach its read of the question
    }
    std::promise<void> delta;
    std::promise<void> done;
    bool seen = false;
    provider::Attempt attempt;
    attempt.route = provider::Route{provider::Route::ClaudeCli{warm ? std::optional<std::string>() : std::optional<std::string>("cold")}};
    attempt.request_id = ++id;
    attempt.request = std::make_shared<prompt::PromptInput>();
    attempt.sink = [&](records::StreamEvent event) {
      if (!seen && std::holds_alternative<records::DeltaEvent>(event)) {
        seen = true;
        delta.set_value();
      }
    };
    attempt.finished = [&] { done.set_value(); };
    state.ResumeTiming();
    cli->ask(std::move(attempt));
    delta.get_future().wait();
    state.PauseTiming();
    done.get_future().wait();
    state.ResumeTiming();
  }
  cli.reset();
  pool.join();
}

void BM_ClaudeFirstDeltaWarm(benchmark::State& state) { first_delta(state, true); }
void BM_ClaudeFirstDeltaCold(benchmark::State& state) { first_delta(state, false); }

BENCHMARK(BM_ClaudeFirstDeltaWarm)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK(BM_ClaudeFirstDeltaCold)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

}  // namespace
