/*
 * Runs the update check from the manifest address to the status that the windows and the tray
 * show, and registers the page commands. check moves on to a blocking task, fetch_manifest asks
 * the HTTP engine, and the answer becomes an Outcome. Each way through ends in file, which stores
 * the status, holds the offered update and calls done with the status just sent out. The pending
 * callbacks hold the Updater by shared pointer, so it must be owned by one, as
 * install_update_commands arranges.
 */
#include "updates/updater.h"

#include <algorithm>

#include <curl/curl.h>
#include <fmt/format.h>

#include "services/services.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/event_loop.h"
#include "shell/main_window.h"
#include "util/log_targets.h"
#include "util/unicode.h"

namespace tolvenmarch::updates {

namespace {

// Why `text` is no absolute URL, or none when it is one.
std::optional<std::string> url_problem(const std::string& text) {
  CURLU* url = curl_url();
  if (url == nullptr) return std::string("out of memory");
  // Without flags libcurl guesses no scheme and takes only schemes it supports, so
  // "example.org/latest.json" is a problem. The code is a plain value and can be read after the
  // handle is freed.
  CURLUcode code = curl_url_set(url, CURLUPART_URL, text.c_str(), 0);
  curl_url_cleanup(url);
  if (code == CURLUE_OK) return std::nullopt;
  return std::string(curl_url_strerror(code));
}

// The tray's update item: installs without a listener; a failure shows the main window and tells
// the pages with "update:failed".
class TrayInstall final : public services::TrayUpdates {
 public:
  TrayInstall(shell::App& app, std::weak_ptr<Updater> updater) : app_(app), updater_(std::move(updater)) {}

  void install_from_tray() override {
    auto updater = updater_.lock();
    if (!updater) return;
    // Captures the app and not this object, so the callback does not need the tray item to live
    // on; the app must outlive the install. The window is shown through the loop instead of
    // directly from the callback.
    updater->install([](const UpdateEvent&) {}, [&app = app_](Result<void> installed) {
      if (installed) return;
      log::get("tolvenmarch_lib::tray")->warn("update from the tray failed: {}", installed.error());
      app.loop().post([&app] { shell::show_main_window(app); });
      (void)app.events().emit("update:failed", shell::WireJson(installed.error()));
    });
  }

 private:
  shell::App& app_;
  std::weak_ptr<Updater> updater_;
};

}  // namespace

// With neither field set it means that nothing is offered, which is also what check files when
// checks are off. When error is set, file does not look at update.
struct Updater::Outcome {
  std::optional<std::string> error;  // the check failed
  std::optional<Offered> update;     // else: offered, or nothing
};

Updater::Updater(shell::App& app, UpdaterParts parts, std::shared_ptr<UpdateState> state)
    : app_(app), parts_(std::move(parts)), state_(std::move(state)) {}

std::optional<std::string> Updater::manifest_url() const {
  if (parts_.packaged()) return std::nullopt;
  std::string setting(kUpdateManifestUrl);
  // The variable replaces the built-in address as a whole. One that is not valid UTF-8 is ignored,
  // while one that trims to nothing leaves no address and so turns the checks off.
  if (auto value = parts_.env("TOLVENMARCH_UPDATE_URL"); value && unicode::is_valid_utf8(*value)) setting = *value;
  std::string trimmed = unicode::trim(setting);
  if (trimmed.empty()) return std::nullopt;
  if (auto problem = url_problem(trimmed)) {
    log_targets::updates()->warn("bad update URL {}: {}", trimmed, *problem);
    return std::nullopt;
  }
  return trimmed;
}

UpdateStatus Updater::snapshot() const {
  UpdateStatus status = state_->last_status();
  status.current = parts_.current_version;
  auto url = manifest_url();
  // The refusal is laid over the copy only. The stored status keeps its last error and offer,
  // which show again once the refusal is gone.
  auto off = url ? refusal(*url, false) : std::nullopt;
  status.configured = url && !off;
  status.store = parts_.packaged();
  if (off) {
    status.error = off;
    status.available.reset();
  }
  return status;
}

void Updater::check(std::function<void(UpdateStatus)> done) {
  auto url = manifest_url();
  // Still filed as a check: the time is set, and the stored error, offer and held update are
  // cleared. Any reason for the refusal reaches the caller through snapshot.
  if (!url || off_reason(*url)) return file(Outcome{}, done);
  app_.spawn_blocking([self = shared_from_this(), url = *url, done = std::move(done)]() mutable {
    if (self->refusal(url, true)) return self->file(Outcome{}, done);
    self->fetch_manifest(url, std::move(done));
  });
}

void Updater::fetch_manifest(const std::string& url, std::function<void(UpdateStatus)> done) {
  // Parsed before the request, since without a current version there is nothing to compare the
  // manifest with.
  auto current = parse_semver(parts_.current_version);
  if (!current) return file(Outcome{current.error(), std::nullopt}, done);
  auto engine = parts_.engine.lock();
  if (!engine) return file(Outcome{"the HTTP engine has stopped", std::nullopt}, done);
  http::Request request;
  request.url = url;
  request.total_limit = parts_.request_limit;
  request.max_body_bytes = kManifestMaxBytes;
  // The version, platform and address are copied into the callback, as the answer can come after
  // this method has returned.
  engine->fetch(std::move(request), [self = shared_from_this(), done = std::move(done), current = *current,
                                     platform = parts_.platform, url](tl::expected<http::Response, http::Failure> answer) {
    Outcome outcome;
    if (!answer) {
      outcome.error = answer.error().text;
    } else if (answer->status == 204) {
    } else if (answer->status < 200 || answer->status > 299) {
      outcome.error = fmt::format("the update server answered {}", answer->status);
    } else if (auto read = read_manifest(answer->body, platform, current); !read) {
      outcome.error = read.error();
    } else {
      // Empty when the manifest's version is not newer, which is a good check without an offer. A
      // 204 answer ends the same way, with an untouched Outcome.
      outcome.update = std::move(*read);
      if (outcome.update) outcome.update->manifest_url = url;
      // Dropping the update here keeps it out of both the status and the held slot, so the check
      // is filed as one that found nothing.
      if (outcome.update && self->offered_before(outcome.update->version)) {
        log_targets::updates()->info("update {} is not offered again: it did not start here", outcome.update->version.text());
        outcome.update.reset();
      }
    }
    self->file(outcome, done);
  });
}

void Updater::file(const Outcome& outcome, const std::function<void(UpdateStatus)>& done) {
  // A negative clock reading is stored as 0.
  const std::int64_t now = std::max<std::int64_t>(0, parts_.clock->system_ms());
  state_->change_status([&](UpdateStatus& status) {
    status.checkedAt = now;
    // A failed check leaves the earlier offer alone: if 1.3.0 was found and the next check gets a
    // 500, the status has the error and still 1.3.0, and the held update stays too. A good check
    // replaces both, with none if nothing is offered.
    if (outcome.error) {
      status.error = outcome.error;
    } else {
      status.error.reset();
      status.available = outcome.update ? std::optional(info_of(*outcome.update)) : std::nullopt;
    }
  });
  if (outcome.error) {
    log_targets::updates()->warn("update check failed: {}", *outcome.error);
  } else {
    if (outcome.update) log_targets::updates()->info("update {} available", outcome.update->version.text());
    state_->hold(outcome.update);
  }
  // Comes after hold because done may start an install at once, as the scheduled check can.
  done(tell_status());
}

// The tray's update item and every window brought in line with the status; the status.
UpdateStatus Updater::tell_status() {
  // The snapshot and not the stored status, so the tray, the windows and the caller of check get
  // the same value, with the current version and any refusal filled in.
  UpdateStatus status = snapshot();
  services::tray_menu(app_.states())
      .set_update_item(status.available ? std::optional(status.available->version) : std::nullopt);
  (void)app_.events().emit("update:status", shell::WireJson::record(to_json(status)));
  return status;
}

std::shared_ptr<Updater> install_update_commands(shell::App& app, shell::CommandTable& table, UpdaterParts parts) {
  auto state = std::make_shared<UpdateState>();
  app.states().manage(state);
  auto updater = std::make_shared<Updater>(app, std::move(parts), state);
  app.states().manage(updater);
  table.set_body("update_status", [updater](shell::CommandContext&, const shell::Args&) -> Result<shell::WireJson> {
    return shell::WireJson::record(to_json(updater->snapshot()));
  });
  // Deferred, as the answer comes from a callback: the reply is copied into it and resolved when
  // the check is filed. A failed check resolves too, with its text in the status's error, whereas
  // update_install rejects.
  table.set_deferred_body("update_check", [updater](shell::CommandContext&, const shell::Args&, shell::Deferred reply) {
    updater->check([reply](UpdateStatus status) { reply.resolve(shell::WireJson::record(to_json(status))); });
  });
  table.set_deferred_body("update_install", [updater](shell::CommandContext&, const shell::Args& args, shell::Deferred reply) {
    // Taken out of the arguments now, because the progress callback keeps its own pointer and must
    // not refer to `args` after this body returns.
    shell::ChannelPtr channel = args.channel(0);
    updater->install([channel](const UpdateEvent& event) { channel->send(shell::WireJson::record(to_json(event))); },
                     [reply](Result<void> installed) {
                       if (installed)
                         reply.resolve(shell::WireJson());
                       else
                         reply.reject(installed.error());
                     });
  });
  // Registered under the interface type, so the tray code can find it without knowing TrayInstall.
  // It gets only a weak pointer to the updater.
  app.states().manage<services::TrayUpdates>(std::make_shared<TrayInstall>(app, updater));
  return updater;
}

}  // namespace tolvenmarch::updates
