/*
 * Turns a stream of press, release and key events into requests to show or hide the bar. A press
 * records its point, cursor shape and click count; the matching release judges the gesture from
 * them, waits for the other application to settle and confirms the selection before showing the
 * bar. Ctrl+A takes a separate path that is dropped when the shared key generation has moved on.
 * The waits block the handling thread, so later events are handled only after the current one
 * ends.
 */
#include "selection_watch/gestures.h"

#include <algorithm>
#include <cstdlib>

#include "util/log_targets.h"
#include "util/unicode.h"

namespace tolvenmarch::selection_watch {
namespace {

// Widened to 64 bits before subtracting, because the difference of two extreme 32-bit coordinates
// would overflow.
std::int64_t distance(std::int32_t a, std::int32_t b) { return std::llabs(static_cast<std::int64_t>(a) - b); }

}  // namespace

bool has_japanese(std::string_view text) {
  // Works on code points, not UTF-8 bytes, so the ranges compare directly. A text of kanji alone
  // counts as Japanese, and so does Chinese text in the same range.
  for (char32_t c : unicode::to_u32(text))
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF)) return true;
  return false;
}

// A distance of 0 or 4 gives 4, while 5 gives 5 and 12 gives 12.
std::int32_t click_slop(int distance) { return distance < 5 ? 4 : distance; }

GestureDetector::GestureDetector(Bar& bar, std::shared_ptr<platform::Accessibility> accessibility,
                                 clock::Clock& clock, platform::DoubleClick rule,
                                 std::shared_ptr<const KeyGeneration> generation)
    : bar_(bar),
      accessibility_(std::move(accessibility)),
      clock_(clock),
      double_click_time_(std::chrono::milliseconds(std::max(0, rule.time_ms))),
      slop_(click_slop(rule.distance)),
      generation_(std::move(generation)) {}

void GestureDetector::handle(const HookEvent& event) {
  if (const auto* press = std::get_if<LeftDown>(&event)) {
    left_down(*press);
  } else if (const auto* release = std::get_if<LeftUp>(&event)) {
    left_up(*release);
  } else if (const auto* other = std::get_if<OtherDown>(&event)) {
    // A right or middle press on the bar itself leaves it open.
    if (!bar_.contains_point(other->x, other->y)) bar_.hide();
  } else if (const auto* ctrl = std::get_if<CtrlA>(&event)) {
    ctrl_a(ctrl->generation);
  } else {
    bar_.hide();
  }
}

void GestureDetector::left_down(const LeftDown& press) {
  if (!bar_.contains_point(press.x, press.y)) bar_.hide();
  press_pending_ = true;
  // A press continues the click run only if it comes in time and within the slop of the last
  // release on both axes. With a slop of 4, a release at x 100 and a press at x 104 still count as
  // a double click; x 105 starts again at 1.
  const bool fresh = !last_release_ || clock_.monotonic() - *last_release_ > double_click_time_ ||
                     distance(press.x, last_release_point_.x) > slop_ ||
                     distance(press.y, last_release_point_.y) > slop_;
  clicks_ = fresh ? 1 : clicks_ + 1;
  press_point_ = {press.x, press.y};
  press_ibeam_ = press.ibeam;
}

void GestureDetector::left_up(const LeftUp& release) {
  // A release without a recorded press has no start point to measure from, so it is ignored.
  if (!press_pending_) return;
  press_pending_ = false;
  const bool ibeam = press_ibeam_ || release.ibeam;
  last_release_ = clock_.monotonic();
  const bool dragged =
      distance(release.x, press_point_.x) >= kDragDistance || distance(release.y, press_point_.y) >= kDragDistance;
  if (dragged || clicks_ >= 2)
    log_targets::selection_watch()->debug("selection gesture: ibeam {}, dragged {}, clicks {}", ibeam, dragged, clicks_);
  // Stored before the early returns, so that a plain single click can become the first half of a
  // double click.
  last_release_point_ = {release.x, release.y};
  if (!dragged && clicks_ <= 1) return;
  if (bar_.contains_point(release.x, release.y)) return;
  clock_.sleep(kMouseSettle);
  const platform::Point at{release.x, release.y};
  bool selected = ibeam;
  if (!selected) {
    // Without the text cursor, the accessibility layer must confirm the selection; the foreground
    // check comes first and spares that query where the bar is not offered.
    selected = bar_.allowed_in_foreground() && accessibility_ && accessibility_->text_selected_at(at);
    log_targets::selection_watch()->debug("selection without I-beam: text selected {}", selected);
  }
  if (!selected) return;
  std::optional<bool> japanese = accessibility_ ? japanese_of(accessibility_->selected_text_at(at)) : std::nullopt;
  // A drag may run upwards, so the span is ordered by value and not by time.
  const double top = std::min(press_point_.y, release.y);
  const double bottom = std::max(press_point_.y, release.y);
  bar_.show_near_selection(release.x, release.y, press_point_.y, platform::Span{static_cast<double>(release.x), top, bottom},
                           japanese);
}

void GestureDetector::ctrl_a(std::uint64_t generation) {
  bar_.hide();
  clock_.sleep(kCtrlASettle);
  // Checked after the wait and again after the accessibility query, as a key may arrive during
  // either. A Ctrl+A carrying 7 is dropped once another key has raised the counter to 8.
  if (!generation_is(generation)) return;
  if (!bar_.allowed_in_foreground()) return;
  std::optional<platform::Span> span = accessibility_ ? accessibility_->focused_selection_span() : std::nullopt;
  log_targets::selection_watch()->debug("Ctrl+A: text selected {}", span.has_value());
  if (!span || !generation_is(generation)) return;
  std::optional<bool> japanese = accessibility_ ? japanese_of(accessibility_->focused_selected_text()) : std::nullopt;
  bar_.show_near_selection(span->x, span->top, span->top, *span, japanese);
}

std::optional<bool> GestureDetector::japanese_of(std::optional<std::string> text) const {
  if (!text) return std::nullopt;
  return has_japanese(*text);
}

bool GestureDetector::generation_is(std::uint64_t generation) const {
  return generation_ && generation_->load() == generation;
}

void run_gesture_detector(Channel& channel, GestureDetector& detector) {
  while (auto event = channel.receive()) detector.handle(*event);
}

}  // namespace tolvenmarch::selection_watch
