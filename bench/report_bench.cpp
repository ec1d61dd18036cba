// Problem reports: the log a report carries (two full 2 MiB log files read to the 192 KiB budget, then
// scrubbed) timed as one job of the blocking pool from hand-over to result; and how long a page waits
// for `settings_get` on the simulated shell while a report waits on a service that never answers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "fakes/fake_vendor.h"
#include "platform/sim/secrets.h"
#include "settings/settings_commands.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/sim/sim_event_loop.h"
#include "shell/sim/sim_window.h"
#include "support/temp_dir.h"
#include "telemetry/log_tail.h"
#include "telemetry/report.h"
#include "util/scrub.h"

namespace {

using namespace tolvenmarch;
using namespace std::chrono_literals;

constexpr std::size_t kLogFileBytes = 2 * 1024 * 1024;
constexpr int kWaitingReports = 1;

// A log file of `bytes` bytes of the program's kind of lines, with paths and addresses to scrub.
void write_log(const std::filesystem::path& path, std::size_t bytes) {
  const std::string line =
      "2026-12-15T10:02:03.123Z  WARN tolvenmarch_lib::ai: claude failed for /home/anh/work/x.txt "
      "(an@example.com) at https://api.example.com/v1?key=abc token abcdefghij0123456789abcdefghij0123\n";
  std::string text;
  while (text.size() < bytes) text += line;
  text.resize(bytes);
  std::ofstream(path, std::ios::binary) << text;
}

void BM_LogTailAndScrubOnTheBlockingPool(benchmark::State& state) {
  test::TempDir dir;
  write_log(dir.path() / "Tolvenmarch.1.log", kLogFileBytes);
  write_log(dir.path() / "Tolvenmarch.log", kLogFileBytes);
  boost::asio::thread_pool pool(2);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::promise<std::string> scrubbed;
    boost::asio::post(pool, [&] { scrubbed.set_value(scrub::scrub(telemetry::read_log_tail(dir.path(), telemetry::kLogBudget))); });
    benchmark::DoNotOptimize(scrubbed.get_future().get());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  pool.join();
}
BENCHMARK(BM_LogTailAndScrubOnTheBlockingPool)->UseManualTime()->Unit(benchmark::kMillisecond);

struct ReportShell {
  ReportShell() {
    auto owned = std::make_unique<shell::SimEventLoop>();
    loop = owned.get();
    app = std::make_unique<shell::App>(std::move(owned), std::make_unique<shell::SimWindowFactory>());
    table = std::make_shared<shell::CommandTable>(*app, shell::command_specs());
    app->bridge().set_handler(table);
    window = std::static_pointer_cast<shell::SimWindow>(*app->create_window(shell::main_window_options()));
    store = std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::load(dir.path() / "settings.json", {}));
    app->states().manage(store);
    table->set_body("settings_get", [store = store](shell::CommandContext&, const shell::Args&) -> Result<shell::WireJson> {
      return shell::WireJson(settings::settings_get(*store));
    });
    loop->pump();
  }

  // Sends a call as the page and pumps the loop until its reply has been delivered.
  void call(std::uint64_t id, const std::string& cmd, const std::string& args, bool wait) {
    window->page_sends(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}");
    const std::string marker = R"("id":)" + std::to_string(id) + ",";
    while (wait) {
      loop->pump();
      for (const auto& text : window->delivered())
        if (text.find(marker) != std::string::npos) return;
    }
    loop->pump();
  }

  test::TempDir dir;
  shell::SimEventLoop* loop = nullptr;
  std::unique_ptr<shell::App> app;
  std::shared_ptr<shell::CommandTable> table;
  std::shared_ptr<shell::SimWindow> window;
  std::shared_ptr<settings::SettingsStore> store;
};

void BM_SettingsGetWhileReportsHang(benchmark::State& state) {
  ReportShell shell;
  fakes::FakeVendor service;
  // An answer that never comes while the benchmark runs.
  service.on("/", {fakes::Reply{200, {}, {fakes::Step::pause(std::chrono::minutes(10))}}});
  std::filesystem::create_directories(shell.dir.path() / "logs");
  write_log(shell.dir.path() / "logs" / "Tolvenmarch.log", kLogFileBytes);
  auto engine = http::Engine::create();
  if (!engine) return state.SkipWithError(engine.error().c_str());
  auto parts = std::make_shared<telemetry::ReportParts>();
  parts->env = env::fixed({{"TOLVENMARCH_TELEMETRY_URL", service.origin() + "/v1/telemetry"}});
  parts->engine = *engine;
  parts->secrets = std::make_shared<platform::sim::Secrets>();
  parts->app_version = "0.9.0";
  parts->os = [] { return std::string("6.1.0"); };
  parts->log_dir = [&]() -> Result<std::filesystem::path> { return shell.dir.path() / "logs"; };
  parts->tool_versions = [](std::function<void(accounts::ToolVersions)> done) { done({}); };
  parts->run_blocking = [app = shell.app.get()](std::function<void()> work) { app->spawn_blocking(std::move(work)); };
  telemetry::install_report_commands(*shell.table, parts);

  std::uint64_t id = 1;
  for (int i = 0; i < kWaitingReports; ++i) shell.call(id++, "report_send", R"({"stage":"other","kind":"unknown","message":"m"})", false);
  // The calls reach the command table through the loop; the reports then run off it.
  for (auto until = std::chrono::steady_clock::now() + 10s; service.request_count() < kWaitingReports;) {
    if (std::chrono::steady_clock::now() > until) return state.SkipWithError("the reports did not reach the service");
    shell.loop->pump();
    std::this_thread::sleep_for(1ms);
  }
  std::size_t calls = 0;
  for (auto _ : state) {
    shell.call(id++, "settings_get", "{}", true);
    if (++calls % 256 == 0) shell.window->clear();
  }
  state.counters["waiting_reports"] = static_cast<double>(service.request_count());
}
BENCHMARK(BM_SettingsGetWhileReportsHang)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
