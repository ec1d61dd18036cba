/*
 * Sends records through one shared distributing sink, so the outputs can change without touching
 * loggers already handed out. Setup and test captures each edit the sink list under one mutex and
 * then give the router the whole list. Logging itself does not take that mutex; it relies on the
 * router's own lock. The same mutex covers the creation of loggers, which live in spdlog's
 * registry.
 */
#include "util/log.h"

#include <algorithm>
#include <system_error>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace tolvenmarch::log {
namespace {

// Every logger writes to the one router, which hands each record to the current sinks under its own
// lock; so the sinks can change (init, a test's Capture) while other threads are logging.
struct Outputs {
  std::mutex mutex;  // guards `sinks` and the order of changes to the router
  std::vector<spdlog::sink_ptr> sinks;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> router = std::make_shared<spdlog::sinks::dist_sink_mt>();
};

Outputs& outputs() {
  static Outputs instance;
  return instance;
}

}  // namespace

struct Capture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::vector<std::string> snapshot() {
    // base_sink holds this same mutex while it calls sink_it_, so the copy never sees the vector
    // half changed.
    std::lock_guard lock(mutex_);
    return records;
  }

 protected:
  std::vector<std::string> records;

  void sink_it_(const spdlog::details::log_msg& msg) override {
    auto level = spdlog::level::to_string_view(msg.level);
    records.push_back(fmt::format("{} {}: {}", std::string_view(level.data(), level.size()),
                                  std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                  std::string_view(msg.payload.data(), msg.payload.size())));
  }
  void flush_() override {}
};

Result<void> init(const std::filesystem::path& log_folder, Options options) {
  std::error_code ec;
  std::filesystem::create_directories(log_folder, ec);
  if (ec) return fail("could not create log folder " + log_folder.string() + ": " + ec.message());
  // The new sinks go into a local list before the lock is taken, so a log file that cannot be
  // opened leaves the current outputs in place.
  std::vector<spdlog::sink_ptr> sinks;
  try {
    if (options.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    // spdlog counts only the rotated files here, not the one being written: 2 - 1 = 1 gives two
    // files in all.
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (log_folder / kFileName).string(), options.max_file_bytes, kFilesKept - 1));
  } catch (const spdlog::spdlog_ex& e) {
    return fail(e.what());
  }
  for (auto& sink : sinks) sink->set_pattern(kPattern);
  auto& out = outputs();
  std::lock_guard lock(out.mutex);
  // Keep any capture sinks that tests opened.
  for (auto& sink : out.sinks)
    if (std::dynamic_pointer_cast<Capture::Sink>(sink)) sinks.push_back(sink);
  out.sinks = sinks;
  out.router->set_sinks(out.sinks);
  return {};
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  std::string name(target);
  auto& out = outputs();
  std::lock_guard lock(out.mutex);
  // register_logger throws on a name already taken, so this lookup must come first and under the
  // same lock.
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, out.router);
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::register_logger(logger);
  return logger;
}

Capture::Capture() : sink_(std::make_shared<Sink>()) {
  auto& out = outputs();
  std::lock_guard lock(out.mutex);
  out.sinks.push_back(sink_);
  out.router->set_sinks(out.sinks);
}

Capture::~Capture() {
  auto& out = outputs();
  std::lock_guard lock(out.mutex);
  // Matches by pointer, so other captures open at the same time keep their sinks.
  std::erase(out.sinks, std::static_pointer_cast<spdlog::sinks::sink>(sink_));
  out.router->set_sinks(out.sinks);
}

std::vector<std::string> Capture::lines() const {
  return sink_->snapshot();
}

bool Capture::contains(std::string_view line) const {
  auto all = lines();
  // Compares whole lines: "info a: hello" is not found by asking for "hello".
  return std::find(all.begin(), all.end(), line) != all.end();
}

}  // namespace tolvenmarch::log
