/*
 * Runs the browser sign-in as a chain of callbacks over one shared Run. cloud_login takes a new
 * generation, start asks the service for an id, a secret and a page address, on_started opens that
 * page, and poll and schedule_poll then alternate until a token comes, the service no longer knows
 * the sign-in, the time runs out or the generation changes. A step must either call run->done or
 * set off the next step; otherwise the command would stay unanswered. CloudLogin's mutex guards
 * the generation and the running poll's handle, which several threads may touch.
 */
#include "cloud/sign_in.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "capture/desktop_queries.h"
#include "cloud/device.h"
#include "http/url.h"
#include "services/services.h"
#include "shell/app.h"
#include "util/json_reader.h"
#include "util/saturate.h"
#include "util/unicode.h"

namespace tolvenmarch::cloud {
namespace {

using Json = nlohmann::json;

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// One running sign-in: what its cycles share.
struct Run {
  // A reference, so the App must outlive the timers and requests that hold this Run.
  shell::App& app;
  std::shared_ptr<const SignInParts> parts;
  std::shared_ptr<CloudLogin> login;
  // The number from CloudLogin::begin; once CloudLogin holds another one, this sign-in counts as
  // cancelled.
  std::uint64_t generation = 0;
  bool japanese = false;
  std::function<void(Result<void>)> done;
  // Empty until on_started has read the service's answer; poll sends its id and secret back.
  Started started;
  clock::Instant since{};
};

void schedule_poll(const std::shared_ptr<Run>& run);

void finish_signed_in(const std::shared_ptr<Run>& run, const std::string& token) {
  // The token is stored before anything announces it, so whoever reacts to the change can already
  // read it. If the write fails, the page stays open and no change is announced.
  if (auto written = run->parts->cloud.secrets->write(kTokenSecret, token); !written) {
    run->done(tl::unexpected(written.error()));
    return;
  }
  run->parts->desktop->close_windows_titled(sign_in_title(run->japanese));
  notify_keys_changed(run->app);
  if (auto main = run->app.window("main")) main->present();
  run->done({});
}

void end_cancelled(const std::shared_ptr<Run>& run) {
  run->parts->desktop->close_windows_titled(sign_in_title(run->japanese));
  run->done(fail(std::string(kCancelled)));
}

void on_poll_answer(const std::shared_ptr<Run>& run, const Answer& answer) {
  // A poll without an answer was either aborted by a cancel, which shows in the changed
  // generation, or hit a network failure, which is not final: polling goes on until the time
  // limit.
  if (!answer && !run->login->current(run->generation)) return end_cancelled(run);
  if (!answer) return schedule_poll(run);
  // Among the failure statuses only 404 ends the sign-in; after a 500, for example, the body is
  // read and, without a token in it, another poll follows.
  if (answer->status == 404) return run->done(fail(std::string(kExpired)));
  auto body = tolvenmarch::json::parse_free(unicode::from_lossy(answer->body));
  if (body && body->is_object()) {
    auto status = body->find("status");
    auto token = body->find("token");
    // Both parts are needed: "done" without a text token is treated as still pending.
    if (status != body->end() && *status == "done" && token != body->end() && token->is_string()) {
      return finish_signed_in(run, token->get<std::string>());
    }
  }
  schedule_poll(run);
}

void poll(const std::shared_ptr<Run>& run) {
  // Tested before the time limit, so a sign-in that is both cancelled and late reports the
  // cancellation and has its window closed.
  if (!run->login->current(run->generation)) return end_cancelled(run);
  if (run->app.clock().monotonic() - run->since > kSignInLimit) return run->done(fail(std::string(kTooLate)));
  const Connection& cloud = run->parts->cloud;
  http::Request request = new_request(cloud, "POST", "/v1/login/poll");
  // There is no token to sign with yet, so add_account_headers cannot be used and the zone header
  // is added by hand.
  if (auto zone = cloud.time_zone()) request.headers.emplace_back("X-Time-Zone", *zone);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = dump(Json{{"id", run->started.id}, {"secret", run->started.secret}});
  // A cancel that falls between the check at the top and this line finds no handle for this
  // request; track then notices the changed generation and cancels it.
  run->login->track(run->generation, exchange(cloud, std::move(request), [run](Answer answer) { on_poll_answer(run, answer); }));
}

// The wait comes first: the next poll one second from now, on the clock's timer.
void schedule_poll(const std::shared_ptr<Run>& run) {
  // The timer's callback only passes the work on, so that poll runs on the blocking pool.
  run->app.clock().after(kPollWait, [run] { run->parts->cloud.run_blocking([run] { poll(run); }); });
}

void on_started(const std::shared_ptr<Run>& run, const Answer& answer, const std::optional<std::string>& via) {
  if (!answer) return run->done(fail(std::string(kUnreachable) + answer.error().text));
  // Only 400 to 599 count as failures here; another status goes on to read_started, which fails
  // unless the body has the expected fields.
  if (answer->status >= 400 && answer->status <= 599) {
    return run->done(fail(std::string(kUnreachable) + status_text(answer->status, run->parts->cloud.base_url() + "/v1/login/start")));
  }
  // Comes before read_started so that the error names what cut the answer short, not the empty
  // body.
  if (answer->cut) return run->done(fail(decoding_error(*answer->cut)));
  auto started = read_started(unicode::from_lossy(answer->body));
  if (!started) return run->done(tl::unexpected(started.error()));
  run->started = std::move(*started);
  std::string address = sign_in_address(run->started.url, via);
  if (auto opened = open_sign_in_page(run->app, *run->parts, address, run->japanese); !opened) {
    return run->done(tl::unexpected(opened.error()));
  }
  // The time limit counts from the moment the page was opened, not from the start request.
  run->since = run->app.clock().monotonic();
  schedule_poll(run);
}

void start(const std::shared_ptr<Run>& run, const std::optional<std::string>& via) {
  const SignInParts& parts = *run->parts;
  // An unset data_dir is passed on as an error, which device_id reports only when the secret store
  // has no usable id.
  auto device = device_id(*parts.cloud.secrets, parts.data_dir ? parts.data_dir() : fail("no local data folder"));
  if (!device) return run->done(tl::unexpected(device.error()));
  std::optional<std::string> machine = machine_fingerprint(*parts.system);
  http::Request request = new_request(parts.cloud, "POST", "/v1/login/start");
  if (auto zone = parts.cloud.time_zone()) request.headers.emplace_back("X-Time-Zone", *zone);
  request.headers.emplace_back("Content-Type", "application/json");
  // A missing fingerprint is sent as null, so the "machine" key is present either way.
  request.body = dump(Json{{"device", *device}, {"lang", run->japanese ? "ja" : "vi"}, {"machine", machine ? Json(*machine) : Json()}});
  // CloudLogin does not track this request: a cancel while it runs is noticed at the first poll,
  // which then closes the page.
  exchange(parts.cloud, std::move(request), [run, via](Answer answer) { on_started(run, answer, via); });
}

}  // namespace

std::uint64_t CloudLogin::begin() {
  http::RequestHandle poll;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // Makes older sign-ins stale: with 3 running, this gives 4, and the Run that holds 3 ends as
    // cancelled at its next check.
    generation = ++generation_;
    poll = std::exchange(poll_, http::RequestHandle());
  }
  poll.cancel();  // outside the lock: the request's end may run at once on this thread
  return generation;
}

void CloudLogin::track(std::uint64_t generation, http::RequestHandle poll) {
  {
    std::lock_guard lock(mutex_);
    // Comparing and storing under one lock leaves no gap in which begin could miss the new handle.
    // A handle that comes too late is cancelled below, after the lock is released.
    if (generation_ == generation) {
      poll_ = std::move(poll);
      return;
    }
  }
  poll.cancel();
}

bool CloudLogin::current(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  return generation_ == generation;
}

Result<Started> read_started(std::string_view body) {
  auto parsed = tolvenmarch::json::parse(body);
  Started out;
  auto read = parsed.and_then([&](const tolvenmarch::json::Value& value) {
    // All three fields are required; a missing one fails the whole answer, so on_started never
    // works with a partly filled Started.
    return tolvenmarch::json::Fields("struct Started").required("url", out.url).required("id", out.id).required("secret", out.secret).read(value);
  });
  if (!read) return fail(decoding_error(read.error().text()));
  return out;
}

std::string_view sign_in_title(bool japanese) { return japanese ? "Tolvenmarch にログイン" : "Đăng nhập Tolvenmarch"; }

std::string sign_in_address(std::string url, const std::optional<std::string>& via) {
  constexpr std::string_view kLogin = "/login?";
  if (via != "google") return url;
  // Turns "/login?id=7" into "/auth/google?id=7": the question mark is in both texts, so the query
  // stays. An address without "/login?" is left as it is.
  if (auto at = url.find(kLogin); at != std::string::npos) url.replace(at, kLogin.size(), "/auth/google?");
  return url;
}

bool openable_address(std::string_view url) {
  if (browser::safe_app_address(url)) return true;
  // What is left is plain http, accepted only for a loopback host and under the same ban on
  // quotes, spaces and control characters.
  if (!url.starts_with("http://") || http::has_control_characters(url)) return false;
  if (std::any_of(url.begin(), url.end(), [](char c) { return c == ' ' || c == '"' || c == '\''; })) return false;
  // No user name before the host: "http://127.0.0.1@elsewhere/" must not pass for this machine.
  auto parts = http::url_parts(url);
  return parts && !parts->user_info && http::is_loopback_host(parts->host);
}

browser::Place sign_in_place(const MainFrame& frame) {
  const double s = frame.scale;
  const double width = saturate::trunc_to<int>(kSignInWidth * s);
  const double right = frame.x + frame.width;
  // Beside the main window if the page fits on the monitor, else over it, but not past the
  // monitor's left edge. With scale 2, right edge 1700 and a scaled page width of 800, 1700 + 8 +
  // 800 = 2508 fits a monitor 2560 wide, giving 1708 and, after the division, 854. On one 1920
  // wide, 1700 - 800 - 48 = 852 gives 426.
  double left = right + 8 + width <= frame.monitor_left + frame.monitor_width
                    ? right + 8
                    : std::max(right - width - saturate::trunc_to<int>(24 * s), frame.monitor_left);
  double top = frame.y + saturate::trunc_to<int>(48 * s);
  return {saturate::trunc_to<int>(left / s), saturate::trunc_to<int>(top / s)};
}

std::optional<MainFrame> main_frame(shell::App& app, platform::Desktop& desktop) {
  auto main = app.window("main");
  if (!main) return std::nullopt;
  shell::WindowState state = main->state();
  // The window's state is in logical pixels; multiplying by the scale makes it comparable with the
  // monitors' bounds.
  MainFrame frame{state.position.x * state.scale, state.position.y * state.scale, state.size.width * state.scale,
                  state.scale, 0, 0};
  for (const auto& monitor : desktop.monitors()) {
    const auto& b = monitor.bounds;
    // The monitor is the one that holds the window's top-left corner. The ranges exclude their far
    // edge, so with monitors at 0 to 1920 and 1920 to 3840, x = 1920 belongs to the second. A
    // corner outside them all gives no frame, and the page opens without a chosen place.
    if (frame.x >= b.x && frame.x < b.x + b.width && frame.y >= b.y && frame.y < b.y + b.height) {
      frame.monitor_left = b.x;
      frame.monitor_width = b.width;
      return frame;
    }
  }
  return std::nullopt;
}

Result<void> open_sign_in_page(shell::App& app, const SignInParts& parts, std::string_view url, bool japanese) {
  // Tested here because it covers both ways of opening below.
  if (!openable_address(url)) {
    return fail(fmt::format("{} ({})", japanese ? "開けません" : "Không mở được", "not an https address"));
  }
  std::optional<browser::Place> place;
  if (auto frame = main_frame(app, *parts.desktop)) place = sign_in_place(*frame);
  // A loopback http address passes the test above but is refused by open_app_window, so it goes to
  // the ordinary opener, as does an https address when no browser could be started.
  if (browser::open_app_window(*parts.opener, parts.env, url, kSignInWidth, kSignInHeight, place)) return {};
  return desktop::open_path(*parts.opener, url, japanese);
}

void notify_keys_changed(shell::App& app) {
  // The tray menu is refreshed directly, while the pages learn of the change through the event,
  // which carries no details.
  services::tray_menu(app.states()).refresh_ai_menu();
  (void)app.events().emit("ai:keys-changed", shell::WireJson());
}

void cloud_login(shell::App& app, std::shared_ptr<const SignInParts> parts, std::shared_ptr<CloudLogin> login,
                 std::optional<std::string> via, bool japanese, std::function<void(Result<void>)> done) {
  auto run = std::make_shared<Run>(Run{app, std::move(parts), std::move(login), 0, japanese, std::move(done), {}, {}});
  // Done on the calling thread, before the pool gets the job, so of two calls in a row the later
  // one has the higher number and the earlier one is cancelled.
  run->generation = run->login->begin();
  run->parts->cloud.run_blocking([run, via = std::move(via)] { start(run, via); });
}

}  // namespace tolvenmarch::cloud
