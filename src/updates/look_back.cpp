// What the start learns from the record of the last install: whether the new version ran, or this
// one had to be started again in its place.
#include <fmt/format.h>

#include "services/services.h"
#include "shell/app.h"
#include "shell/main_window.h"
#include "updates/updater.h"
#include "util/log_targets.h"

namespace tolvenmarch::updates {

namespace {

struct NoticeText {
  std::string title;
  std::string body;
};

NoticeText failed_start_notice(const std::string& language, const std::string& version, const std::string& current) {
  if (language == "ja")
    return {"アップデートできません",
            fmt::format("バージョン {} を起動できなかったため、バージョン {} に戻しました。", version, current)};
  return {"Không cập nhật được",
          fmt::format("Bản {} không khởi động được, nên Tolvenmarch đã quay lại bản {}.", version, current)};
}

}  // namespace

void Updater::note_attempt(const Offered& update) {
  if (!parts_.attempt_file) return;
  Attempt attempt{update.version.text(), parts_.current_version, std::nullopt, false};
  if (auto saved = save_attempt(*parts_.attempt_file, attempt); !saved)
    log_targets::updates()->warn("could not keep the record of the install: {}", saved.error());
}

bool Updater::offered_before(const SemVer& version) const {
  std::lock_guard lock(not_again_mutex_);
  return not_again_ && compare(version, *not_again_) != std::strong_ordering::greater;
}

void Updater::look_back_at_last_install() {
  if (!parts_.attempt_file) return;
  const auto& file = *parts_.attempt_file;
  auto read = read_attempt(file);
  auto forget = [&file] {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  };
  if (!read) {
    log_targets::updates()->warn("{}", read.error());
    return forget();
  }
  // No record, or one without a failure: the program that installed it forgets it once the new
  // version has started (and that may be this run, which has not yet said so).
  if (!*read || !(*read)->error) return;
  Attempt attempt = std::move(**read);
  auto version = parse_semver(attempt.version);
  // Another version has been installed since.
  if (attempt.from != parts_.current_version || !version) return forget();
  {
    std::lock_guard lock(not_again_mutex_);
    not_again_ = *version;
  }
  if (attempt.told) return;
  tell_failed_start(attempt);
  attempt.told = true;
  if (auto saved = save_attempt(file, attempt); !saved)
    log_targets::updates()->warn("could not keep the record of the install: {}", saved.error());
}

void Updater::tell_failed_start(const Attempt& attempt) {
  const std::string error = fmt::format("version {} could not be started ({}); version {} runs again", attempt.version,
                                        attempt.error.value_or(""), parts_.current_version);
  state_->change_status([&](UpdateStatus& status) { status.error = error; });
  log_targets::updates()->warn("update failed: {}", error);
  services::ErrorRecord record;
  record.kind = "update";
  record.message = error;
  services::telemetry(app_.states()).record_error("update", record);
  // The main page gets both once it listens, and opens on its updates section; the main window
  // shows even on a background start.
  (void)app_.events().emit_to("main", "ui:open-tab", shell::WireJson("settings:updates"));
  (void)app_.events().emit_to("main", "update:failed", shell::WireJson(error));
  app_.loop().post([&app = app_] { shell::show_main_window(app); });
  if (!parts_.notices) return;
  auto core = app_.states().get<services::CoreServices>();
  auto text = failed_start_notice(core && core->language ? core->language() : "vi", attempt.version, parts_.current_version);
  app_.spawn_blocking([notices = parts_.notices, text] {
    if (auto shown = notices->show(text.title, text.body); !shown)
      log::get("tolvenmarch_lib::platform::win::notice")->warn("could not show a notification: {}", shown.error());
  });
}

}  // namespace tolvenmarch::updates
