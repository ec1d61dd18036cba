// Updates: verifying the signature of a 50 MB package ("Ed" over the package, "ED" over its
// BLAKE2b-512), and how soon the event loop answers while update_install downloads a 50 MB package
// from the loopback fake cloud (64 KiB writes with its length; every piece becomes a progress
// message that the loop hands to the page).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "fakes/fake_cloud.h"
#include "fakes/update_signer.h"
#include "platform/sim/installer.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/sim/sim_event_loop.h"
#include "shell/sim/sim_window.h"
#include "updates/minisign.h"
#include "updates/updater.h"

namespace {

using namespace tolvenmarch;
using Clock = std::chrono::steady_clock;

// Both benchmarks work on one generated package and a signer made for the run, whose public key is
// also the key the check uses. The first signs outside the timed loop, so only the verification is
// measured. The second builds the whole simulated program anew for each iteration and runs its
// event loop on the benchmark's thread while a second thread posts timestamped jobs. The waits of
// all iterations are pooled, then sorted for the percentiles.
constexpr std::size_t kPackageBytes = 50'000'000;

std::string package_bytes() {
  std::string out(kPackageBytes, '\0');
  std::uint32_t x = 11;
  for (auto& c : out) {
    // The unsigned product wraps modulo 2^32, which gives the same bytes on every run. The top
    // byte is used because the low bits of such a generator repeat after short periods. From 11
    // the first x is 3548745448, so the first byte is 211.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

void UpdateVerify50MB(benchmark::State& state) {
  const bool prehashed = state.range(0) == 1;
  const std::string package = package_bytes();
  fakes::UpdateSigner signer;
  const std::string signature = signer.signature_base64(package, prehashed);
  const std::string key = signer.public_key_base64();
  for (auto _ : state) {
    auto verified = updates::verify_update_signature(package, signature, key);
    if (!verified) state.SkipWithError(verified.error().c_str());
  }
  state.SetLabel(prehashed ? "ED" : "Ed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.size()));
}
BENCHMARK(UpdateVerify50MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// One program run: the shell's loop runs on this thread until the install quits it, while a second
// thread posts a job every 2 ms and notes how long each waited.
struct LoopRun {
  // Filled by the pinging thread alone and read only after that thread is joined, so it needs no
  // lock.
  std::vector<double> waits_ms;
  double download_ms = 0;
};

LoopRun install_while_pinging(const std::string& package, const fakes::UpdateSigner& signer) {
  fakes::FakeCloud cloud;
  cloud.publish_update_file("p.tar.zst", package);
  cloud.publish_manifest(cloud.manifest_for("1.0.0", "p.tar.zst", signer.signature_base64(package)));
  std::vector<fakes::Step> steps;
  // substr shortens the last piece to what is left: 50,000,000 bytes make 763 writes, 762 full
  // ones and one of 61,568 bytes.
  for (std::size_t at = 0; at < package.size(); at += 64 * 1024) steps.push_back(fakes::Step::write(package.substr(at, 64 * 1024)));
  cloud.on("/updates/p.tar.zst", {fakes::Reply{200, {{"Content-Length", std::to_string(package.size())}}, steps}});

  auto engine = *http::Engine::create();
  auto owned = std::make_unique<shell::SimEventLoop>();
  // The App takes ownership of the loop below, so this pointer is good only while the app lives.
  shell::SimEventLoop* loop = owned.get();
  auto app = std::make_unique<shell::App>(std::move(owned), std::make_unique<shell::SimWindowFactory>());
  auto table = std::make_shared<shell::CommandTable>(*app, shell::command_specs());
  app->bridge().set_handler(table);
  auto window = std::static_pointer_cast<shell::SimWindow>(*app->create_window(shell::main_window_options()));
  updates::UpdaterParts parts;
  parts.engine = engine;
  parts.env = env::fixed({{"TOLVENMARCH_UPDATE_URL", cloud.origin() + "/updates/latest.json"}});
  parts.clock = app->shared_clock();
  // Older than the 1.0.0 in the manifest, so there is an update to install.
  parts.current_version = "0.9.0";
  parts.platform = "linux-x86_64";
  parts.public_key = signer.public_key_base64();
  parts.installer = std::make_shared<platform::sim::Installer>();
  updates::install_update_commands(*app, *table, std::move(parts));
  loop->pump();

  LoopRun run;
  std::atomic<bool> ended{false};
  window->page_sends(R"({"id":1,"cmd":"update_install","args":{"onEvent":{"channel":1}}})");
  const auto begun = Clock::now();
  std::thread pinger([&] {
    while (!ended.load()) {
      auto posted = Clock::now();
      // Shared with the posted job, which may still sit in the loop's queue after this thread has
      // stopped waiting for it.
      auto answered = std::make_shared<std::promise<Clock::time_point>>();
      auto when = answered->get_future();
      loop->post([answered] { answered->set_value(Clock::now()); });
      // A job posted as the loop quits may never run. The limit keeps the join below from hanging,
      // and a wait that reaches it ends the pinging without adding a sample.
      if (when.wait_for(std::chrono::seconds(2)) != std::future_status::ready) break;
      run.waits_ms.push_back(std::chrono::duration<double, std::milli>(when.get() - posted).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  loop->run();  // until the install has put the package in place and quit
  // Taken before the join, which can last up to 2 s more when the last job goes unanswered. It
  // spans the loop's whole run, the install included.
  run.download_ms = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
  ended.store(true);
  // The thread uses the loop, which the app owns, and writes into run, so it must end before
  // either is given up.
  pinger.join();
  app->stop_runtime();
  return run;
}

void UpdateLoopAnswerDuring50MBDownload(benchmark::State& state) {
  const std::string package = package_bytes();
  fakes::UpdateSigner signer;
  std::vector<double> waits;
  double total_ms = 0;
  for (auto _ : state) {
    LoopRun run = install_while_pinging(package, signer);
    waits.insert(waits.end(), run.waits_ms.begin(), run.waits_ms.end());
    total_ms += run.download_ms;
  }
  std::sort(waits.begin(), waits.end());
  // Without a sample the indexes below would read past the end of an empty vector.
  if (waits.empty()) return state.SkipWithError("no answer was measured");
  state.counters["answer_p50_ms"] = waits[waits.size() / 2];
  // The index stays below the size for any count above zero: 300 waits give index 297, a single
  // wait gives 0.
  state.counters["answer_p99_ms"] = waits[waits.size() * 99 / 100];
  state.counters["answer_max_ms"] = waits.back();
  state.counters["answers"] = static_cast<double>(waits.size());
  state.counters["install_ms"] = total_ms / static_cast<double>(state.iterations());
}
BENCHMARK(UpdateLoopAnswerDuring50MBDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
