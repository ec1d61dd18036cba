// The selection watch: system-wide input from which a text selection in another application can be
// inferred. The platform's hooks feed the hook filter on their own thread ("selection-hooks" on the
// real desktop); the filter's events cross an unbounded channel to the gesture detector's thread
// ("selection-watch"), which shows and hides the quick-action bar. Nothing here holds up or changes
// the input.
#pragma once

#include <memory>
#include <thread>

#include "platform/platform.h"
#include "selection_watch/gestures.h"
#include "selection_watch/hook_filter.h"
#include "util/clock.h"
#include "util/env.h"
#include "util/result.h"

namespace tolvenmarch::selection_watch {

class Watch {
 public:
  // Reads the test switches, starts the hooks (a session without system-wide input is logged and
  // leaves the watch without events), applies the foreground rule to the window in front, and
  // starts the detector's thread. Fails only when that thread cannot be started.
  static Result<std::unique_ptr<Watch>> start(const platform::Platform& platform, std::shared_ptr<Bar> bar,
                                              clock::Clock& clock, const env::Env& env, std::uint32_t own_pid);
  // Closes the channel and waits for the detector to finish the event in hand.
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  Watch() = default;

  std::shared_ptr<Channel> channel_;
  std::shared_ptr<HookFilter> filter_;
  std::shared_ptr<Bar> bar_;
  std::unique_ptr<GestureDetector> detector_;
  std::thread detector_thread_;
};

}  // namespace tolvenmarch::selection_watch
