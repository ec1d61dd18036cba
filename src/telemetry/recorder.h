// The usage numbers as the rest of the program reaches them: the managed `services::Telemetry`.
// Its recorders never fail towards the caller and do nothing while the setting `telemetry` is false
// or when telemetry start failed; the tool-version table works in either case.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/services.h"
#include "telemetry/identity.h"
#include "telemetry/usage.h"

namespace tolvenmarch::telemetry {

class Recorder final : public services::Telemetry {
 public:
  // `usage` is null when telemetry start failed. `enabled` applies the setting; `wake` is the upload
  // task's wake-up signal.
  Recorder(std::shared_ptr<Usage> usage, std::function<bool()> enabled, std::function<void()> wake);

  void count_action(services::Counter counter) override;
  void mark_active() override;
  void record_latency(std::string_view provider, std::optional<std::int64_t> first_token_ms, std::int64_t total_ms) override;
  void record_error(std::string_view stage, const services::ErrorRecord& error) override;
  void set_tool_version(std::string_view tool, std::optional<std::string> version) override;

  // The same with the stage already read.
  void record_error(Stage stage, const UsageError& error);
  // The install id, or none when telemetry start failed. Shown also while the numbers are off.
  std::optional<std::string> install_id() const;
  // The onboarding command's body.
  void onboarding(std::string_view step, std::optional<std::string> choice);
  std::optional<std::string> tool_version(std::string_view tool) const;

 private:
  bool on() const { return usage_ && enabled_(); }

  std::shared_ptr<Usage> usage_;
  std::function<bool()> enabled_;
  std::function<void()> wake_;
  ToolVersions tool_versions_;
};

// The managed recorder, or null when none is managed.
std::shared_ptr<Recorder> recorder(const shell::ManagedStates& states);

}  // namespace tolvenmarch::telemetry
