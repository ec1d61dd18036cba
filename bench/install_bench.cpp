// Installing Codex from the loopback fake vendor: the listing, a download of about 29 MiB (48 MiB unpacked) (received in
// 64 KiB writes, digested as it arrives into one buffer), the Zstandard unpacking and the placing of the
// tool. Reported as bytes of download per second (wall clock), with the unpacked size and the time to
// the last download piece; the unpacking and the placing are also measured alone.
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>
#include <zstd.h>

#include "accounts/install.h"
#include "fakes/fake_vendor.h"

namespace {

using namespace tolvenmarch;

std::string tool_bytes(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 7;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // Half the bytes repeat, so the tool packs to about half its size as a real program does.
    out[i] = static_cast<char>(i % 2 ? (x >> 24) : 'a');
  }
  return out;
}

void CodexInstall(benchmark::State& state) {
  std::string tool = tool_bytes(48u << 20);
  std::string packed(ZSTD_compressBound(tool.size()), '\0');
  packed.resize(ZSTD_compress(packed.data(), packed.size(), tool.data(), tool.size(), 3));
  fakes::FakeVendor vendor;
  std::string url = vendor.origin() + "/openai/codex/releases/download/v1/" + std::string(accounts::kCodexAsset);
  nlohmann::json listing = {{"assets",
                             {{{"name", accounts::kCodexAsset},
                               {"browser_download_url", url},
                               {"digest", "sha256:" + accounts::sha256_hex(packed)},
                               {"size", packed.size()}}}}};
  vendor.on("/repos/openai/codex/releases/latest", {fakes::Reply::json(200, listing.dump())});
  std::vector<fakes::Step> steps;
  for (std::size_t at = 0; at < packed.size(); at += 64 * 1024) steps.push_back(fakes::Step::write(packed.substr(at, 64 * 1024)));
  vendor.on("/openai/", {fakes::Reply{200, {}, steps}});
  char folder[] = "/tmp/tolvenmarch-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("no temporary folder");
  boost::asio::thread_pool blocking(2);
  accounts::InstallContext context;
  context.env = env::fixed({{"HOME", folder},
                            {"XDG_DATA_HOME", std::string(folder) + "/data"},
                            {"TOLVENMARCH_TEST_API_RELEASES", vendor.origin()},
                            {"TOLVENMARCH_TEST_API_DOWNLOADS", vendor.origin()}});
  context.blocking = blocking.get_executor();
  auto last_piece = std::make_shared<std::chrono::steady_clock::time_point>();
  context.progress = [last_piece](const accounts::InstallProgress& p) {
    if (p.percent == 100) *last_piece = std::chrono::steady_clock::now();
  };
  double download_ms = 0;
  for (auto _ : state) {
    auto begun = std::chrono::steady_clock::now();
    std::promise<Result<void>> ended;
    accounts::install_codex(context, [&ended](Result<void> r) { ended.set_value(std::move(r)); });
    auto result = ended.get_future().get();
    if (!result) state.SkipWithError(result.error().c_str());
    download_ms += std::chrono::duration<double, std::milli>(*last_piece - begun).count();
  }
  state.counters["download_ms"] = download_ms / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packed.size()));
  state.counters["download_MiB"] = static_cast<double>(packed.size()) / (1 << 20);
  state.counters["unpacked_MiB"] = static_cast<double>(tool.size()) / (1 << 20);
  std::filesystem::remove_all(folder);
}
BENCHMARK(CodexInstall)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

namespace {

// The unpacking alone, and the placing alone (write, flush to disk, rename), of the same tool.
void CodexUnpack(benchmark::State& state) {
  std::string tool = tool_bytes(48u << 20);
  std::string packed(ZSTD_compressBound(tool.size()), '\0');
  packed.resize(ZSTD_compress(packed.data(), packed.size(), tool.data(), tool.size(), 3));
  for (auto _ : state) benchmark::DoNotOptimize(accounts::zstd_decode(packed));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tool.size()));
}
BENCHMARK(CodexUnpack)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void CodexPlace(benchmark::State& state) {
  std::string tool = tool_bytes(48u << 20);
  char folder[] = "/tmp/tolvenmarch-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("no temporary folder");
  for (auto _ : state) benchmark::DoNotOptimize(accounts::place_executable(std::filesystem::path(folder) / "codex", tool));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tool.size()));
  std::filesystem::remove_all(folder);
}
BENCHMARK(CodexPlace)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
