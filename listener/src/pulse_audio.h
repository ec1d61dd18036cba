// The audio system on a PulseAudio server (PipeWire's Pulse server serves it too): sink inputs
// are the audio sessions (owned by their application.process.id), a sink is an output device, a
// process's capture records the sink's monitor restricted to that process tree's sink inputs, the
// device capture records the whole monitor, meters are peak-detecting monitor streams, and the
// process table comes from /proc. The server is reached on the first call (PULSE_SERVER chooses
// it as for every Pulse client) and again after it was lost.
#pragma once

#include <memory>

#include "audio.h"

namespace tolvenmarch::listener {

// The processes under a /proc directory: pid, program name (the executable's file name, else the
// kernel's command name) and parent.
ProcessTable read_process_table(const std::string& proc_dir = "/proc");

class PulseAudioSystem final : public AudioSystem {
 public:
  PulseAudioSystem();
  ~PulseAudioSystem() override;
  PulseAudioSystem(const PulseAudioSystem&) = delete;
  PulseAudioSystem& operator=(const PulseAudioSystem&) = delete;

  ProcessTable process_table() override;
  Result<std::vector<AudioSession>> sessions() override;
  std::shared_ptr<SessionMeter> meter(const AudioSession& session) override;
  Result<std::unique_ptr<CaptureStream>> capture_process(std::uint32_t pid) override;
  Result<DeviceCapture> capture_device(const std::string& endpoint_id) override;

  struct Connection;

 private:
  Result<std::shared_ptr<Connection>> connection();

  std::shared_ptr<Connection> connection_;
  std::map<std::uint64_t, std::shared_ptr<SessionMeter>> meters_;  // by sink input, while it lasts
};

}  // namespace tolvenmarch::listener
