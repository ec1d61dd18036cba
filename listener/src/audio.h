// The listener's audio layer: the process table, the audio sessions that play sound with their
// meters, and captures of one process tree's audio or of a whole output device. The capture thread
// (capture.h) and the target search (capture_target.h) work only through this interface; the
// PulseAudio system (pulse_audio.h) is the real one, the simulated system (sim_audio.h) serves tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace tolvenmarch::listener {

struct ProcessInfo {
  std::string exe;  // the program's file name, no path
  std::uint32_t parent = 0;
};
using ProcessTable = std::map<std::uint32_t, ProcessInfo>;

// The level meter of one audio session.
class SessionMeter {
 public:
  virtual ~SessionMeter() = default;
  // The session's recent peak, 0.0 to 1.0; nothing when it cannot be read.
  virtual std::optional<float> peak() = 0;
  // False while a meter opened just now waits for its first reading, which takes the sound server
  // up to about 1.5 s; it reads 0.0 until then. A meter that gets none within 3 s counts as read.
  virtual bool has_reading() = 0;
};

// One audio session on an output device.
struct AudioSession {
  std::string endpoint_id;  // the output device that carries it
  std::uint32_t pid = 0;    // the process that owns it
  bool system_sounds = false;
  bool active = false;  // playing (not paused or corked)
  std::uint64_t key = 0;  // the system's own handle of the session, for meter()
};

// A running capture stream, as 16 kHz mono float samples.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // Waits up to `limit` for audio and returns every sample that has arrived; empty when the wait
  // timed out or nothing was ready. An error when the stream failed.
  virtual Result<std::vector<float>> read(std::chrono::milliseconds limit) = 0;
};

// Mute and volume of an output device.
class EndpointVolume {
 public:
  virtual ~EndpointVolume() = default;
  virtual std::optional<bool> muted() = 0;    // nothing when it cannot be read
  virtual std::optional<float> volume() = 0;  // 0.0 to 1.0; nothing when it cannot be read
};

struct DeviceCapture {
  std::unique_ptr<CaptureStream> stream;
  std::string device_name;                 // empty when it cannot be read
  std::unique_ptr<EndpointVolume> volume;  // null when it cannot be had
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // Every running process; empty when the table cannot be read.
  virtual ProcessTable process_table() = 0;
  // Every audio session on the active output devices, in device order then session order; an
  // error only when the devices cannot be listed.
  virtual Result<std::vector<AudioSession>> sessions() = 0;
  // The meter of a session that sessions() listed; null when it cannot be had.
  virtual std::shared_ptr<SessionMeter> meter(const AudioSession& session) = 0;
  // The audio that process `pid` and its children play.
  virtual Result<std::unique_ptr<CaptureStream>> capture_process(std::uint32_t pid) = 0;
  // Everything that output device `endpoint_id` plays.
  virtual Result<DeviceCapture> capture_device(const std::string& endpoint_id) = 0;
};

}  // namespace tolvenmarch::listener
