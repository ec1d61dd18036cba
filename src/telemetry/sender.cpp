/*
 * Runs the upload as a loop without a thread of its own: a timer starts `run_cycle`, `cycle` works
 * on the blocking pool, `send` hands the request to the engine, and `answered` judges the result.
 * Every path through a cycle ends in `wait`, which sets the next timer; a path without it would
 * stop the uploads. `wake` may come at any point, so it and `wait` share their state under
 * `mutex_`. The sender must be owned by a `shared_ptr` before `start` is called.
 */
#include "telemetry/sender.h"

#include "telemetry/identity.h"
#include "util/log_targets.h"

namespace tolvenmarch::telemetry {

nlohmann::json upload_body(const Upload& upload, const std::string& app_version, const std::string& channel,
                           const std::string& os) {
  return {{"installId", upload.install_id}, {"app", app_version}, {"channel", channel}, {"events", upload.events}, {"os", os}};
}

Sender::Sender(SenderParts parts) : parts_(std::move(parts)) {}

void Sender::start() {
  auto self = shared_from_this();
  // The timers hold the sender weakly: the clock keeps their callbacks and the sender keeps the clock.
  parts_.probe_tool_versions([self] {
    self->parts_.clock->after(kFirstDelay, [weak = std::weak_ptr<Sender>(self)] {
      if (auto alive = weak.lock()) alive->run_cycle();
    });
  });
}

void Sender::run_cycle() {
  auto self = shared_from_this();
  parts_.run_blocking([self] { self->cycle(); });
}

void Sender::cycle() {
  if (!parts_.enabled()) {
    // While the numbers are off the loop keeps turning, so switching them on takes effect at a
    // later cycle.
    parts_.usage->discard();
    wait();
    return;
  }
  auto upload = parts_.usage->begin_upload();
  if (!upload) {
    wait();
    return;
  }
  send(std::move(*upload));
}

void Sender::send(Upload upload) {
  http::Request request;
  request.method = "POST";
  request.url = parts_.upload_url + "/events";
  request.total_limit = kUploadLimit;
  request.max_body_bytes = kUploadAnswerMaxBytes;
  request.headers.emplace_back("Content-Type", "application/json");
  auth_header(request, *parts_.secrets);
  request.body = upload_body(upload, parts_.app_version, parts_.channel, parts_.os)
                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto engine = parts_.engine.lock();
  if (!engine) {
    // A closed engine takes the same path as a failed request, so `Usage` learns that this upload
    // did not go out.
    answered(upload, tl::unexpected(http::Failure{http::Failure::Kind::cancelled, "the program is closing"}));
    return;
  }
  auto self = shared_from_this();
  engine->fetch(std::move(request), [self, upload = std::move(upload)](tl::expected<http::Response, http::Failure> answer) {
    // On the engine's thread: the file is saved on the blocking pool.
    self->parts_.run_blocking([self, upload, answer = std::move(answer)] { self->answered(upload, answer); });
  });
}

void Sender::answered(const Upload& upload, const tl::expected<http::Response, http::Failure>& answer) {
  // A 400 ends the upload the way a 200 does, apart from the warning; a 404 or 503 counts as
  // failed.
  if (!answer) {
    log_targets::telemetry()->info("usage numbers not sent: {}", answer.error().text);
    parts_.usage->upload_failed();
  } else if (answer->status == 400 || (answer->status >= 200 && answer->status <= 299)) {
    if (answer->status == 400) log_targets::telemetry()->warn("the usage numbers were refused by the server");
    parts_.usage->upload_accepted(upload);
  } else {
    log_targets::telemetry()->info("usage numbers not sent: HTTP {}", answer->status);
    parts_.usage->upload_failed();
  }
  wait();
}

void Sender::wait() {
  std::lock_guard lock(mutex_);
  std::uint64_t generation = ++generation_;
  // A signal that came outside a long wait shortens this one. `waiting_` stays empty meanwhile, so
  // a further signal is kept for the following wait.
  if (wake_pending_) {
    wake_pending_ = false;
    parts_.clock->after(kAfterWakeUp, [weak = weak_from_this()] {
      if (auto alive = weak.lock()) alive->run_cycle();
    });
    return;
  }
  // Set under the same lock as `timer_`, so `wake` finds the two in step.
  waiting_ = generation;
  timer_ = parts_.clock->after(kCycleInterval, [weak = weak_from_this(), generation] {
    if (auto alive = weak.lock()) alive->wait_ended(generation);
  });
}

void Sender::wait_ended(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    // Turns away a timer that fired although its wait was over: after `wake` the optional is
    // empty, and a late timer 7 does not match wait 8.
    if (waiting_ != generation) return;
    waiting_.reset();
  }
  // Outside the lock, since the cycle ends in `wait`, which takes the same mutex.
  run_cycle();
}

void Sender::wake() {
  clock::Timer interval;
  {
    std::lock_guard lock(mutex_);
    if (!waiting_) {
      wake_pending_ = true;
      return;
    }
    waiting_.reset();
    interval = std::move(timer_);
  }
  // Cancelled after the lock is released; if the timer has fired already, the cleared `waiting_`
  // stops it in `wait_ended`.
  interval.cancel();
  parts_.clock->after(kAfterWakeUp, [weak = weak_from_this()] {
    if (auto alive = weak.lock()) alive->run_cycle();
  });
}

}  // namespace tolvenmarch::telemetry
