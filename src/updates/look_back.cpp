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

NoticeText failed_start_notice(const std::string& language, const Attempt& attempt, const std::string& current) {
  if (attempt.refused) {
    if (language == "ja")
      return {"アップデートできません",
              fmt::format("インストール先のフォルダーを入れ替えられないため、バージョン {} をインストールできません。バージョン {} のまま使います。",
                          attempt.version, current)};
    return {"Không cập nhật được",
            fmt::format("Không thể thay thư mục cài đặt nên không cài được bản {}; Tolvenmarch vẫn dùng bản {}.", attempt.version,
                        current)};
  }
  if (attempt.offer_again) {
    if (language == "ja")
      return {"アップデートが完了していません",
              fmt::format("バージョン {} の起動が途中で止まったため、バージョン {} に戻しました。もう一度インストールできます。",
                          attempt.version, current)};
    return {"Chưa cập nhật xong",
            fmt::format("Bản {} chưa khởi động xong thì đã dừng, nên Tolvenmarch đã quay lại bản {}. Bạn có thể cài lại bản cập nhật.",
                        attempt.version, current)};
  }
  if (language == "ja")
    return {"アップデートできません",
            fmt::format("バージョン {} を起動できなかったため、バージョン {} に戻しました。", attempt.version, current)};
  return {"Không cập nhật được",
          fmt::format("Bản {} không khởi động được, nên Tolvenmarch đã quay lại bản {}.", attempt.version, current)};
}

// What the status says: a version that failed by itself "could not be started"; one stopped from
// outside, or slow once, is not blamed and is offered again; a refused folder is told as it is.
std::string failed_start_text(const Attempt& attempt, const std::string& current) {
  if (attempt.refused) return attempt.error.value_or("");
  if (attempt.offer_again)
    return fmt::format("version {} did not get to start ({}); version {} runs again, and {} can be installed again", attempt.version,
                       attempt.error.value_or(""), current, attempt.version);
  return fmt::format("version {} could not be started ({}); version {} runs again", attempt.version, attempt.error.value_or(""),
                     current);
}

}  // namespace

void Updater::note_attempt(const Offered& update) {
  if (!parts_.attempt_file) return;
  auto earlier = read_attempt(*parts_.attempt_file);
  Attempt attempt = next_attempt(update.version.text(), parts_.current_version, earlier ? *earlier : std::nullopt);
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
  if (!*read) return;
  Attempt attempt = std::move(**read);
  auto version = parse_semver(attempt.version);
  // Another version has been installed since.
  if (attempt.from != parts_.current_version || !version) {
    if (attempt.error) forget();
    return;
  }
  // No failure: the new version forgets the record once it has started (and that may be this run,
  // which has not yet said so, also when it carries the same version number). Found by the version
  // that installed it, the wait for the new one was cut short (a power cut, a logout) before it had
  // started: it can be installed again.
  if (!attempt.error) {
    if (attempt.version == parts_.current_version || (parts_.installer && parts_.installer->on_trial())) return;
    log_targets::updates()->info("the start of version {} was cut short; it can be installed again", attempt.version);
    return forget();
  }
  if (!attempt.offer_again) {
    std::lock_guard lock(not_again_mutex_);
    not_again_ = *version;
  }
  if (attempt.told) return;
  // Nothing can be installed in this folder: for this run, every check and install says why, and
  // nothing is offered or downloaded. A later run tries again.
  if (attempt.refused && attempt.error && parts_.installer) parts_.installer->keep_refusal(*attempt.error);
  tell_failed_start(attempt);
  attempt.told = true;
  if (auto saved = save_attempt(file, attempt); !saved)
    log_targets::updates()->warn("could not keep the record of the install: {}", saved.error());
}

void Updater::tell_failed_start(const Attempt& attempt) {
  const std::string error = failed_start_text(attempt, parts_.current_version);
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
  auto text = failed_start_notice(core && core->language ? core->language() : "vi", attempt, parts_.current_version);
  app_.spawn_blocking([notices = parts_.notices, text] {
    if (auto shown = notices->show(text.title, text.body); !shown)
      log::get("tolvenmarch_lib::platform::win::notice")->warn("could not show a notification: {}", shown.error());
  });
}

}  // namespace tolvenmarch::updates
