// The simulated desktop as one bundle. `make` wires the parts the way a real desktop behaves: Ctrl+A
// selects the text of the window in front, Ctrl+C makes it copy as its `copies` behaviour says
// (landing and holding the clipboard after the delays it is given, on the platform's clock) and
// Ctrl+V pastes the clipboard's text into it (after its paste delay). Tests keep the concrete
// parts to script them and hand `platform()` to the code under test.
#pragma once

#include <memory>

#include "platform/platform.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/autostart.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/desktop.h"
#include "platform/sim/file_dialogs.h"
#include "platform/sim/global_shortcuts.h"
#include "platform/sim/hooks.h"
#include "platform/sim/input.h"
#include "platform/sim/installer.h"
#include "platform/sim/opener.h"
#include "platform/sim/notices.h"
#include "platform/sim/package.h"
#include "platform/sim/secrets.h"
#include "platform/sim/single_instance.h"
#include "platform/sim/system.h"
#include "platform/sim/tray.h"
#include "util/clock.h"

namespace tolvenmarch::platform::sim {

struct SimPlatform {
  std::shared_ptr<sim::Clipboard> clipboard = std::make_shared<sim::Clipboard>();
  std::shared_ptr<sim::Input> input = std::make_shared<sim::Input>();
  std::shared_ptr<sim::Hooks> hooks = std::make_shared<sim::Hooks>();
  std::shared_ptr<sim::Desktop> desktop = std::make_shared<sim::Desktop>();
  std::shared_ptr<sim::Accessibility> accessibility = std::make_shared<sim::Accessibility>();
  std::shared_ptr<sim::Secrets> secrets = std::make_shared<sim::Secrets>();
  std::shared_ptr<sim::Package> package = std::make_shared<sim::Package>();
  std::shared_ptr<sim::Autostart> autostart = std::make_shared<sim::Autostart>();
  std::shared_ptr<sim::Opener> opener = std::make_shared<sim::Opener>();
  std::shared_ptr<sim::System> system = std::make_shared<sim::System>();
  std::shared_ptr<sim::Notices> notices = std::make_shared<sim::Notices>();
  std::shared_ptr<sim::SingleInstance> single_instance = std::make_shared<sim::SingleInstance>();
  std::shared_ptr<sim::FileDialogs> file_dialogs = std::make_shared<sim::FileDialogs>();
  std::shared_ptr<sim::Tray> tray = std::make_shared<sim::Tray>();
  std::shared_ptr<sim::GlobalShortcuts> shortcuts = std::make_shared<sim::GlobalShortcuts>();
  std::shared_ptr<sim::Installer> installer = std::make_shared<sim::Installer>();
  std::shared_ptr<clock::Clock> clock;  // times the windows' delayed copies and pastes

  Platform platform() const;
};

// `clock` defaults to the system clock; tests pass a virtual one.
SimPlatform make(std::shared_ptr<clock::Clock> clock = nullptr);

}  // namespace tolvenmarch::platform::sim
