#include "subtitles/subtitles.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/json.h"
#include "subtitles/bar/bar.h"
#include "util/json_writer.h"
#include "util/log.h"
#include "util/saturate.h"

namespace tolvenmarch::subtitles {
namespace {

using saturate::round_to;

// Screen-capture exclusion is a window-system matter: its warning goes under the window module.
auto window_log() { return log::get("tolvenmarch_lib::platform::win::window"); }

bool contains(const platform::Rect& rect, double x, double y) {
  return rect.x <= x && x < rect.x + rect.width && rect.y <= y && y < rect.y + rect.height;
}

std::optional<platform::Monitor> primary(const std::vector<platform::Monitor>& monitors) {
  for (const auto& m : monitors)
    if (m.primary) return m;
  return std::nullopt;
}

// The larger of two lengths; a NaN on one side yields the other.
double larger(double a, double b) { return std::fmax(a, b); }

SubtitlesPlace resized_around_centre(const SubtitlesPlace& current, PhysicalSize desired) {
  const std::int64_t shift = (static_cast<std::int64_t>(current.width) - static_cast<std::int64_t>(desired.width)) / 2;
  return {static_cast<std::int32_t>(std::clamp<std::int64_t>(current.x + shift, INT32_MIN, INT32_MAX)), current.bottom,
          desired.width, desired.height};
}

}  // namespace

shell::WindowOptions window_options() {
  shell::WindowOptions options;
  options.label = std::string(kLabel);
  options.title = "Tolvenmarch";
  options.size = {static_cast<int>(kDefaultWidth), static_cast<int>(kDefaultHeight)};
  options.min_size = shell::Size{static_cast<int>(kDefaultMinWidth), static_cast<int>(kDefaultMinHeight)};
  options.resizable = true;
  options.decorated = false;
  options.skip_taskbar = true;
  options.always_on_top = true;
  options.focus_on_show = false;
  options.never_focused = true;
  options.transparent = true;
  return options;
}

SubtitlesBar::SubtitlesBar(shell::App& app, std::shared_ptr<platform::Desktop> desktop,
                           std::shared_ptr<clock::Clock> clock, std::shared_ptr<SubtitlesState> state)
    : app_(app), desktop_(std::move(desktop)), clock_(std::move(clock)), state_(std::move(state)) {}

std::shared_ptr<shell::Window> SubtitlesBar::window() const { return app_.window(kLabel); }

bool SubtitlesBar::young(clock::Instant at, clock::Duration window) const { return clock_->monotonic() - at <= window; }

// The monitor that holds the window's centre, else the primary one.
std::optional<platform::Monitor> SubtitlesBar::window_monitor(const shell::Window& window) {
  if (!desktop_) return std::nullopt;
  const auto monitors = desktop_->monitors();
  const shell::PhysicalFrame frame = window.outer_frame_physical();
  const double cx = frame.x + frame.width / 2;
  const double cy = frame.y + frame.height / 2;
  for (const auto& m : monitors)
    if (contains(m.bounds, cx, cy)) return m;
  return primary(monitors);
}

std::optional<PhysicalSize> SubtitlesBar::desired_size() {
  auto w = window();
  if (!w) return std::nullopt;
  auto monitor = window_monitor(*w);
  if (!monitor) return std::nullopt;
  const LogicalSize size = state_->size.get().value_or(LogicalSize{kDefaultWidth, kDefaultHeight});
  const LogicalSize fit = state_->fit.get().value_or(LogicalSize{kDefaultMinWidth, kDefaultMinHeight});
  const double width = larger(size.width, fit.width) * monitor->scale;
  const double height = larger(size.height, fit.height) * monitor->scale;
  return PhysicalSize{std::min(round_to<std::uint32_t>(width), round_to<std::uint32_t>(monitor->work_area.width)),
                      std::min(round_to<std::uint32_t>(height), round_to<std::uint32_t>(monitor->work_area.height))};
}

void SubtitlesBar::place_default() {
  auto w = window();
  if (!w) return;
  auto monitor = window_monitor(*w);
  if (!monitor) return;
  auto desired = desired_size();
  if (!desired) return;
  const platform::Rect& work = monitor->work_area;
  const std::int64_t x = static_cast<std::int64_t>(work.x) +
                         (static_cast<std::int64_t>(work.width) - static_cast<std::int64_t>(desired->width)) / 2;
  const std::int64_t bottom = static_cast<std::int64_t>(work.y) + static_cast<std::int64_t>(work.height) -
                              round_to<std::int32_t>(kBottomMargin * monitor->scale);
  apply_place({static_cast<std::int32_t>(std::clamp<std::int64_t>(x, INT32_MIN, INT32_MAX)),
               static_cast<std::int32_t>(std::clamp<std::int64_t>(bottom, INT32_MIN, INT32_MAX)), desired->width,
               desired->height});
}

void SubtitlesBar::apply_place(const SubtitlesPlace& place) {
  state_->app_place.set(std::pair{place, clock_->monotonic()});
  auto w = window();
  if (!w) return;
  w->set_frame_physical({static_cast<double>(place.x), static_cast<double>(place.bottom) - place.height,
                         static_cast<double>(place.width), static_cast<double>(place.height)});
}

std::optional<SubtitlesPlace> SubtitlesBar::current_place() {
  const auto applied = state_->app_place.get();
  if (applied && young(applied->second, kOwnChangeWindow)) return applied->first;
  if (auto w = window()) {
    const shell::PhysicalFrame frame = w->outer_frame_physical();
    const auto width = round_to<std::uint32_t>(frame.width);
    if (width != 0) {
      return SubtitlesPlace{round_to<std::int32_t>(frame.x), round_to<std::int32_t>(frame.y + frame.height), width,
                            round_to<std::uint32_t>(frame.height)};
    }
  }
  if (applied) return applied->first;
  return std::nullopt;
}

void SubtitlesBar::show() {
  auto w = window();
  if (!w) return;
  std::unique_lock placing(placing_);
  if (!state_->placed.exchange(true)) {
    place_default();
  } else {
    state_->remembered.with([this](std::optional<SubtitlesPlace>& remembered) {
      const auto place = std::exchange(remembered, std::nullopt);
      if (!place) return;
      const std::int64_t cx = place->x + static_cast<std::int64_t>(place->width) / 2;
      const std::int64_t cy = place->bottom - static_cast<std::int64_t>(place->height) / 2;
      const auto monitors = desktop_ ? desktop_->monitors() : std::vector<platform::Monitor>{};
      const bool on_a_monitor = std::any_of(monitors.begin(), monitors.end(), [&](const platform::Monitor& m) {
        return contains(m.bounds, static_cast<double>(cx), static_cast<double>(cy));
      });
      if (on_a_monitor) {
        apply_place(*place);
      } else {
        place_default();
      }
    });
  }
  placing.unlock();
  state_->set_visible(true);
  w->show();
}

void SubtitlesBar::hide() {
  auto w = window();
  if (!w) return;
  state_->set_visible(false);
  {
    std::lock_guard placing(placing_);
    if (state_->placed) state_->remembered.set(current_place());
  }
  // `interactive` stays as the page set it: its look panel stays open across a hide, and at the next
  // show the open panel must take the clicks again (the page says so only when the panel changes).
  w->hide();
}

void SubtitlesBar::replace_at_desired_size() {
  std::lock_guard placing(placing_);
  if (!state_->placed || !window()) return;
  auto current = current_place();
  auto desired = desired_size();
  if (!current || !desired) return;
  if (PhysicalSize{current->width, current->height} == *desired) return;
  apply_place(resized_around_centre(*current, *desired));
}

void SubtitlesBar::size(double width, double height) {
  const LogicalSize wanted{std::round(std::clamp(width, kMinWidth, kMaxWidth)),
                           std::round(std::clamp(height, kMinHeight, kMaxHeight))};
  const bool changed = state_->size.with([&](std::optional<LogicalSize>& size) {
    if (size == wanted) return false;
    size = wanted;
    return true;
  });
  if (changed) replace_at_desired_size();
}

void SubtitlesBar::fit(double width, double height) {
  const LogicalSize wanted{std::clamp(width, kMinWidth, kMaxWidth), std::clamp(height, kMinHeight, kMaxHeight)};
  const LogicalSize old = state_->fit.with([&](std::optional<LogicalSize>& fit) {
    const LogicalSize before = fit.value_or(LogicalSize{kDefaultMinWidth, kDefaultMinHeight});
    fit = wanted;
    return before;
  });
  auto w = window();
  if (!w) return;
  const bool grows = wanted.width > old.width || wanted.height > old.height;
  const shell::Size minimum{round_to<int>(std::ceil(wanted.width)), round_to<int>(std::ceil(wanted.height))};
  if (!grows) w->set_min_size(minimum);
  const auto resized_at = state_->user_resized_at.get();
  if (!resized_at || !young(*resized_at, kUserResizeWindow)) replace_at_desired_size();
  if (grows) w->set_min_size(minimum);
}

void SubtitlesBar::interactive(bool on) { state_->interactive = on; }

void SubtitlesBar::on_resized(std::uint32_t width, std::uint32_t height) {
  auto w = window();
  if (!w || width == 0 || !state_->placed) return;
  const auto applied = state_->app_place.get();
  if (applied && young(applied->second, kOwnChangeWindow) && applied->first.width == width &&
      applied->first.height == height)
    return;
  const double scale = w->state().scale;
  if (!std::isfinite(scale) || scale <= 0) return;
  const LogicalSize logical{std::round(width / scale), std::round(height / scale)};
  state_->size.set(logical);
  state_->user_resized_at.set(clock_->monotonic());
  state_->app_place.set(std::nullopt);
  json::Writer payload;
  payload.begin_object();
  payload.field("width", logical.width);
  payload.field("height", logical.height);
  payload.end_object();
  (void)app_.events().emit_to(kLabel, "subtitles:resized", shell::WireJson::from_text(payload.take()));
}

void SubtitlesBar::update_click_through() {
  // The hidden bar costs one flag read per pass.
  if (!state_->visible) return;
  auto w = window();
  if (!w) return;
  bool wanted = false;
  if (!state_->interactive) {
    auto cursor = desktop_ ? desktop_->cursor_position() : std::nullopt;
    if (!cursor) return;
    const shell::PhysicalFrame frame = w->outer_frame_physical();
    const double s = w->state().scale;
    const double rx = cursor->x - frame.x;
    const double ry = cursor->y - frame.y;
    const bool outside = rx < 0 || ry < 0 || rx >= frame.width || ry >= frame.height;
    wanted = outside || (rx >= kEdgeBand * s && ry >= kHeaderStrip * s && rx < frame.width - kEdgeBand * s &&
                         ry < frame.height - kEdgeBand * s);
  }
  state_->click_through.with([&](std::optional<bool>& applied) {
    if (applied == wanted) return;
    // Recorded once the window took it; a failure leaves the record, so the next pass tries again.
    w->set_ignore_cursor_events(wanted, [state = std::weak_ptr<SubtitlesState>(state_), wanted](Result<void> done) {
      if (auto alive = state.lock(); alive && done) alive->click_through.set(wanted);
    });
  });
}

void SubtitlesState::set_visible(bool on) {
  {
    std::lock_guard lock(shown_mutex_);
    visible = on;
  }
  if (on) shown_.notify_all();
}

bool SubtitlesState::wait_until_visible(std::chrono::milliseconds limit) {
  std::unique_lock lock(shown_mutex_);
  return shown_.wait_for(lock, limit, [this] { return visible.load(); });
}

void click_through_thread(std::weak_ptr<SubtitlesBar> bar) {
  // Each wake-up costs the machine a context switch; the hidden bar, which needs no pass, is left
  // asleep (one look a second at whether the bar still lives).
  constexpr std::chrono::seconds kHiddenLook{1};
  for (;;) {
    std::shared_ptr<SubtitlesState> state;
    if (auto alive = bar.lock()) state = alive->state();
    if (!state) return;
    if (!state->wait_until_visible(kHiddenLook)) continue;
    std::this_thread::sleep_for(kClickThroughPeriod);
    auto alive = bar.lock();
    if (!alive) return;
    alive->update_click_through();
  }
}

Result<void> create_window(shell::App& app, std::shared_ptr<platform::Desktop> desktop,
                           std::shared_ptr<clock::Clock> clock, const env::Env& env) {
  auto created = app.create_window(window_options());
  if (!created) return tl::unexpected(created.error());
  auto bar = attach(app, *created, std::move(desktop), std::move(clock), env);
  std::thread(click_through_thread, std::weak_ptr<SubtitlesBar>(bar)).detach();
  return {};
}

std::shared_ptr<SubtitlesBar> attach(shell::App& app, const std::shared_ptr<shell::Window>& window,
                                     std::shared_ptr<platform::Desktop> desktop, std::shared_ptr<clock::Clock> clock,
                                     const env::Env& env) {
  if (env(kCaptureSwitch) != "1") {
    if (auto excluded = window->exclude_from_capture(); !excluded)
      window_log()->warn("subtitles: could not keep the bar out of screen sharing ({})", excluded.error());
  }
  app.states().manage(std::make_shared<SubtitlesState>());
  auto bar = std::make_shared<SubtitlesBar>(app, std::move(desktop), std::move(clock), app.states().get<SubtitlesState>());
  app.states().manage(bar);
  bar = app.states().get<SubtitlesBar>();
  window->set_event_handler([weak = std::weak_ptr<SubtitlesBar>(bar), window = std::weak_ptr<shell::Window>(window)](
                                const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::resized) return;
    auto alive = weak.lock();
    auto shown = window.lock();
    if (!alive || !shown) return;
    const double scale = shown->state().scale;
    alive->on_resized(round_to<std::uint32_t>(event.size.width * scale),
                      round_to<std::uint32_t>(event.size.height * scale));
  });
  return bar;
}

// Without the bar (a shell that made the window alone) the window is only shown or hidden.
void show(shell::App& app) {
  if (auto bar = app.states().get<SubtitlesBar>()) return bar->show();
  if (auto window = app.window(kLabel)) window->show();
}

void hide(shell::App& app) {
  if (auto bar = app.states().get<SubtitlesBar>()) return bar->hide();
  if (auto window = app.window(kLabel)) window->hide();
}

namespace {

using shell::Args;
using shell::CommandContext;
using shell::WireJson;

template <typename F>
void install(shell::CommandTable& table, std::string_view name, F body) {
  table.set_body(std::string(name), [body](CommandContext& context, const Args& args) -> Result<WireJson> {
    if (auto bar = context.app.states().get<SubtitlesBar>()) body(*bar, args);
    return WireJson();
  });
}

}  // namespace

void install_subtitles_commands(shell::CommandTable& table) {
  install(table, "subtitles_fit", [](SubtitlesBar& bar, const Args& args) { bar.fit(args.number(0), args.number(1)); });
  install(table, "subtitles_size", [](SubtitlesBar& bar, const Args& args) { bar.size(args.number(0), args.number(1)); });
  install(table, "subtitles_interactive", [](SubtitlesBar& bar, const Args& args) { bar.interactive(args.boolean(0)); });
  // The stand-alone bar ends with its window.
  table.set_body("subtitles_hide", [](CommandContext& context, const Args&) -> Result<WireJson> {
    hide(context.app);
    if (bar::BAR_MODE) context.app.quit();
    return WireJson();
  });
}

}  // namespace tolvenmarch::subtitles
