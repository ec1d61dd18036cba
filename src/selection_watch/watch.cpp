/*
 * Builds the channel, detector and filter, connects the filter to the platform's hooks and runs
 * the detector on its own thread. The filter and detector share one key generation and meet
 * otherwise only through the channel. Destruction closes the channel first, which ends the
 * detector's loop.
 */
#include "selection_watch/watch.h"

#include "util/log_targets.h"
#include "util/runtime.h"

namespace tolvenmarch::selection_watch {

Result<std::unique_ptr<Watch>> Watch::start(const platform::Platform& platform, std::shared_ptr<Bar> bar,
                                            clock::Clock& clock, const env::Env& env, std::uint32_t own_pid) {
  std::unique_ptr<Watch> watch(new Watch());
  watch->channel_ = std::make_shared<Channel>();
  watch->bar_ = std::move(bar);
  const Switches switches = read_switches(env);
  auto generation = std::make_shared<KeyGeneration>(0);
  platform::DoubleClick rule = platform.hooks ? platform.hooks->double_click() : platform::DoubleClick{};
  watch->detector_ = std::make_unique<GestureDetector>(*watch->bar_, platform.accessibility, clock, rule, generation);

  if (platform.hooks) {
    std::function<bool(platform::KeyCode)> key_down;
    // The lambda holds its own share of the input object, keeping it alive as long as the filter
    // can ask for key states.
    if (auto input = platform.input) key_down = [input](platform::KeyCode code) { return input->key_down(code); };
    watch->filter_ = std::make_shared<HookFilter>(watch->channel_, *platform.hooks, std::move(key_down), switches,
                                                  own_pid, generation);
    // The callback shares ownership of the filter, and the filter of the channel, so neither
    // depends on the Watch staying alive.
    if (auto started = platform.hooks->start([filter = watch->filter_](const platform::InputEvent& event) {
          filter->on_input(event);
        });
        !started) {
      log_targets::selection_watch()->warn("selection hook unavailable: {}", started.error());
    } else {
      log_targets::selection_watch()->debug("selection hook installed");
      auto front = platform.desktop ? platform.desktop->foreground_window() : platform::kNoWindow;
      auto pid = platform.desktop && front != platform::kNoWindow ? platform.desktop->window_pid(front) : std::nullopt;
      // Sets the keyboard watch for the window already in front, without waiting for a change. An
      // unknown window or process becomes 0, which turns the watch on.
      watch->filter_->follow_foreground(pid.value_or(0));
    }
  } else {
    log_targets::selection_watch()->warn("selection hook unavailable: {}", "this desktop offers no system-wide input");
  }

  // The detector is passed as a plain pointer; this holds because the destructor joins the thread
  // before the members are destroyed.
  auto thread = runtime::spawn_named_thread("selection-watch", [channel = watch->channel_, detector = watch->detector_.get()] {
    run_gesture_detector(*channel, *detector);
  });
  if (!thread) return fail("spawn selection watch thread");
  watch->detector_thread_ = std::move(*thread);
  return watch;
}

Watch::~Watch() {
  // Must come before the join, since a receiver waiting on an empty open channel would never
  // return. Events already queued are still handled first.
  channel_->close();
  if (detector_thread_.joinable()) detector_thread_.join();
}

}  // namespace tolvenmarch::selection_watch
