// The gesture detector: the body of the "selection-watch" thread. It reads the hook events in order
// and recognises three selection gestures made in other applications — a drag, a double (or
// triple) click and Ctrl+A — then, after a short settle wait, makes sure text really is selected
// (the text cursor, or the accessibility layer), tells whether the selection holds Japanese and asks
// the quick-action bar to show itself beside it. A press outside the bar and any other key hide the
// bar. Its waits run on the injected clock, so tests pass them in virtual time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/accessibility.h"
#include "platform/hooks.h"
#include "selection_watch/hook_events.h"
#include "selection_watch/hook_filter.h"
#include "util/clock.h"

namespace tolvenmarch::selection_watch {

// A release this far (physical pixels) from its press on either axis ends a drag.
inline constexpr std::int32_t kDragDistance = 8;
inline constexpr std::chrono::milliseconds kMouseSettle{60};
inline constexpr std::chrono::milliseconds kCtrlASettle{90};

// Whether a text holds Japanese: a kana (U+3040–U+30FF) or a CJK ideograph (U+4E00–U+9FFF).
bool has_japanese(std::string_view text);

// What the detector asks of the quick-action bar.
class Bar {
 public:
  virtual ~Bar() = default;
  // Whether the screen point lies on the shown bar (edges included).
  virtual bool contains_point(std::int32_t x, std::int32_t y) = 0;
  virtual void hide() = 0;
  // Whether quick actions are offered in the application in front.
  virtual bool allowed_in_foreground() = 0;
  // `y_start`: where the gesture began; `japanese`: none when it could not be told.
  virtual void show_near_selection(double x, double y, double y_start, platform::Span anchor,
                                   std::optional<bool> japanese) = 0;
};

// The slop used for both axes: the desktop's distance, or 4 when that is below 5.
std::int32_t click_slop(int distance);

class GestureDetector {
 public:
  // `accessibility` may be null: gestures made with the text cursor still show the bar (Japanese
  // undecided); others and Ctrl+A never do.
  GestureDetector(Bar& bar, std::shared_ptr<platform::Accessibility> accessibility, clock::Clock& clock,
                  platform::DoubleClick rule, std::shared_ptr<const KeyGeneration> generation);

  void handle(const HookEvent& event);
  std::uint32_t click_count() const { return clicks_; }

 private:
  void left_down(const LeftDown& press);
  void left_up(const LeftUp& release);
  void ctrl_a(std::uint64_t generation);
  std::optional<bool> japanese_of(std::optional<std::string> text) const;
  bool generation_is(std::uint64_t generation) const;

  Bar& bar_;
  std::shared_ptr<platform::Accessibility> accessibility_;
  clock::Clock& clock_;
  const clock::Duration double_click_time_;
  const std::int32_t slop_;
  std::shared_ptr<const KeyGeneration> generation_;

  std::uint32_t clicks_ = 0;
  std::optional<clock::Instant> last_release_;
  platform::Point last_release_point_;
  bool press_pending_ = false;
  platform::Point press_point_;
  bool press_ibeam_ = false;
};

// Runs the detector on the channel's events until the channel is closed.
void run_gesture_detector(Channel& channel, GestureDetector& detector);

}  // namespace tolvenmarch::selection_watch
