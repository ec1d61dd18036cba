#include "subtitles/subtitles.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <thread>

#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/json.h"
#include "util/json_writer.h"
#include "util/log.h"
#include "util/saturate.h"

namespace tolvenmarch::subtitles {
namespace {

// Screen-capture exclusion is a window-system matter: its warning goes under the window module.
auto window_log() { return log::get("tolvenmarch_lib::platform::win::window"); }

// The default place on the window's monitor at the size the fields ask for; none without a monitor.
std::optional<SubtitlesPlace> default_place_for(const SubtitlesFields& fields,
                                                const std::optional<shell::PhysicalFrame>& frame,
                                                const std::vector<platform::Monitor>& monitors) {
  if (!frame) return std::nullopt;
  const auto monitor = monitor_of(*frame, monitors);
  if (!monitor) return std::nullopt;
  return default_place(*monitor, desired_size(fields.size, fields.fit, *monitor));
}

// The most sizes kept as told and not yet reported; older ones are forgotten.
constexpr std::size_t kToldSizesKept = 8;

// The window's size as it last reported it, in physical pixels (as on_resized is given it).
PhysicalSize reported_size(const shell::Window& window) {
  const shell::WindowState state = window.state();
  return {saturate::round_to<std::uint32_t>(state.size.width * state.scale),
          saturate::round_to<std::uint32_t>(state.size.height * state.scale)};
}

// Notes a size the window is about to be told, unless it has it already (no report would come).
void note_told(std::vector<PhysicalSize>& told, PhysicalSize size, PhysicalSize now) {
  if (size == now) return;
  told.push_back(size);
  if (told.size() > kToldSizesKept) told.erase(told.begin());
}

// Whether `reported` is a size the window was told; that one and the ones told before it are done.
bool take_told(std::vector<PhysicalSize>& told, PhysicalSize reported) {
  const auto found = std::find(told.begin(), told.end(), reported);
  if (found == told.end()) return false;
  told.erase(told.begin(), found + 1);
  return true;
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

SubtitlesFields SubtitlesState::fields() const {
  std::lock_guard lock(mutex_);
  return fields_;
}

bool SubtitlesState::wait_until_visible(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return shown_.wait_for(lock, limit, [this] { return fields_.visible; });
}

SubtitlesBar::SubtitlesBar(shell::App& app, std::shared_ptr<platform::Desktop> desktop,
                           std::shared_ptr<clock::Clock> clock, std::shared_ptr<SubtitlesState> state)
    : app_(app), desktop_(std::move(desktop)), clock_(std::move(clock)), state_(std::move(state)) {}

std::shared_ptr<shell::Window> SubtitlesBar::window() const { return app_.window(kLabel); }

bool SubtitlesBar::young(clock::Instant at, clock::Duration window) const { return clock_->monotonic() - at <= window; }

SubtitlesBar::Look SubtitlesBar::look(bool with_monitors) const {
  Look seen;
  seen.frame_read_at = clock_->monotonic();
  if (auto w = window()) seen.frame = w->outer_frame_physical();
  if (with_monitors && desktop_) seen.monitors = desktop_->monitors();
  return seen;
}

std::optional<SubtitlesPlace> SubtitlesBar::current_place(const SubtitlesFields& fields, const Look& seen) const {
  const auto& applied = fields.app_place;
  // The window may not have moved yet to a young place, nor to one applied since its frame was read.
  if (applied && (young(applied->second, kOwnChangeWindow) || applied->second >= seen.frame_read_at))
    return applied->first;
  if (seen.frame)
    if (auto framed = place_of(*seen.frame)) return framed;
  if (applied) return applied->first;
  return std::nullopt;
}

std::optional<SubtitlesPlace> SubtitlesBar::current_place() {
  const Look seen = look(false);
  return state_->with([&](const SubtitlesFields& fields) { return current_place(fields, seen); });
}

void SubtitlesBar::place(SubtitlesFields& fields, const SubtitlesPlace& place) const {
  fields.app_place = std::pair{place, clock_->monotonic()};
  fields.unapplied.place = place;
}

void SubtitlesBar::tell_window(Visibility visibility) {
  app_.loop().post([state = std::weak_ptr<SubtitlesState>(state_), window = std::weak_ptr<shell::Window>(window()),
                    visibility] {
    auto alive = state.lock();
    auto w = window.lock();
    if (!alive || !w) return;
    const PhysicalSize now = reported_size(*w);
    const auto [work, visible] = alive->with([now](SubtitlesFields& fields) {
      if (const auto& place = fields.unapplied.place) note_told(fields.told_sizes, {place->width, place->height}, now);
      return std::pair{std::exchange(fields.unapplied, {}), fields.visible};
    });
    if (work.min_before) w->set_min_size(*work.min_before);
    if (work.place) w->set_frame_physical(frame_of(*work.place));
    if (work.min_after) w->set_min_size(*work.min_after);
    if (visibility == Visibility::kept) return;
    if (visible) {
      w->show();
    } else {
      w->hide();
    }
  });
}

void SubtitlesBar::show() {
  if (!window()) return;
  const Look seen = look(true);
  state_->with([&](SubtitlesFields& fields) {
    std::optional<SubtitlesPlace> next;
    if (!std::exchange(fields.placed, true)) {
      next = default_place_for(fields, seen.frame, seen.monitors);
    } else if (auto remembered = std::exchange(fields.remembered, std::nullopt)) {
      next = centre_on_a_monitor(*remembered, seen.monitors) ? remembered
                                                             : default_place_for(fields, seen.frame, seen.monitors);
    }
    if (next) place(fields, *next);
    fields.visible = true;
  });
  tell_window(Visibility::follow_state);
}

void SubtitlesBar::hide() {
  if (!window()) return;
  const Look seen = look(false);
  state_->with([&](SubtitlesFields& fields) {
    fields.visible = false;
    if (fields.placed) fields.remembered = current_place(fields, seen);
    // `interactive` stays as the page set it: its look panel stays open across a hide, and at the
    // next show the open panel must take the clicks again (the page says so only when it changes).
  });
  tell_window(Visibility::follow_state);
}

void SubtitlesBar::resize(std::optional<NewMinimum> minimum, bool replace) {
  // Before the first show there is no place to change: the show places the bar at the stored size.
  const bool placed = state_->with([](const SubtitlesFields& fields) { return fields.placed; });
  const Look seen = look(replace && placed);
  state_->with([&](SubtitlesFields& fields) {
    if (minimum) {
      fields.unapplied.min_before = minimum->raised ? std::nullopt : std::optional(minimum->size);
      fields.unapplied.min_after = minimum->raised ? std::optional(minimum->size) : std::nullopt;
    }
    if (!replace || !fields.placed || !seen.frame) return;
    const auto current = current_place(fields, seen);
    const auto monitor = monitor_of(*seen.frame, seen.monitors);
    if (!current || !monitor) return;
    const PhysicalSize desired = desired_size(fields.size, fields.fit, *monitor);
    if (PhysicalSize{current->width, current->height} == desired) return;
    place(fields, resized_around_centre(*current, desired));
  });
  tell_window(Visibility::kept);
}

void SubtitlesBar::size(double width, double height) {
  const LogicalSize wanted = requested_size(width, height);
  const bool changed = state_->with([&](SubtitlesFields& fields) {
    if (fields.size == wanted) return false;
    fields.size = wanted;
    return true;
  });
  if (changed && window()) resize(std::nullopt, true);
}

void SubtitlesBar::fit(double width, double height) {
  const LogicalSize wanted = requested_fit(width, height);
  const auto [before, resized_lately] = state_->with([&](SubtitlesFields& fields) {
    const LogicalSize old = fields.fit.value_or(LogicalSize{kDefaultMinWidth, kDefaultMinHeight});
    fields.fit = wanted;
    return std::pair{old, fields.user_resized_at && young(*fields.user_resized_at, kUserResizeWindow)};
  });
  if (!window()) return;
  // Lowering the minimum before a shrink and raising it after a growth keeps the window system
  // from resizing the bar on its own from its top-left corner.
  resize(NewMinimum{minimum_for(wanted), fit_grows(before, wanted)}, !resized_lately);
}

void SubtitlesBar::interactive(bool on) {
  state_->with([on](SubtitlesFields& fields) { fields.interactive = on; });
}

void SubtitlesBar::on_resized(std::uint32_t width, std::uint32_t height) {
  auto w = window();
  if (!w || width == 0) return;
  const double scale = w->state().scale;
  const auto logical = state_->with([&](SubtitlesFields& fields) -> std::optional<LogicalSize> {
    if (!fields.placed) return std::nullopt;
    // The window's report of a size the program told it, however late it comes, is not the user's.
    if (take_told(fields.told_sizes, PhysicalSize{width, height})) return std::nullopt;
    const auto& applied = fields.app_place;
    if (applied && young(applied->second, kOwnChangeWindow) && applied->first.width == width &&
        applied->first.height == height)
      return std::nullopt;
    if (!std::isfinite(scale) || scale <= 0) return std::nullopt;
    const LogicalSize resized{std::round(width / scale), std::round(height / scale)};
    fields.size = resized;
    fields.user_resized_at = clock_->monotonic();
    fields.app_place = std::nullopt;
    fields.told_sizes.clear();  // what the window was told before the user's resize is over
    return resized;
  });
  if (!logical) return;
  json::Writer payload;
  payload.begin_object();
  payload.field("width", logical->width);
  payload.field("height", logical->height);
  payload.end_object();
  (void)app_.events().emit_to(kLabel, "subtitles:resized", shell::WireJson::from_text(payload.take()));
}

void SubtitlesBar::update_click_through() {
  const auto [visible, interactive, applied] = state_->with([](const SubtitlesFields& fields) {
    return std::tuple{fields.visible, fields.interactive, fields.click_through};
  });
  // The hidden bar costs one look at the state per pass.
  if (!visible) return;
  auto w = window();
  if (!w) return;
  bool wanted = false;
  if (!interactive) {
    auto cursor = desktop_ ? desktop_->cursor_position() : std::nullopt;
    if (!cursor) return;
    wanted = click_through_wanted(w->outer_frame_physical(), w->state().scale, *cursor);
  }
  if (applied == wanted) return;
  // Recorded once the window took it; a failure leaves the record, so the next pass tries again.
  w->set_ignore_cursor_events(wanted, [state = std::weak_ptr<SubtitlesState>(state_), wanted](Result<void> done) {
    if (auto alive = state.lock(); alive && done)
      alive->with([wanted](SubtitlesFields& fields) { fields.click_through = wanted; });
  });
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
    alive->on_resized(saturate::round_to<std::uint32_t>(event.size.width * scale),
                      saturate::round_to<std::uint32_t>(event.size.height * scale));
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

void install_subtitles_commands(shell::CommandTable& table, Mode mode) {
  install(table, "subtitles_fit", [](SubtitlesBar& bar, const Args& args) { bar.fit(args.number(0), args.number(1)); });
  install(table, "subtitles_size", [](SubtitlesBar& bar, const Args& args) { bar.size(args.number(0), args.number(1)); });
  install(table, "subtitles_interactive", [](SubtitlesBar& bar, const Args& args) { bar.interactive(args.boolean(0)); });
  // The stand-alone bar ends with its window.
  table.set_body("subtitles_hide", [mode](CommandContext& context, const Args&) -> Result<WireJson> {
    hide(context.app);
    if (mode == Mode::stand_alone) context.app.quit();
    return WireJson();
  });
}

}  // namespace tolvenmarch::subtitles
