// What the AI commands report to usage telemetry: the hooks they call, so the commands can be built
// and tested before (and apart from) the telemetry service. An empty hook does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tolvenmarch::ai {

// The day's counters: translations 0, replies 1, reviews 2, readings 3, copies 4.
enum class ActionKind : int { translation = 0, reply = 1, review = 2, reading = 3, copy = 4 };

struct ErrorReport {
  std::string stage;  // "translate", "onboarding_test", …
  std::string kind;   // the error kind's wire word
  std::string message;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::uint64_t> waited_ms;
  std::optional<bool> warm;
};

struct Telemetry {
  std::function<void(ActionKind)> count_action;
  std::function<void(const std::string& provider, std::optional<std::uint64_t> first_token_ms, std::uint64_t total_ms)>
      record_latency;
  std::function<void(const ErrorReport&)> record_error;
};

}  // namespace tolvenmarch::ai
