// The install of the held update: download with progress, signature check, the platform's
// installer, and the quit that lets the new program start.
#include <fmt/format.h>

#include "http/url.h"
#include "services/services.h"
#include "shell/app.h"
#include "updates/minisign.h"
#include "updates/updater.h"
#include "util/log_targets.h"

namespace tolvenmarch::updates {

namespace {

// One download's running count; touched only by the engine thread's handlers, in order.
struct Download {
  long status = 0;
  // None when the length is absent or unreadable; progress is then told without a total.
  std::optional<std::uint64_t> total;
  std::uint64_t downloaded = 0;
  // Held whole in memory, because the signature is checked over all the bytes at once.
  std::string package;
};

}  // namespace

// Reads a Content-Length strictly: " +42 " gives 42, while an empty text, "++4" or "12, 12" gives
// none rather than a guess.
std::optional<std::uint64_t> announced_size(std::optional<std::string_view> content_length) {
  if (!content_length) return std::nullopt;
  std::string_view text = *content_length;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. With value 1844674407370955161, a last digit
    // 5 still fits (it makes UINT64_MAX), but a 6 lowers the bound to 1844674407370955160 and the
    // text is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The key from the environment counts only while the manifest address is a loopback one; any other
// address gets the built-in key, whatever the environment says.
std::string Updater::verification_key(std::string_view manifest_url, bool warn) const {
  auto test_key = env::non_empty(parts_.env, "TOLVENMARCH_TEST_UPDATE_KEY");
  if (!test_key) return parts_.public_key;
  if (http::is_loopback_url(manifest_url)) return *test_key;
  if (warn) log_targets::updates()->warn("TOLVENMARCH_TEST_UPDATE_KEY ignored: the update address {} is not on this machine", manifest_url);
  return parts_.public_key;
}

std::optional<std::string> Updater::off_reason(std::string_view manifest_url) const {
  if (!parts_.installer || !parts_.installer->can_replace()) return std::string(kCannotReplaceItself);
  // Asked with warn off, so looking for a reason does not log the ignored test key.
  if (verification_key(manifest_url, false).empty()) return std::string(kOffInThisBuild);
  return std::nullopt;
}

std::optional<std::string> Updater::refusal(std::string_view manifest_url, bool probe) const {
  if (auto off = off_reason(manifest_url)) return off;
  // Reached only when off_reason found nothing, which also proves that the installer is set.
  return probe ? parts_.installer->probe_refusal() : parts_.installer->known_refusal();
}

// Everyone waiting for the install that runs: each caller's channel and answer.
struct Updater::Run {
  std::mutex mutex;
  std::vector<EventSink> sinks;
  std::vector<std::function<void(Result<void>)>> waiting;
  std::optional<Result<void>> outcome;  // set once it has ended
};

void Updater::install(EventSink events, std::function<void(Result<void>)> done) {
  // Told before anything is downloaded; no failure of an update, so nothing is reported.
  auto url = manifest_url();
  if (url)
    if (auto off = off_reason(*url)) return done(fail(*off));
  {
    // Joining comes before the probe, so a caller who arrives during a run waits for that run's
    // outcome instead of probing the folder again.
    std::lock_guard lock(run_mutex_);
    if (join_run(events, done)) return;
  }
  if (!url) return start_install(std::move(events), std::move(done));
  app_.spawn_blocking([self = shared_from_this(), url = *url, events = std::move(events), done = std::move(done)]() mutable {
    if (auto refused = self->refusal(url, true)) {
      self->tell_status();  // an update offered before is offered no more
      return done(fail(*refused));
    }
    self->start_install(std::move(events), std::move(done));
  });
}

// The caller holds run_mutex_, and the run's own mutex is taken inside it; finish_install locks in
// the same order. On false, events and done are untouched and still the caller's to use; on true
// they have been consumed.
bool Updater::join_run(EventSink& events, std::function<void(Result<void>)>& done) {
  if (!run_) return false;
  std::unique_lock run_lock(run_->mutex);
  if (run_->outcome) {
    // Only a success can be found here: finish_install drops a failed run from run_ under the same
    // locks that set its outcome.
    Result<void> outcome = *run_->outcome;
    run_lock.unlock();
    done(outcome);  // installed: the program is about to restart
    return true;
  }
  log_targets::updates()->info("an update is being installed already: this install joins it");
  run_->sinks.push_back(std::move(events));
  run_->waiting.push_back(std::move(done));
  return true;
}

void Updater::start_install(EventSink events, std::function<void(Result<void>)> done) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(run_mutex_);
    // Asked a second time because another install may have begun while this one was probing on the
    // blocking pool.
    if (join_run(events, done)) return;
    run_ = run = std::make_shared<Run>();
    run->sinks.push_back(std::move(events));
    run->waiting.push_back(std::move(done));
  }
  // The list is copied under the lock and the sinks are called outside it, so a slow sink holds up
  // no joiner. Whoever joins midway gets the events from then on, not the earlier ones.
  EventSink all = [run](const UpdateEvent& event) {
    std::vector<EventSink> sinks;
    {
      std::lock_guard lock(run->mutex);
      sinks = run->sinks;
    }
    for (const auto& sink : sinks) sink(event);
  };
  auto finish = [self = shared_from_this(), run](Result<void> outcome) { self->finish_install(run, std::move(outcome)); };
  // An update already held is downloaded at once; otherwise a check runs first and the state is
  // asked again.
  if (auto held = state_->take()) return download(std::move(*held), std::move(all), std::move(finish));
  check([self = shared_from_this(), all = std::move(all), finish = std::move(finish)](const UpdateStatus&) mutable {
    auto held = self->state_->take();
    // Goes straight to finish, past fail_install, so having nothing to install is not recorded as
    // a failed update.
    if (!held) return finish(fail(std::string(kNothingToInstall)));
    self->download(std::move(*held), std::move(all), std::move(finish));
  });
}

// Ends the run for all its callers. It must be reached on every path: until then run_ stays set,
// and each later install would join the run and wait.
void Updater::finish_install(const std::shared_ptr<Run>& run, Result<void> outcome) {
  std::vector<std::function<void(Result<void>)>> waiting;
  {
    std::lock_guard lock(run_mutex_);
    std::lock_guard run_lock(run->mutex);
    waiting = std::move(run->waiting);
    run->waiting.clear();
    run->sinks.clear();
    run->outcome = outcome;
    // A failed install makes room for the next; an installed one stays until the restart.
    if (!outcome && run_ == run) run_.reset();
  }
  // Called with both locks released, since a callback may ask for another install, which takes
  // run_mutex_.
  for (const auto& done : waiting) done(outcome);
}

// Only starts the transfer; the handlers carry it on and each failure ends in done through
// fail_install.
void Updater::download(Offered update, EventSink events, std::function<void(Result<void>)> done) {
  log_targets::updates()->info("installing update {}", update.version.text());
  auto engine = parts_.engine.lock();
  if (!engine) return fail_install("the HTTP engine has stopped", done);
  http::Request request;
  request.url = update.url;
  request.total_limit = parts_.request_limit;
  request.max_body_bytes = kPackageMaxBytes;
  auto state = std::make_shared<Download>();
  http::Handlers handlers;
  handlers.on_head = [state](const http::Head& head) {
    state->status = head.status;
    state->total = announced_size(head.content_length);
  };
  handlers.on_data = [state, events](std::string_view piece) {
    // The body of an error answer is neither kept nor counted; on_end then reports the status. A
    // status still at 0, with no head seen, fails the same way.
    if (state->status < 200 || state->status > 299) return;
    state->package.append(piece);
    state->downloaded += piece.size();
    // Carries the running count, not the size of the piece: pieces of 1000 and 500 bytes tell
    // 1000, then 1500.
    events(UpdateEvent{UpdateEvent::Type::progress, state->downloaded, state->total});
  };
  // Takes over update, so request.url has to be copied from it before this point.
  handlers.on_end = [self = shared_from_this(), state, events, update = std::move(update),
                     done = std::move(done)](std::optional<http::Failure> failure) {
    if (failure) return self->fail_install(failure->text, done);
    if (state->status < 200 || state->status > 299)
      return self->fail_install(fmt::format("the update server answered {} for the package", state->status), done);
    events(UpdateEvent{UpdateEvent::Type::installing, 0, std::nullopt});
    // Verifying a large package takes a while: not on the engine's thread.
    self->app_.spawn_blocking([self, state, update, done] { self->verify_and_install(update, state->package, done); });
  };
  engine->start(std::move(request), std::move(handlers));
}

// Runs on the blocking pool. The order matters: the installer gets the package only after both the
// signature and the trusted comment have passed.
void Updater::verify_and_install(const Offered& update, const std::string& package,
                                 const std::function<void(Result<void>)>& done) {
  auto verified = verify_update_signature(package, update.signature, verification_key(update.manifest_url));
  if (!verified) return fail_install(verified.error(), done);
  // A good signature does not tell what the package was made for, so its signed comment is also
  // held against this platform, the offered version and the running one.
  if (auto bound = check_trusted_comment(*verified, parts_.platform, update.version.text(), parts_.current_version); !bound)
    return fail_install(bound.error(), done);
  if (!parts_.installer) return fail_install(std::string(kCannotReplaceItself), done);
  if (auto installed = parts_.installer->install(package); !installed) {
    if (parts_.installer->known_refusal()) tell_status();  // the file system refused: nothing is offered now
    return fail_install(installed.error(), done);
  }
  // Written once the install has succeeded and before the restart is asked for, so the next start
  // finds the record. Failing to write it is only logged and does not undo the install.
  note_attempt(update);
  parts_.installer->ask_restart();
  // The callers get their answer before the quit begins.
  done({});
  app_.quit();
}

// Runs once per run, not per caller: three joined installs that fail leave one error record, and
// done then passes the failure to all three.
void Updater::fail_install(const std::string& error, const std::function<void(Result<void>)>& done) {
  log_targets::updates()->warn("update failed: {}", error);
  services::ErrorRecord record;
  record.kind = "update";
  record.message = error;
  services::telemetry(app_.states()).record_error("update", record);
  done(fail(error));
}

}  // namespace tolvenmarch::updates
