// The upload task: once the command-line tools' versions are known and 30 seconds have passed, it
// sends the usage numbers to the usage service every 15 minutes, or 5 seconds after an error was
// recorded. Everything runs on the clock's timers and the blocking pool: the request holds no lock
// and no thread waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "http/engine.h"
#include "platform/secrets.h"
#include "telemetry/usage.h"
#include "util/clock.h"

namespace tolvenmarch::telemetry {

inline constexpr std::chrono::seconds kFirstDelay{30};
inline constexpr std::chrono::seconds kCycleInterval{900};
inline constexpr std::chrono::seconds kAfterWakeUp{5};
// The whole upload request, from connecting to the answer.
inline constexpr std::chrono::seconds kUploadLimit{20};
// The longest answer the usage service may give (its body is not read); longer is no answer.
inline constexpr std::size_t kUploadAnswerMaxBytes = 64 * 1024;

// The upload body: "app", "channel", "events", "installId", "os".
nlohmann::json upload_body(const Upload& upload, const std::string& app_version, const std::string& channel,
                           const std::string& os);

struct SenderParts {
  std::shared_ptr<Usage> usage;
  std::shared_ptr<clock::Clock> clock;
  // The usage service's base address; "/events" is added.
  std::string upload_url;
  std::string app_version;
  std::string channel;
  std::string os;
  std::weak_ptr<http::Engine> engine;
  std::shared_ptr<platform::Secrets> secrets;
  // Whether the numbers are on, asked anew in each cycle.
  std::function<bool()> enabled = [] { return true; };
  // Runs work that may wait (the secret store, the file) off the clock's thread.
  std::function<void(std::function<void()>)> run_blocking;
  // Learns the command-line tools' versions, then calls its argument once.
  std::function<void(std::function<void()>)> probe_tool_versions = [](std::function<void()> done) { done(); };
};

class Sender : public std::enable_shared_from_this<Sender> {
 public:
  explicit Sender(SenderParts parts);

  // Starts the task: the probe, the first delay, then cycles for the rest of the run.
  void start();
  // The wake-up signal: ends the current wait (5 seconds later), or the next one when none runs.
  // Further signals before that add nothing.
  void wake();

 private:
  void run_cycle();
  void cycle();
  void send(Upload upload);
  void answered(const Upload& upload, const tl::expected<http::Response, http::Failure>& answer);
  void wait();
  void wait_ended(std::uint64_t generation);

  SenderParts parts_;
  std::mutex mutex_;
  bool wake_pending_ = false;
  std::uint64_t generation_ = 0;
  std::optional<std::uint64_t> waiting_;  // the generation of the wait in progress
  clock::Timer timer_;
};

}  // namespace tolvenmarch::telemetry
