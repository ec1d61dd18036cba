/*
 * Stands between the program and the usage numbers: a call goes on to `Usage` when one exists and
 * the setting is on, and is dropped otherwise. On the way, counters, times and stages are turned
 * into the types `Usage` takes. Tool versions bypass that gate; they wait in their own table until
 * an error naming that provider picks one up.
 */
#include "telemetry/recorder.h"

namespace tolvenmarch::telemetry {
namespace {

UsageAction action_of(services::Counter counter) {
  switch (counter) {
    case services::Counter::translations: return UsageAction::translation;
    case services::Counter::replies: return UsageAction::reply;
    case services::Counter::reviews: return UsageAction::review;
    case services::Counter::readings: return UsageAction::reading;
    // Leaves the switch for the return below it, which also catches a value outside the
    // enumerators.
    case services::Counter::copies: break;
  }
  return UsageAction::copy;
}

// A plain cast would wrap a negative time to a huge number: -5 gives 0 here, 250 stays 250.
std::uint64_t non_negative(std::int64_t ms) { return ms < 0 ? 0 : static_cast<std::uint64_t>(ms); }

}  // namespace

Recorder::Recorder(std::shared_ptr<Usage> usage, std::function<bool()> enabled, std::function<void()> wake)
    : usage_(std::move(usage)), enabled_(std::move(enabled)), wake_(std::move(wake)) {}

void Recorder::count_action(services::Counter counter) {
  if (on()) usage_->count_action(action_of(counter));
}

void Recorder::mark_active() {
  if (on()) usage_->mark_active();
}

void Recorder::record_latency(std::string_view provider, std::optional<std::int64_t> first_token_ms, std::int64_t total_ms) {
  if (!on()) return;
  // An absent first-token time stays absent; a 0 would read as a measured time.
  std::optional<std::uint64_t> first;
  if (first_token_ms) first = non_negative(*first_token_ms);
  usage_->record_latency(std::string(provider), first, non_negative(total_ms));
}

void Recorder::record_error(std::string_view stage, const services::ErrorRecord& error) {
  record_error(stage_of(stage), error);
}

void Recorder::record_error(Stage stage, const UsageError& error) {
  // A cancelled operation is neither counted nor a reason to wake the upload task.
  if (error.kind == "cancelled") return;
  // The tool-version table's lock is let go before the usage numbers' lock is taken.
  std::optional<std::string> version;
  if (error.provider) version = tool_versions_.get(*error.provider);
  if (!on()) return;
  // `wake_` may be empty, and calling an empty `std::function` throws, hence the test.
  if (usage_->record_error(stage, error, std::move(version)) && wake_) wake_();
}

void Recorder::set_tool_version(std::string_view tool, std::optional<std::string> version) {
  tool_versions_.set(tool, std::move(version));
}

std::optional<std::string> Recorder::install_id() const {
  if (!usage_) return std::nullopt;
  return usage_->install_id();
}

void Recorder::onboarding(std::string_view step, std::optional<std::string> choice) {
  if (on()) usage_->onboarding(step, std::move(choice));
}

std::optional<std::string> Recorder::tool_version(std::string_view tool) const { return tool_versions_.get(tool); }

std::shared_ptr<Recorder> recorder(const shell::ManagedStates& states) {
  // The cast also gives null when the managed `Telemetry` is of another class.
  return std::dynamic_pointer_cast<Recorder>(states.get<services::Telemetry>());
}

}  // namespace tolvenmarch::telemetry
