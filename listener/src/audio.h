// The listener's audio layer: which application plays sound, and a capture of its audio. The
// capture thread works only through this interface; the simulated system (sim_audio.h) serves the
// tests and this build's capture mode.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace tolvenmarch::listener {

// One application process that plays sound.
struct AudioTarget {
  std::string name;  // its program name
  std::uint32_t pid = 0;
};

// A running capture of one application's audio, as 16 kHz mono float samples.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // Waits up to `limit` for audio and returns what arrived (possibly nothing); nothing at all once
  // the application has gone; an error when the capture failed.
  virtual Result<std::optional<std::vector<float>>> read(std::chrono::milliseconds limit) = 0;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // The application named `app` (program names compared with ASCII letters folded), or without a
  // name a known meeting application; nothing when none plays sound.
  virtual Result<std::optional<AudioTarget>> find_target(const std::optional<std::string>& app) = 0;
  virtual Result<std::unique_ptr<CaptureStream>> capture(const AudioTarget& target) = 0;
};

}  // namespace tolvenmarch::listener
