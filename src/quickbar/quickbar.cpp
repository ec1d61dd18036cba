/*
 * Decides whether a selection gets the bar, works out its rectangle and hands the user's pick on
 * to the popup flow. Showing checks the foreground program against the settings, then posts a loop
 * job that records rectangle, target and anchor in the shared state and moves the window. Picking
 * an action takes target and anchor back out, so one showing starts at most one flow. The page's
 * size report goes into the same state and serves later placements. The installed commands share
 * one bar object, which the blocking pool also uses to list programs.
 */
#include "quickbar/quickbar.h"

#include <algorithm>
#include <cmath>

#include "popup/flow.h"
#include "popup/geometry.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/window.h"
#include "util/json_writer.h"
#include "util/log.h"
#include "util/unicode.h"

namespace tolvenmarch::quickbar {
namespace {

auto bar_log() { return log::get("tolvenmarch_lib::quickbar"); }

// Changes the bytes A to Z only, so multi-byte UTF-8 characters pass through whole. As a cache
// key, "Word.EXE" and "word.exe" become the same entry.
std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

// `quickActions` as the program reads it; none when the value is missing or of the wrong shape.
struct QuickActions {
  bool enabled = false;
  std::string app_scope;
  std::vector<std::string> apps;
  std::vector<std::string> hidden_apps;
};

// One bad entry rejects the whole list instead of being skipped: [{"exe":"a.exe"},{"exe":5}] gives
// nothing, and the caller then discards all of `quickActions`. An empty array is valid and gives
// an empty list.
std::optional<std::vector<std::string>> read_app_list(const settings::Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> exes;
  for (const auto& entry : value) {
    if (!entry.is_object()) return std::nullopt;
    auto exe = entry.find("exe");
    if (exe == entry.end() || !exe->is_string()) return std::nullopt;
    exes.push_back(exe->get<std::string>());
  }
  return exes;
}

// A missing member keeps its default, while a member of the wrong type voids the whole value. So
// `{}` reads as present but disabled, and "enabled": 1 as unreadable; quick_actions_allow refuses
// in both cases.
std::optional<QuickActions> read_quick_actions(const settings::Json& settings) {
  if (!settings.is_object()) return std::nullopt;
  auto found = settings.find("quickActions");
  if (found == settings.end() || !found->is_object()) return std::nullopt;
  const settings::Json& value = *found;
  QuickActions read;
  if (auto enabled = value.find("enabled"); enabled != value.end()) {
    if (!enabled->is_boolean()) return std::nullopt;
    read.enabled = enabled->get<bool>();
  }
  if (auto scope = value.find("appScope"); scope != value.end()) {
    if (!scope->is_string()) return std::nullopt;
    read.app_scope = scope->get<std::string>();
  }
  for (auto [key, list] : {std::pair{"apps", &read.apps}, std::pair{"hiddenApps", &read.hidden_apps}}) {
    auto entry = value.find(key);
    if (entry == value.end()) continue;
    auto exes = read_app_list(*entry);
    if (!exes) return std::nullopt;
    *list = std::move(*exes);
  }
  return read;
}

bool lists(const std::vector<std::string>& exes, std::string_view exe) {
  return std::any_of(exes.begin(), exes.end(),
                     [exe](const std::string& listed) { return unicode::equals_ignoring_ascii_case(listed, exe); });
}

// The right and bottom edges are excluded, so that side by side monitors never both claim a point:
// with bounds 0 to 1920 and 1920 to 3840, x = 1920 belongs to the second. A point on no monitor
// makes show_near_selection give up, while fit falls back to scale 1.
std::optional<platform::Monitor> monitor_at(platform::Desktop& desktop, double x, double y) {
  for (const auto& monitor : desktop.monitors()) {
    const auto& b = monitor.bounds;
    if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) return monitor;
  }
  return std::nullopt;
}

// A size the page reported, kept inside what a window can be (NaN and negatives give 1).
double saturated_size(double logical) {
  // This test has to come first: std::clamp only compares, each comparison with NaN is false, and
  // NaN would come out unchanged. Infinity needs no such case, as it is cut to the upper limit.
  if (std::isnan(logical)) return 1;
  return std::clamp(logical, 1.0, static_cast<double>(shell::kMaxWindowCoordinate));
}

shell::WireJson shown_payload(const std::string& exe, const std::string& name, std::optional<bool> japanese) {
  json::Writer w;
  w.begin_object();
  w.field("exe", exe);
  w.field("name", name);
  w.field("japanese", japanese);
  w.end_object();
  return shell::WireJson::from_text(w.take());
}

shell::PhysicalFrame frame_of(const platform::Rect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

}  // namespace

QuickbarState::Bar QuickbarState::bar() const {
  // The copy is made under the lock, so its fields belong together, but it may be out of date by
  // the time the caller reads it.
  std::lock_guard lock(bar_mutex_);
  return bar_;
}

std::optional<std::string> QuickbarState::cached_name(const std::string& key) const {
  std::lock_guard lock(names_mutex_);
  auto found = names_.find(key);
  if (found == names_.end()) return std::nullopt;
  // Returned as a copy: a reference into the map could be overwritten by store_name on another
  // thread once the lock is released.
  return found->second;
}

void QuickbarState::store_name(const std::string& key, std::string name) {
  std::lock_guard lock(names_mutex_);
  names_[key] = std::move(name);
}

// Refusals come before permissions, so a hidden program stays refused even if it is also listed in
// `apps` or the scope is "all". A scope other than "all", the empty default included, means the
// listed programs only.
bool quick_actions_allow(const settings::SettingsStore& store, std::string_view exe) {
  auto actions = read_quick_actions(store.get());
  if (!actions || !actions->enabled) return false;
  if (store.get_bool("hotkeysPaused") == true) return false;
  if (store.is_blocked(exe)) return false;
  if (lists(actions->hidden_apps, exe)) return false;
  return actions->app_scope == "all" || lists(actions->apps, exe);
}

platform::Rect place_bar(const platform::Monitor& monitor, double x, double y, double y_start, double width,
                         double height) {
  // `width` and `height` are physical already; only the constants are logical and need the scale.
  // With scale 1, a work area from 0 to 1040 and height 40, y = 100 fits above (100 - 16 - 40 =
  // 44, at least 4), but y = 50 does not (-6).
  const double s = monitor.scale;
  const platform::Rect& area = monitor.work_area;
  const bool fits_above = y - kSelectionGap * s - height >= area.y + kEdgeMargin * s;
  const bool fits_below = area.y + area.height - kEdgeMargin * s >= y + kSelectionGap * s + height;
  // In the same work area, a drag from 80 to 100 moves 20, more than 16, and 1036 >= 100 + 16 +
  // 40, so the bar goes below. Ending at y = 1000 it would need 1056, so it stays above. At scale
  // 1.5 the threshold is 24 physical pixels.
  const bool dragged_down = y - y_start > kDragDownThreshold * s;
  // When neither side fits, this chooses below and leaves the rest to the fitting into the work
  // area.
  const bool above = fits_above && !(dragged_down && fits_below);
  popup::PopupPlacement placement{above ? popup::PlacementSide::Above : popup::PlacementSide::Below,
                                  above ? y - kSelectionGap * s : y + kSelectionGap * s};
  return popup::place_in_work_area(area, s, x + kHorizontalShift * s, placement, width, height);
}

HotkeyAction action_of_word(std::string_view word) {
  if (word == "review") return HotkeyAction::review;
  if (word == "reading") return HotkeyAction::reading;
  return HotkeyAction::auto_;
}

void open_popup(shell::App& app, HotkeyAction action, std::optional<desktop::ForegroundApp> target,
                std::optional<platform::Span> anchor) {
  popup::open_from_quickbar(app, action, std::move(target), anchor);
}

// Copies the platform's shared pointers, so `platform` itself is not kept, but `app` is held by
// reference and must outlive the bar. The desktop and system pointers may be null; the methods
// test them before use.
Quickbar::Quickbar(shell::App& app, const platform::Platform& platform, std::shared_ptr<QuickbarState> state,
                   OpenPopup open)
    : app_(app), desktop_(platform.desktop), system_(platform.system), state_(std::move(state)), open_(std::move(open)) {}

// The rectangle outlives a hide, so the visible flag must be tested too. All four edges count as
// inside: a bar at x = 100 with width 300 contains x = 400.
bool Quickbar::contains_point(std::int32_t x, std::int32_t y) {
  auto bar = state_->bar();
  if (!bar.visible || !bar.rect) return false;
  const auto& r = *bar.rect;
  return r.x <= x && x <= r.x + r.width && r.y <= y && y <= r.y + r.height;
}

void Quickbar::hide() {
  // Queued even on the loop thread, so it lands after every show asked before it.
  app_.loop().post([state = state_, window = app_.window("quickbar")] {
    // Taking the old flag while clearing it makes a repeated hide leave the window alone.
    // Rectangle, target and anchor stay in the state.
    const bool was_visible = state->with_bar([](QuickbarState::Bar& bar) { return std::exchange(bar.visible, false); });
    if (was_visible && window) window->hide();
  });
}

// Answers for the program in front at the moment of the call, and refuses when the desktop, the
// settings or the program's name is missing.
bool Quickbar::allowed_in_foreground() {
  auto store = app_.states().get<settings::SettingsStore>();
  if (!desktop_ || !store) return false;
  auto front = desktop::foreground_app(*desktop_);
  return front.exe && !front.exe->empty() && quick_actions_allow(*store, *front.exe);
}

// Everything is looked up and computed on the calling thread; the posted job only applies the
// result. Each early return leaves the bar as it was.
void Quickbar::show_near_selection(double x, double y, double y_start, platform::Span anchor,
                                   std::optional<bool> japanese) {
  auto store = app_.states().get<settings::SettingsStore>();
  if (!desktop_ || !store) return;
  auto front = desktop::foreground_app(*desktop_);
  const std::string exe = front.exe.value_or("");
  // Without a system part the own name is empty, which matches nothing here because an empty `exe`
  // is turned away first.
  const std::string own = system_ ? desktop::own_exe_name(*system_) : std::string();
  if (exe.empty() || unicode::equals_ignoring_ascii_case(exe, own)) return;
  if (!quick_actions_allow(*store, exe)) return;
  auto window = app_.window("quickbar");
  if (!window) return;
  auto monitor = monitor_at(*desktop_, x, y);
  if (!monitor) return;
  // Until the page has reported a size the defaults apply: 300 x 40 logical becomes 450 x 60
  // physical at scale 1.5.
  const Measured size = state_->bar().measured.value_or(Measured{kDefaultWidth, kDefaultHeight});
  const platform::Rect rect = place_bar(*monitor, x, y, y_start, size.width * monitor->scale, size.height * monitor->scale);
  const std::string name = app_display_name(front.window, exe);
  // The job holds copies and the shared state, not `this`, so it does not need the Quickbar to be
  // alive when it runs, only the application.
  app_.loop().post([this_app = &app_, state = state_, window, rect, front, anchor, payload = shown_payload(exe, name, japanese)] {
    state->with_bar([&](QuickbarState::Bar& bar) {
      bar.visible = true;
      bar.rect = rect;
      bar.target = front;
      bar.anchor = anchor;
    });
    // The frame is set before showing, otherwise the window could appear briefly at its previous
    // place.
    window->set_frame_physical(frame_of(rect));
    window->show();
    (void)this_app->events().emit("quickbar:shown", payload);
    bar_log()->info("quickbar shown in {}", front.exe.value_or(""));
  });
}

void Quickbar::fit(double width, double height) {
  const Measured measured{saturated_size(width), saturated_size(height)};
  auto window = app_.window("quickbar");
  // A shown bar keeps its top-left corner; the scale is the monitor's it was placed on.
  auto resized = state_->with_bar([&](QuickbarState::Bar& bar) -> std::optional<platform::Rect> {
    // Stored before the checks, so a report that arrives before the first show still sizes that
    // show.
    bar.measured = measured;
    if (!window || !bar.rect || !desktop_) return std::nullopt;
    return bar.rect;
  });
  if (!resized) return;
  auto monitor = monitor_at(*desktop_, resized->x, resized->y);
  const double scale = monitor ? monitor->scale : 1.0;
  resized->width = measured.width * scale;
  resized->height = measured.height * scale;
  // The lock was released for the monitor lookup, so the rectangle is tested again, and only its
  // size is written.
  state_->with_bar([&](QuickbarState::Bar& bar) {
    if (bar.rect) bar.rect->width = resized->width, bar.rect->height = resized->height;
  });
  window->set_frame_physical(frame_of(*resized));
}

void Quickbar::action(std::string_view word) {
  // Both values are taken under one lock, so a second click finds no target and stops after
  // hiding.
  auto taken = state_->with_bar([](QuickbarState::Bar& bar) {
    return std::pair{std::exchange(bar.target, std::nullopt), std::exchange(bar.anchor, std::nullopt)};
  });
  hide();
  if (!taken.first) return;
  const HotkeyAction action = action_of_word(word);
  // Reading alone skips the warm-up; for the other actions it starts before the popup is opened.
  if (action != HotkeyAction::reading) popup::start_warm_up(app_);
  open_(app_, action, std::move(taken.first), taken.second);
}

// No lock is held during the desktop query, so two threads may both look up a new program; the
// later store wins. Without a desktop the file name serves as the name and is cached as well.
std::string Quickbar::app_display_name(platform::WindowId window, const std::string& exe) {
  const std::string key = ascii_lower(exe);
  if (auto cached = state_->cached_name(key)) return *cached;
  std::string name = desktop_ ? desktop::exe_display_name(*desktop_, window, exe) : exe;
  state_->store_name(key, name);
  return name;
}

std::vector<RunningApp> Quickbar::list_running_apps(std::string_view own_exe) {
  std::vector<RunningApp> rows;
  if (!desktop_) return rows;
  for (const auto& found : desktop::app_windows(*desktop_)) {
    if (found.exe.empty() || unicode::equals_ignoring_ascii_case(found.exe, own_exe)) continue;
    rows.push_back({found.exe, app_display_name(found.window, found.exe)});
  }
  sort_running_apps(rows);
  return rows;
}

void write_json(json::Writer& w, const RunningApp& app) {
  w.begin_object();
  w.field("exe", app.exe);
  w.field("name", app.name);
  w.end_object();
}

void sort_running_apps(std::vector<RunningApp>& rows) {
  std::vector<std::pair<std::string, RunningApp>> keyed;
  keyed.reserve(rows.size());
  // std::move is only a cast here: the row is emptied when the pair is built, after to_lower has
  // read its name. Keeping the key beside the row also lowers each name once rather than at every
  // comparison.
  for (auto& row : rows) keyed.emplace_back(unicode::to_lower(row.name), std::move(row));
  // std::string compares its bytes as unsigned chars, so this is the UTF-8 byte order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  rows.clear();
  for (auto& [key, row] : keyed) rows.push_back(std::move(row));
}

void install_quickbar_commands(shell::CommandTable& table, shell::App& app, const platform::Platform& platform,
                               OpenPopup open, bool list_windows) {
  // The state is shared between the application and the bar, and each command body holds the bar,
  // which keeps it alive as long as the bodies exist.
  auto state = std::make_shared<QuickbarState>();
  app.states().manage(state);
  auto bar = std::make_shared<Quickbar>(app, platform, state, std::move(open));
  table.set_body("quickbar_action", [bar](shell::CommandContext&, const shell::Args& args) -> Result<shell::WireJson> {
    bar->action(args.text(0));
    return shell::WireJson();
  });
  table.set_body("quickbar_fit", [bar](shell::CommandContext&, const shell::Args& args) -> Result<shell::WireJson> {
    bar->fit(args.number(0), args.number(1));
    return shell::WireJson();
  });
  table.set_body("quickbar_hide", [bar](shell::CommandContext&, const shell::Args&) -> Result<shell::WireJson> {
    bar->hide();
    return shell::WireJson();
  });
  table.set_deferred_body("running_apps", [bar, system = platform.system, list_windows](
                                              shell::CommandContext& context, const shell::Args&, shell::Deferred reply) {
    if (!list_windows) {
      reply.resolve(shell::WireJson(std::vector<RunningApp>{}));
      return;
    }
    std::string own = system ? desktop::own_exe_name(*system) : std::string();
    context.app.spawn_blocking([bar, own = std::move(own), reply] {
      std::vector<RunningApp> rows;
      // An exception is turned into an empty list so that the reply below is still resolved and
      // the page gets its answer.
      try {
        rows = bar->list_running_apps(own);
      } catch (const std::exception& e) {
        bar_log()->warn("could not list the running applications: {}", e.what());
        rows.clear();
      }
      reply.resolve(shell::WireJson(rows));
    });
  });
}

}  // namespace tolvenmarch::quickbar
