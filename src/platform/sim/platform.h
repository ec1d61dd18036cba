// The simulated desktop as one bundle. `make` wires the parts the way a real desktop behaves: Ctrl+A
// selects the text of the window in front, Ctrl+C copies its selection to the clipboard (nothing
// when nothing is selected) and Ctrl+V pastes the clipboard's text into it. Tests keep the concrete
// parts to script them and hand `platform()` to the code under test.
#pragma once

#include <memory>

#include "platform/platform.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/autostart.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/desktop.h"
#include "platform/sim/hooks.h"
#include "platform/sim/input.h"
#include "platform/sim/opener.h"
#include "platform/sim/notices.h"
#include "platform/sim/package.h"
#include "platform/sim/secrets.h"
#include "platform/sim/single_instance.h"
#include "platform/sim/system.h"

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

  Platform platform() const;
};

SimPlatform make();

}  // namespace tolvenmarch::platform::sim
