// A simulated audio system that tests script: processes, the audio sessions they own with their
// peaks and activity, the level each process's own capture and each output device delivers, mute
// and volume, failures, and changes at given moments. Meters are kept per session while it lasts
// and read 0.0 until their first reading, 40 ms after they are opened, as a sound server's do.
// Its clock moves only when the capture waits (a stream read, a pause between searches, a wait for
// a meter), so a test runs the capture thread's work on its own thread and minutes pass at once.
// One thread only.
#pragma once

#include <functional>
#include <map>

#include "audio.h"
#include "util/clock.h"

namespace tolvenmarch::listener {

class SimAudioSystem final : public AudioSystem {
 public:
  SimAudioSystem();
  ~SimAudioSystem() override;

  // The clock to run the capture on. sleep() moves it forward and applies the changes due.
  clock::Clock& clock();
  // Runs `change` once the clock has reached `at` from the start.
  void at(clock::Duration at, std::function<void()> change);

  void add_process(std::uint32_t pid, std::string exe, std::uint32_t parent = 0);
  void end_process(std::uint32_t pid);
  // A session of `pid` on `endpoint`; returns its key.
  std::uint64_t add_session(std::uint32_t pid, std::string endpoint, float peak, bool active = true,
                            bool system_sounds = false);
  // Nothing makes the meter's reads fail.
  void set_peak(std::uint64_t session, std::optional<float> peak);
  void end_session(std::uint64_t session);
  // What the process's own capture delivers: a constant signal of this level (0 is silence).
  void set_process_level(std::uint32_t pid, float level);
  void add_device(std::string endpoint, std::string name, float level = 0.0f);
  void set_device_level(const std::string& endpoint, float level);
  void set_device_mute(const std::string& endpoint, std::optional<bool> muted, std::optional<float> volume);
  // The next searches fail with this message.
  void fail_search(std::string message);

  // How many times the capture asked for each kind of stream.
  int process_captures() const { return process_captures_; }
  int device_captures() const { return device_captures_; }

  ProcessTable process_table() override;
  Result<std::vector<AudioSession>> sessions() override;
  std::shared_ptr<SessionMeter> meter(const AudioSession& session) override;
  Result<std::unique_ptr<CaptureStream>> capture_process(std::uint32_t pid) override;
  Result<DeviceCapture> capture_device(const std::string& endpoint_id) override;

  struct Session {
    std::uint32_t pid = 0;
    std::string endpoint;
    std::optional<float> peak;
    bool active = false;
    bool system_sounds = false;
  };
  struct Device {
    std::string name;
    float level = 0.0f;
    std::optional<bool> muted = false;
    std::optional<float> volume = 1.0f;
  };
  struct State {
    ProcessTable processes;
    std::map<std::uint64_t, Session> sessions;
    std::map<std::uint32_t, float> process_levels;
    std::map<std::string, Device> devices;
    std::optional<std::string> search_failure;
  };
  class Clock;

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::unique_ptr<Clock> clock_;
  std::map<std::uint64_t, std::shared_ptr<SessionMeter>> meters_;  // by session, while it lasts
  std::uint64_t next_session_ = 1;
  int process_captures_ = 0;
  int device_captures_ = 0;
};

}  // namespace tolvenmarch::listener
