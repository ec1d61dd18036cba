// Stand-ins for the neighbour services that the main road calls before their own modules exist:
// telemetry, the AI connection warm-up, the meeting toggle, the tray's update install and the tray's
// AI menu. Each is one small interface with a null object that does nothing (and answers "nothing"
// where it answers). Telemetry's real service is the usage numbers' recorder (src/telemetry/).
//
// They are managed states, looked up by their interface type. A feature that brings the real
// service registers it at start, before manage_stand_ins runs; manage_stand_ins then fills only
// the places still empty, so each feature has one wiring point:
//
//   app.states().manage<services::Telemetry>(std::make_shared<telemetry::Recorder>(...));
//   ...
//   services::manage_stand_ins(app.states());
//
// Callers use the look-ups below, which never give null:
//   services::telemetry(app.states()).count_action(services::Counter::copies);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/managed_states.h"

namespace tolvenmarch::services {

// The usage counters.
enum class Counter { translations, replies, reviews, readings, copies };

// One failure as telemetry keeps it.
struct ErrorRecord {
  std::string kind;  // the AI error kind's wire word
  std::string message;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::uint64_t> waited_ms;
  std::optional<bool> warm;
};

class Telemetry {
 public:
  virtual ~Telemetry() = default;
  // Adds one to the counter and marks the minute active, unless usage numbers are off.
  virtual void count_action(Counter) {}
  // Marks the current minute as one in which the program was used, unless usage numbers are off.
  virtual void mark_active() {}
  virtual void record_latency(std::string_view /*provider*/, std::optional<std::int64_t> /*first_token_ms*/,
                              std::int64_t /*total_ms*/) {}
  virtual void record_error(std::string_view /*stage*/, const ErrorRecord&) {}
  // Stores the version of "claude" or "codex"; none removes it.
  virtual void set_tool_version(std::string_view /*tool*/, std::optional<std::string> /*version*/) {}
};

class AiWarmup {
 public:
  virtual ~AiWarmup() = default;
  // Opens the first HTTP route's connection early; returns at once and never fails.
  virtual void warm_up() {}
};

class MeetingToggle {
 public:
  virtual ~MeetingToggle() = default;
  // Stops the running meeting, or starts one without a chosen target. A task body.
  virtual void toggle() {}
};

class TrayUpdates {
 public:
  virtual ~TrayUpdates() = default;
  // Installs the update the last check found. A task body.
  virtual void install_from_tray() {}
};

class TrayMenu {
 public:
  virtual ~TrayMenu() = default;
  // Rebuilds the tray's AI submenu.
  virtual void refresh_ai_menu() {}
  // Shows the `update` item with the version of a found update, or removes it (none). The update
  // check calls it after every check.
  virtual void set_update_item(std::optional<std::string> /*version*/) {}
};

// Registers the null object of every service above that has no state yet.
void manage_stand_ins(shell::ManagedStates& states);

// The managed service, or a null object when none is managed.
Telemetry& telemetry(const shell::ManagedStates& states);
AiWarmup& ai_warmup(const shell::ManagedStates& states);
MeetingToggle& meeting_toggle(const shell::ManagedStates& states);
TrayUpdates& tray_updates(const shell::ManagedStates& states);
TrayMenu& tray_menu(const shell::ManagedStates& states);

}  // namespace tolvenmarch::services
