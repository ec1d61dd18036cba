#include "platform/sim/platform.h"

namespace tolvenmarch::platform::sim {

Platform SimPlatform::platform() const {
  return {"sim", clipboard, input, hooks, desktop, accessibility, secrets, package, autostart, opener, system, notices, single_instance, file_dialogs, tray, shortcuts, installer};
}

namespace {

// What the shortcut reactions need; not the input itself, which holds the reaction.
struct Apps {
  std::shared_ptr<sim::Desktop> desktop;
  std::shared_ptr<sim::Clipboard> clipboard;
  std::shared_ptr<clock::Clock> clock;
};

// Runs `job` after `ms` on the clock, or at once for no delay.
void later(clock::Clock& clock, int ms, std::function<void()> job) {
  if (ms <= 0) {
    job();
  } else {
    clock.after(std::chrono::milliseconds(ms), std::move(job));
  }
}

void copy(const Apps& sim) {
  auto made = sim.desktop->copy_in_front();
  if (!made) return;
  later(*sim.clock, made->after_ms, [clipboard = sim.clipboard, clock = sim.clock, made = *made] {
    clipboard->set_items(made.items);
    if (made.hold_ms <= 0) return;
    clipboard->set_busy(true);
    clock->after(std::chrono::milliseconds(made.hold_ms), [clipboard] { clipboard->set_busy(false); });
  });
}

// The window in front when Ctrl+V came asks for the text, as an X11 application fetches it for one
// of its windows.
void paste(const Apps& sim) {
  const WindowId asking = sim.desktop->foreground_window();
  later(*sim.clock, sim.desktop->paste_delay_in_front(), [clipboard = sim.clipboard, desktop = sim.desktop, asking] {
    auto text = clipboard->read_text_as(asking);
    if (text && *text) desktop->paste_in_front(**text);
  });
}

}  // namespace

SimPlatform make(std::shared_ptr<clock::Clock> clock) {
  SimPlatform sim;
  sim.clock = clock ? std::move(clock) : std::make_shared<clock::SystemClock>();
  sim.input->keyboard_focus([desktop = std::weak_ptr<sim::Desktop>(sim.desktop)] {
    auto held = desktop.lock();
    return held ? held->foreground_window() : kNoWindow;
  });
  sim.clipboard->applications([desktop = std::weak_ptr<sim::Desktop>(sim.desktop)](WindowId window) {
    auto held = desktop.lock();
    return held ? held->window_pid(window) : std::nullopt;
  });
  sim.input->on_shortcut([sim_parts = Apps{sim.desktop, sim.clipboard, sim.clock}](KeyCode code) {
    if (code == key::kA) {
      sim_parts.desktop->select_all_in_front();
    } else if (code == key::kC) {
      copy(sim_parts);
    } else if (code == key::kV) {
      paste(sim_parts);
    }
  });
  return sim;
}

}  // namespace tolvenmarch::platform::sim
