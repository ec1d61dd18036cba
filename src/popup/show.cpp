/*
 * Works out how large the popup is and where it goes, shows it there, and afterwards keeps its
 * geometry in step with the page and the user. A show copies the user's geometry from the shared
 * state, plans a frame in physical pixels without touching window or state, then stores the plan,
 * sets the frame, sends the request to the page and presents the window, in that order. A refit
 * reuses the stored plan with a new height. Moves and resizes come back through the window's event
 * handler into the same state, where the next show finds them. Window calls are made with the
 * mutex released.
 */
#include "popup/show.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "shell/app.h"
#include "shell/window.h"
#include "util/log_targets.h"
#include "util/unicode.h"

namespace tolvenmarch::popup {
namespace {

// True for the directions whose automatic height needs room for a second block of text: those into
// Japanese and both reviews. ja_vi and en_vi get one block.
bool has_second_block(PopupDirection d) {
  return d == PopupDirection::vi_ja || d == PopupDirection::en_ja || d == PopupDirection::review_ja ||
         d == PopupDirection::review_vi;
}

bool contains(const platform::Rect& r, double x, double y) {
  // Half-open on the right and bottom, so a point on the seam of two monitors belongs to one only:
  // x = 1920 is outside a monitor spanning 0 to 1920 and inside its right neighbour.
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// The result points into `monitors` and is valid only while that vector lives unchanged; null when
// the point lies on none of them.
const platform::Monitor* monitor_at(const std::vector<platform::Monitor>& monitors, double x, double y) {
  for (const auto& monitor : monitors)
    if (contains(monitor.bounds, x, y)) return &monitor;
  return nullptr;
}

std::string_view side_word(PlacementSide side) {
  switch (side) {
    case PlacementSide::Below: return "below";
    case PlacementSide::Above: return "above";
    case PlacementSide::Fixed: return "fixed";
  }
  return "below";
}

shell::PhysicalFrame frame_of(const platform::Rect& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

// Counts code points, not bytes, so an accented Vietnamese letter stored as one code point is 1.
// "OK です" gives 3 + 4 = 7.
double text_units(std::string_view text) {
  double units = 0;
  for (char32_t c : unicode::to_u32(text)) {
    bool wide = (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
    units += wide ? 2 : 1;
  }
  return units;
}

double automatic_width(double units, PopupDirection direction) {
  // Steps by length, with a floor of 500 for translations: 50 units give 380 for a review but 500
  // for a translation.
  double width = units <= 60 ? 380 : units <= 160 ? 440 : units <= 400 ? 520 : 600;
  return is_translation(direction) ? std::max(width, 500.0) : width;
}

// Estimates wrapped lines from the width, then adds fixed room around them. Example: 130 units at
// width 500 allow 62.4 per line, so 3 lines and 25 * 3 + 118 = 193; a second block adds 22 * 3 +
// 42 = 108, giving 301. Empty text counts as one line.
double automatic_height(double units, double width, PopupDirection direction) {
  // The floor of 10 keeps the divisor positive even for a width below the 32 subtracted here.
  double per_line = std::max((width - 32) / 7.5, 10.0);
  double lines = std::max(std::ceil(units / per_line), 1.0);
  double height = 25 * lines + 118;
  if (has_second_block(direction)) height += 22 * lines + 42;
  return std::min(height, kMaxHeight);
}

Result<std::optional<ShowPlan>> plan_show(const UserGeometry& user, const PopupRequest& request,
                                          const std::optional<platform::Span>& anchor, const Screen& screen) {
  // The reference point.
  double ref_x = 0;
  double ref_y = 0;
  // The user's own place wins over the selection, and the selection over the pointer. It is stored
  // in logical pixels, so the window's scale turns it into the physical ones used below.
  if (user.user_position) {
    ref_x = screen.window_scale * user.user_position->first;
    ref_y = screen.window_scale * user.user_position->second;
  } else if (anchor) {
    ref_x = anchor->x;
    ref_y = anchor->bottom;
  } else if (screen.cursor) {
    ref_x = screen.cursor->x;
    ref_y = screen.cursor->y;
  } else {
    return fail("the pointer position is not known");
  }
  const platform::Monitor* monitor = monitor_at(screen.monitors, ref_x, ref_y);
  // The reference can lie on no monitor, for instance a remembered place on a screen since
  // unplugged; the window's present place then picks the monitor.
  if (!monitor && screen.window_position)
    monitor = monitor_at(screen.monitors, screen.window_position->x, screen.window_position->y);
  if (!monitor) return std::optional<ShowPlan>();
  const double s = monitor->scale;
  const platform::Rect& area = monitor->work_area;

  const double units = text_units(request.text);
  const double w = user.customized ? user.width : automatic_width(units, request.direction);
  // A stored height is taken as it is; otherwise the height follows from the width chosen above,
  // whether that was the user's or automatic.
  const double h = user.user_height ? *user.user_height : automatic_height(units, w, request.direction);
  const double physical_height = h * s;
  const double physical_width = w * s;

  ShowPlan plan;
  if (user.user_position) {
    plan.placement = {PlacementSide::Fixed, ref_y};
    plan.left = ref_x;
  } else {
    // A bare pointer position counts as a selection of zero height, so one calculation serves
    // both.
    double top = anchor ? anchor->top : ref_y;
    double bottom = anchor ? anchor->bottom : ref_y;
    double gap = kAnchorGap * s;
    double margin = kWorkAreaMargin * s;
    double room_below = (area.y + area.height - margin) - (bottom + gap);
    double room_above = (top - gap) - (area.y + margin);
    // Above needs both conditions: more room there, and a popup too tall for the room below. When
    // neither side fits it, the roomier one is taken, and a tie goes below.
    if (room_above > room_below && physical_height > room_below)
      plan.placement = {PlacementSide::Above, top - gap};
    else
      plan.placement = {PlacementSide::Below, bottom + gap};
    // At scale 1.5 a selection starting at x = 600 asks for 600 - 36 = 564. The plan keeps this
    // wish beside the fitted frame, so that a refit can fit again from the original place.
    plan.left = ref_x - kLeftShift * s;
  }
  plan.frame = place_in_work_area(area, s, plan.left, plan.placement, physical_width, physical_height);
  plan.work_area = area;
  plan.scale = s;
  plan.physical_width = physical_width;
  return std::optional<ShowPlan>(plan);
}

Result<void> show_popup_at(shell::App& app, PopupState& state, platform::Desktop* desktop, const PopupRequest& request,
                           const std::optional<platform::Span>& anchor, ShowOrigin origin) {
  auto window = app.window("popup");
  if (!window) return {};
  UserGeometry user;
  {
    // Only a copy is taken under the lock, because the window and desktop queries that follow must
    // not run while it is held.
    std::lock_guard lock(state.mutex);
    user = {state.user_height, state.user_position, state.width, state.customized};
  }
  // Taken before anything changes: the visibility and focus tested further down are those from
  // before this show.
  const shell::WindowState now = window->state();
  Screen screen;
  screen.window_scale = now.scale;
  screen.window_position = platform::Point{static_cast<std::int32_t>(now.position.x * now.scale),
                                           static_cast<std::int32_t>(now.position.y * now.scale)};
  if (desktop) {
    screen.monitors = desktop->monitors();
    // The pointer is asked for only when it decides the place, so a desktop that cannot report it
    // still works with a selection or a remembered position.
    if (!user.user_position && !anchor) screen.cursor = desktop->cursor_position();
  }
  auto planned = plan_show(user, request, anchor, screen);
  if (!planned) return tl::unexpected(planned.error());
  if (!*planned) return {};
  const ShowPlan& plan = **planned;
  {
    std::lock_guard lock(state.mutex);
    // Tested under the same lock as the update below, so no other job can store its number in
    // between. With job 5 shown, job 4 is dropped; an equal number passes, and job 0 skips the
    // test.
    if (origin.job != 0 && origin.job < state.last_shown_job) {
      log_targets::popup()->info("a newer popup was shown; request {} is dropped", request.id);
      return {};
    }
    // A job that captured nothing because its copy found the popup in front with a captured text
    // (a quick second press meeting the first press's popup) does not take the place of that text and
    // its answer. Any other press is answered, also while a pinned or lingering popup shows.
    if (request.error && origin.copy_met_own_window && now.visible && state.shows_capture) {
      log_targets::popup()->info("the popup shows a captured text; request {} with error {} is dropped", request.id,
                                 *request.error);
      return {};
    }
    state.shows_capture = !request.error;
    ++state.shows;
    // The maximum matters for job 0: a plain assignment would reset the number and let an older
    // job through.
    state.last_shown_job = std::max(state.last_shown_job, origin.job);
    state.target_window = origin.target_window;
    state.last_action = origin.action;
    state.placement = plan.placement;
    state.work_area = plan.work_area;
    state.scale = plan.scale;
    state.left = plan.left;
    state.physical_width = plan.physical_width;
    // Set before the frame changes, so the move and resize events this show causes are not stored
    // as the user's. Clearing user_change keeps later events out too, until it is set again.
    state.grace_until = app.clock().monotonic() + kGrace;
    state.user_change = false;
  }
  window->set_frame_physical(frame_of(plan.frame));
  // The page gets the request before the window is presented. If sending fails, the error returns
  // here and present is not called.
  if (auto emitted = app.events().emit_to("popup", "popup:open", request); !emitted) return emitted;
  if (!(now.visible && now.focused)) window->present(std::move(origin.activation_token));
  log_targets::popup()->info("popup shown at ({}, {}) size {}x{} anchor {} {}", std::lround(plan.frame.x), std::lround(plan.frame.y),
                 std::lround(plan.frame.width), std::lround(plan.frame.height), side_word(plan.placement.side),
                 plan.placement.reference);
  return {};
}

// Fits the window again from the last stored plan with a new height, leaving the plan itself
// unchanged; only the grace period is renewed.
Result<void> refit(shell::App& app, PopupState& state, double content_height) {
  auto window = app.window("popup");
  if (!window) return {};
  PopupPlacement placement;
  platform::Rect area;
  double s = 1;
  double left = 0;
  double physical_width = 0;
  {
    std::lock_guard lock(state.mutex);
    if (!state.placement || state.user_height) return {};
    placement = *state.placement;
    area = state.work_area;
    s = state.scale;
    left = state.left;
    physical_width = state.physical_width;
    log_targets::popup()->debug("popup fits its page: {} px", content_height);
    state.grace_until = app.clock().monotonic() + kGrace;
  }
  // NaN needs its own case because std::clamp would hand it back unchanged. Other values end
  // between 120 and 600.
  double height = std::isnan(content_height) ? kMinHeight : std::clamp(content_height, kMinHeight, kMaxHeight);
  // Called after the lock is released: the event handler takes the same non-recursive mutex, so an
  // event delivered from inside this call would deadlock.
  window->set_frame_physical(frame_of(place_in_work_area(area, s, left, placement, physical_width, height * s)));
  return {};
}

void on_popup_window_event(PopupState& state, clock::Instant now, const shell::WindowEvent& event, double scale) {
  if (event.kind != shell::WindowEventKind::moved && event.kind != shell::WindowEventKind::resized) return;
  if (!std::isfinite(scale) || scale <= 0) scale = 1;
  std::lock_guard lock(state.mutex);
  // user_change is not cleared here, so the whole run of events from one drag is stored, the last
  // one winning.
  if (!state.user_change || now < state.grace_until) return;
  if (event.kind == shell::WindowEventKind::resized) {
    if (event.size.width == 0) return;  // minimised
    // Width and height are stored in logical pixels. Once the height is set, automatic heights and
    // refits no longer apply.
    state.width = std::clamp(static_cast<double>(event.size.width), kMinWidth, kMaxUserWidth);
    state.customized = true;
    state.user_height = std::max(static_cast<double>(event.size.height), kMinHeight);
    if (state.placement) state.physical_width = event.size.width * scale;
  } else {
    state.user_position = std::pair<double, double>(event.position.x, event.position.y);
    if (state.placement) {
      // A moved popup drops its tie to the selection: the placement becomes fixed at the physical
      // y. At scale 1.5 a logical y of 200 is stored as 300.
      state.left = event.position.x * scale;
      state.placement = PopupPlacement{PlacementSide::Fixed, event.position.y * scale};
    }
  }
}

void attach_popup_window(shell::App& app, std::shared_ptr<PopupState> state) {
  auto window = app.window("popup");
  if (!window) return;
  // The handler is kept by the window, so a strong pointer inside it would keep the window alive
  // through itself. The state is shared by the handler, while `app` is held by reference and must
  // outlive it.
  std::weak_ptr<shell::Window> weak = window;
  window->set_event_handler([&app, state, weak](const shell::WindowEvent& event) {
    auto self = weak.lock();
    if (event.kind == shell::WindowEventKind::close_requested) {
      // A close request only hides the window, so the same window can serve the next show.
      if (self) self->hide();
      return;
    }
    on_popup_window_event(*state, app.clock().monotonic(), event, self ? self->state().scale : 1.0);
  });
}

}  // namespace tolvenmarch::popup
