#include "shell/app.h"

#include <thread>

#include "util/log.h"

namespace tolvenmarch::shell {

App::App(std::unique_ptr<EventLoop> loop, std::unique_ptr<WindowFactory> windows, AppOptions options)
    : loop_(std::move(loop)),
      window_factory_(std::move(windows)),
      options_(std::move(options)),
      events_(*loop_),
      bridge_(*loop_, events_),
      runtime_(options_.runtime ? options_.runtime : std::make_shared<runtime::Runtime>()),
      timers_(std::make_shared<clock::StoppableClock>(options_.clock ? options_.clock : std::make_shared<clock::SystemClock>())),
      clock_(timers_) {
  bridge_.set_window_lookup([this](std::string_view label) { return window(label); });
}

App::~App() {
  end();
  events_.outbox()->close();
}

bool App::end() {
  // What the user did is finished first, while the states it needs (the settings store) are there.
  run_end_steps(false);
  // The states go first, while the runtime's pools still run: some own I/O objects bound to those
  // pools (a command-line tool's pipes, the HTTP engine's callbacks), which must not outlive them.
  states_.release_all();
  // Tasks still running may post to the loop and send to pages: let them end first, within the bound.
  return stop_runtime();
}

void App::on_end(std::function<void()> finish) {
  std::lock_guard lock(stoppers_mutex_);
  end_steps_.push_back(std::move(finish));
}

void App::finish_user_work() {
  if (!require_loop_thread(*loop_, "App::finish_user_work")) return;
  run_end_steps(true);
}

void App::run_end_steps(bool serve_loop) {
  ending_ = true;
  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lock(stoppers_mutex_);
    steps.swap(end_steps_);
  }
  if (steps.empty()) return;
  std::atomic<std::size_t> left = steps.size();
  std::vector<std::thread> threads;
  for (auto& step : steps)
    threads.emplace_back([this, &step, &left, serve_loop] {
      step();
      if (--left == 0 && serve_loop) loop_->quit();
    });
  if (serve_loop) loop_->run();
  for (auto& thread : threads) thread.join();
}

void App::before_runtime_stops(std::function<void()> stop) {
  std::lock_guard lock(stoppers_mutex_);
  stoppers_.push_back(std::move(stop));
}

bool App::stop_runtime() {
  std::vector<std::function<void()>> stoppers;
  {
    std::lock_guard lock(stoppers_mutex_);
    stoppers.swap(stoppers_);
  }
  // A timer's callback posts to the pools (often through an executor it holds): none may run once
  // they have stopped.
  timers_->stop();
  for (auto& stop : stoppers) stop();
  if (runtime_->shutdown_within(options_.quit_bound)) return true;
  log::get("tolvenmarch_lib::shell")->warn("quitting without waiting for work still running after {} ms",
                                           options_.quit_bound.count());
  return false;
}

Result<std::shared_ptr<Window>> App::create_window(const WindowOptions& options) {
  if (!require_loop_thread(*loop_, "App::create_window")) return fail("windows are created on the event loop");
  if (window(options.label)) return fail(fmt::format("a window with the label `{}` already exists", options.label));
  auto created = window_factory_->create(*this, options);
  if (!created) return created;
  {
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(options.label, *created);
  }
  events_.attach(*created);
  return created;
}

std::shared_ptr<Window> App::window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<Window>> all;
  for (const auto& [label, w] : windows_) all.push_back(w);
  return all;
}

void App::spawn_task(std::function<void()> job) { runtime_->spawn(std::move(job)); }

void App::spawn_blocking(std::function<void()> job) { runtime_->spawn_blocking(std::move(job)); }

void App::open_in_browser(const std::string& url) {
  if (!url.starts_with("https://")) {
    log::get("tolvenmarch_lib::shell")->warn("refused to open a non-https address in the browser");
    return;
  }
  if (options_.open_in_browser) options_.open_in_browser(url);
}

void App::run() { loop_->run(); }

void App::quit() {
  if (!ending_) loop_->quit();
}

}  // namespace tolvenmarch::shell
