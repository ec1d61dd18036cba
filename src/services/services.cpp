#include "services/services.h"

namespace tolvenmarch::services {

namespace {

template <class T>
void manage_null(shell::ManagedStates& states) {
  if (!states.get<T>()) states.manage<T>(std::make_shared<T>());
}

// The managed state, or one shared null object of the interface. The interfaces' defaults keep no
// state, so one null object serves every caller.
template <class T>
T& managed_or_null(const shell::ManagedStates& states) {
  static T null_object;
  auto found = states.get<T>();
  // The managed states keep the object for the program's life: the reference stays valid.
  return found ? *found : null_object;
}

}  // namespace

void manage_stand_ins(shell::ManagedStates& states) {
  manage_null<Telemetry>(states);
  manage_null<AiWarmup>(states);
  manage_null<MeetingToggle>(states);
  manage_null<TrayUpdates>(states);
  manage_null<TrayMenu>(states);
}

Telemetry& telemetry(const shell::ManagedStates& states) { return managed_or_null<Telemetry>(states); }
AiWarmup& ai_warmup(const shell::ManagedStates& states) { return managed_or_null<AiWarmup>(states); }
MeetingToggle& meeting_toggle(const shell::ManagedStates& states) { return managed_or_null<MeetingToggle>(states); }
TrayUpdates& tray_updates(const shell::ManagedStates& states) { return managed_or_null<TrayUpdates>(states); }
TrayMenu& tray_menu(const shell::ManagedStates& states) { return managed_or_null<TrayMenu>(states); }

}  // namespace tolvenmarch::services
