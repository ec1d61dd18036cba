// The interfaces one feature uses to reach another, and the only ones: the usage numbers
// (telemetry), the AI connection warm-up, the meeting toggle, the tray's update install and AI
// menu, and the program's core services (package, secrets, language, opener). Each is one small
// interface whose defaults do nothing (and answer "nothing" where they answer).
//
// They are managed states, looked up by their interface type. The feature that owns a service
// registers its implementation at start (the usage recorder in telemetry/, the router warm-up in
// ai/, the tray's install in updates/; start-up registers the meeting toggle and the tray menu);
// manage_stand_ins then fills only the places still empty (a run or a test without that feature),
// so callers never check:
//
//   app.states().manage<services::Telemetry>(std::make_shared<telemetry::Recorder>(...));
//   ...
//   services::manage_stand_ins(app.states());
//
// Callers use the look-ups below, which never give null:
//   services::telemetry(app.states()).count_action(services::Counter::copies);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/managed_states.h"
#include "util/result.h"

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

// What several features need of the program itself. Managed state, registered at start
// (app/desktop_features.h); a command that finds it missing, or a hook empty, rejects with a text
// that names what it lacks.
struct CoreServices {
  bool packaged = false;  // runs as a Store package; decided once at start
  // Reads a secret by name; none for a missing, unreadable, empty or non-UTF-8 entry.
  std::function<std::optional<std::string>(const std::string& name)> read_secret;
  // The user's language, "vi" or "ja", by the settings rule.
  std::function<std::string()> language;
  // Opens an address with the desktop; the error text is in `language`.
  std::function<Result<void>(const std::string& address, const std::string& language)> open_path;
};

// Registers the do-nothing object of every service above that has no state yet.
void manage_stand_ins(shell::ManagedStates& states);

// The managed service, or a null object when none is managed.
Telemetry& telemetry(const shell::ManagedStates& states);
AiWarmup& ai_warmup(const shell::ManagedStates& states);
MeetingToggle& meeting_toggle(const shell::ManagedStates& states);
TrayUpdates& tray_updates(const shell::ManagedStates& states);
TrayMenu& tray_menu(const shell::ManagedStates& states);

}  // namespace tolvenmarch::services
