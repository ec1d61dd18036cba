#include "platform/sim/platform.h"

namespace tolvenmarch::platform::sim {

Platform SimPlatform::platform() const {
  return {"sim", clipboard, input, hooks, desktop, accessibility, secrets, package, autostart, opener, system, notices, single_instance};
}

SimPlatform make() {
  SimPlatform sim;
  sim.input->on_shortcut([desktop = sim.desktop, clipboard = sim.clipboard](KeyCode code) {
    if (code == key::kA) {
      desktop->select_all_in_front();
    } else if (code == key::kC) {
      if (auto text = desktop->copy_in_front()) clipboard->set_text(*text);
    } else if (code == key::kV) {
      auto text = clipboard->read_text();
      if (text && *text) desktop->paste_in_front(**text);
    }
  });
  return sim;
}

}  // namespace tolvenmarch::platform::sim
