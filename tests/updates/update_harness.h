// What the updater tests share: a simulated shell with the update commands, the fake cloud serving
// the manifest through a real HTTP engine, a virtual clock, and a tray that records its update item.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_cloud.h"
#include "services/services.h"
#include "shell/sim_shell.h"
#include "updates/updater.h"

namespace tolvenmarch::updates::testing {

class RecordingTray final : public services::TrayMenu {
 public:
  void set_update_item(std::optional<std::string> version) override {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(version));
  }
  std::vector<std::optional<std::string>> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::optional<std::string>> items_;
};

using Vars = std::map<std::string, std::string, std::less<>>;

class UpdateHarness {
 public:
  // `url`: the value of TOLVENMARCH_UPDATE_URL; none: the fake's manifest address.
  explicit UpdateHarness(std::optional<std::string> url = std::nullopt, bool packaged = false, Vars extra = {}) {
    auto created = http::Engine::create();
    EXPECT_TRUE(created.has_value());
    engine = *created;
    Vars vars = std::move(extra);
    vars["TOLVENMARCH_UPDATE_URL"] = url.value_or(fake.origin() + "/updates/latest.json");
    UpdaterParts parts;
    parts.engine = engine;
    parts.env = env::fixed(vars);
    parts.packaged = [packaged] { return packaged; };
    parts.clock = clock;
    parts.current_version = "0.9.0";
    parts.platform = "linux-x86_64";
    sim.app().states().manage<services::TrayMenu>(tray);
    updater = install_update_commands(sim.app(), sim.table(), std::move(parts));
  }
  ~UpdateHarness() { engine.reset(); }

  shell::Json status() { return sim.call("update_status")["value"]; }
  shell::Json check() { return sim.call("update_check")["value"]; }

  fakes::FakeCloud fake;
  std::shared_ptr<clock::VirtualClock> clock = std::make_shared<clock::VirtualClock>(1'748'766'600'000);
  shell::testing::SimShell sim;
  std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>();
  std::shared_ptr<http::Engine> engine;
  std::shared_ptr<Updater> updater;
};

}  // namespace tolvenmarch::updates::testing
