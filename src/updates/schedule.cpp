// The scheduled update checks, on the clock: no thread waits for them.
#include "shell/app.h"
#include "updates/updater.h"
#include "util/log.h"

namespace tolvenmarch::updates {

namespace {

// Off only when the setting holds false; missing or anything else keeps the checks on.
bool auto_check_on(const nlohmann::json& settings) {
  auto found = settings.find("autoUpdateCheck");
  return found == settings.end() || !found->is_boolean() || found->get<bool>();
}

}  // namespace

void Updater::spawn_start_check() {
  look_back_at_last_install();
  schedule_next(kFirstCheckDelay);
}

void Updater::schedule_next(clock::Duration wait) {
  std::lock_guard lock(timer_mutex_);
  timer_ = parts_.clock->after(wait, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->app_.spawn_task([self] { self->scheduled_check(); });
  });
}

void Updater::scheduled_check() {
  auto again = [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->schedule_next(kCheckInterval);
  };
  auto url = manifest_url();
  if (!auto_check_on(parts_.settings()) || !url || off_reason(*url)) return again();
  check([self = shared_from_this(), again](const UpdateStatus& status) {
    if (!status.available || self->parts_.env("TOLVENMARCH_TEST_AUTO_INSTALL") != std::optional<std::string>("1")) return again();
    self->install([](const UpdateEvent&) {}, [again](Result<void> installed) {
      if (!installed) log::get("tolvenmarch_lib::updates")->warn("test auto-install failed: {}", installed.error());
      again();
    });
  });
}

}  // namespace tolvenmarch::updates
