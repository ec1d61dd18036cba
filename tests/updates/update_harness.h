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
#include "fakes/update_signer.h"
#include "platform/sim/installer.h"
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

// The failures handed to telemetry, as "stage kind message" lines.
class RecordedErrors final : public services::Telemetry {
 public:
  void record_error(std::string_view stage, const services::ErrorRecord& record) override {
    std::lock_guard lock(mutex_);
    errors_.push_back(std::string(stage) + " " + record.kind + " " + record.message);
  }
  std::vector<std::string> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> errors_;
};

using Vars = std::map<std::string, std::string, std::less<>>;

class UpdateHarness {
 public:
  // `url`: the value of TOLVENMARCH_UPDATE_URL; none: the fake's manifest address.
  explicit UpdateHarness(std::optional<std::string> url = std::nullopt, bool packaged = false, Vars extra = {},
                         std::chrono::milliseconds request_limit = kRequestLimit,
                         std::function<void(UpdaterParts&)> adjust = {}) {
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
    parts.public_key = signer.public_key_base64();
    parts.request_limit = request_limit;
    parts.settings = [settings = settings] {
      std::lock_guard lock(settings->mutex);
      return settings->value;
    };
    parts.installer = installer;
    if (adjust) adjust(parts);
    sim.app().states().manage<services::TrayMenu>(tray);
    sim.app().states().manage<services::Telemetry>(telemetry);
    updater = install_update_commands(sim.app(), sim.table(), std::move(parts));
  }
  ~UpdateHarness() { engine.reset(); }

  shell::Json status() { return sim.call("update_status")["value"]; }
  shell::Json check() { return sim.call("update_check")["value"]; }

  // Publishes `package` as version 1.0.0 with its own signature (or `signature`), served whole with
  // its length unless the test scripts the file's route.
  void publish(const std::string& package, std::optional<std::string> signature = std::nullopt) {
    fake.publish_update_file("p.tar.zst", package);
    fake.publish_manifest(fake.manifest_for("1.0.0", "p.tar.zst", signature.value_or(signer.signature_base64(package))));
  }

  // Calls update_install with channel 7; returns the reply and the channel's messages before it.
  shell::Json install(std::vector<shell::Json>* messages = nullptr) {
    shell::Json reply = sim.call("update_install", shell::Json::parse(R"({"onEvent":{"channel":7}})"));
    if (messages != nullptr)
      for (const auto& m : sim.messages("main"))
        if (m.contains("channel") && m["channel"] == 7) messages->push_back(m["message"]);
    return reply;
  }

  struct Settings {
    std::mutex mutex;
    nlohmann::json value = nlohmann::json::object();
  };
  void set_settings(nlohmann::json value) {
    std::lock_guard lock(settings->mutex);
    settings->value = std::move(value);
  }

  std::shared_ptr<Settings> settings = std::make_shared<Settings>();
  fakes::FakeCloud fake;
  fakes::UpdateSigner signer;
  std::shared_ptr<platform::sim::Installer> installer = std::make_shared<platform::sim::Installer>();
  std::shared_ptr<RecordedErrors> telemetry = std::make_shared<RecordedErrors>();
  std::shared_ptr<clock::VirtualClock> clock = std::make_shared<clock::VirtualClock>(1'748'766'600'000);
  shell::testing::SimShell sim;
  std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>();
  std::shared_ptr<http::Engine> engine;
  std::shared_ptr<Updater> updater;
};

}  // namespace tolvenmarch::updates::testing
