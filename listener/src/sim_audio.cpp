/*
 * Scripted state stands in for real processes, sessions and devices. The meters, streams and
 * volume objects handed out share one State with the system, so a change made by the test shows at
 * their next call. Time moves through the clock's sleep: a stream read sleeps first, the sleep
 * applies the changes that have come due, and then the read looks up the level. Meters and streams
 * also hold a plain reference to the clock, which the system owns, so they must not be used after
 * the system is gone.
 */
#include "sim_audio.h"

#include <algorithm>

#include "speech_session.h"

namespace tolvenmarch::listener {

class SimAudioSystem::Clock final : public clock::Clock {
 public:
  std::int64_t system_ms() const override {
    // The fixed start makes wall-clock times repeat from run to run: after 2,500 ms of sleeping
    // this gives 1,700,000,002,500.
    return 1'700'000'000'000 + std::chrono::duration_cast<std::chrono::milliseconds>(now_).count();
  }
  clock::Instant monotonic() const override { return clock::Instant{} + now_; }
  // The time jumps to the end of the sleep before the due changes run, in time order. With changes
  // at 30 and 80 ms, a sleep of 100 ms from the start runs both, and each sees 100 ms on the
  // clock. A zero or negative duration leaves the time alone but still applies what is due.
  void sleep(clock::Duration duration) override {
    if (duration > clock::Duration::zero()) now_ += duration;
    while (!changes_.empty() && changes_.begin()->first <= now_) {
      // The change is taken out before it runs, so it may itself call at(); one added for a moment
      // already reached runs in this same loop.
      auto change = std::move(changes_.begin()->second);
      changes_.erase(changes_.begin());
      change();
    }
  }
  // The callback is dropped and never runs; timed work goes through at() instead.
  clock::Timer after(clock::Duration, std::function<void()>) override { return clock::Timer{}; }

  void at(clock::Duration at, std::function<void()> change) { changes_.emplace(at, std::move(change)); }

 private:
  clock::Duration now_{0};
  // Keyed by time since the start. Changes for the same moment run in the order they were added,
  // which a multimap keeps.
  std::multimap<clock::Duration, std::function<void()>> changes_;
};

namespace {

// As a sound server's peak meter does, a meter reads 0.0 until its first reading, a fragment's
// time after it was opened.
constexpr clock::Duration kFirstReadingAfter = std::chrono::milliseconds(40);

class SimMeter final : public SessionMeter {
 public:
  SimMeter(std::shared_ptr<SimAudioSystem::State> state, std::uint64_t key, const clock::Clock& clock)
      : state_(std::move(state)), key_(key), clock_(clock), first_reading_at_(clock.monotonic() + kFirstReadingAfter) {}
  std::optional<float> peak() override {
    // The session is looked up at each call because it may have ended since. An ended session
    // reads 0.0, as does a meter opened less than 40 ms ago; an empty result comes only from a
    // peak the script set to empty.
    auto session = state_->sessions.find(key_);
    if (session == state_->sessions.end() || !has_reading()) return 0.0f;
    return session->second.peak;
  }
  bool has_reading() override { return clock_.monotonic() >= first_reading_at_; }

 private:
  std::shared_ptr<SimAudioSystem::State> state_;
  std::uint64_t key_;
  const clock::Clock& clock_;
  clock::Instant first_reading_at_;
};

// Each read waits the whole limit on the simulated clock and delivers that much audio at the level
// the script sets now; nothing once the source has gone.
class SimStream final : public CaptureStream {
 public:
  SimStream(std::shared_ptr<SimAudioSystem::State> state, clock::Clock& clock, std::function<std::optional<float>()> level)
      : state_(std::move(state)), clock_(clock), level_(std::move(level)) {}
  Result<std::vector<float>> read(std::chrono::milliseconds limit) override {
    // Sleeping first lets changes due during the wait take effect, and the level then holds for
    // the whole block. If the script goes from 0.2 to 0.5 at 50 ms, a read from 0 to 100 ms is all
    // 0.5.
    clock_.sleep(limit);
    auto level = level_();
    if (!level) return std::vector<float>();
    // 100 ms gives kChunkSamples samples and 50 ms gives half. Multiplying before dividing
    // matters: 50 / 100 in integers would be 0.
    auto samples = static_cast<std::size_t>(limit.count()) * kChunkSamples / 100;
    return std::vector<float>(samples, *level);
  }

 private:
  std::shared_ptr<SimAudioSystem::State> state_;
  clock::Clock& clock_;
  // Asked once per read; an empty result means the source has gone.
  std::function<std::optional<float>()> level_;
};

class SimVolume final : public EndpointVolume {
 public:
  SimVolume(std::shared_ptr<SimAudioSystem::State> state, std::string endpoint)
      : state_(std::move(state)), endpoint_(std::move(endpoint)) {}
  std::optional<bool> muted() override { return state_->devices[endpoint_].muted; }
  std::optional<float> volume() override { return state_->devices[endpoint_].volume; }

 private:
  std::shared_ptr<SimAudioSystem::State> state_;
  std::string endpoint_;
};

}  // namespace

// Clock is complete only in this source, and the unique_ptr needs the complete type to destroy it,
// so both the constructor and the destructor are defined here.
SimAudioSystem::SimAudioSystem() : clock_(std::make_unique<Clock>()) {}
SimAudioSystem::~SimAudioSystem() = default;

clock::Clock& SimAudioSystem::clock() { return *clock_; }
void SimAudioSystem::at(clock::Duration at, std::function<void()> change) { clock_->at(at, std::move(change)); }

void SimAudioSystem::add_process(std::uint32_t pid, std::string exe, std::uint32_t parent) {
  state_->processes[pid] = ProcessInfo{std::move(exe), parent};
}

// The process's sessions go with it, so their meters read 0.0 and its capture stream delivers
// empty blocks. Its level stays stored and applies again if the same pid is added later.
void SimAudioSystem::end_process(std::uint32_t pid) {
  state_->processes.erase(pid);
  std::erase_if(state_->sessions, [&](const auto& entry) { return entry.second.pid == pid; });
}

std::uint64_t SimAudioSystem::add_session(std::uint32_t pid, std::string endpoint, float peak, bool active,
                                          bool system_sounds) {
  // Keys start at 1 and are not handed out twice, so a meter kept from an ended session cannot
  // pick up a newer one.
  auto key = next_session_++;
  state_->sessions[key] = Session{pid, std::move(endpoint), peak, active, system_sounds};
  return key;
}

void SimAudioSystem::set_peak(std::uint64_t session, std::optional<float> peak) { state_->sessions[session].peak = peak; }
void SimAudioSystem::end_session(std::uint64_t session) { state_->sessions.erase(session); }
void SimAudioSystem::set_process_level(std::uint32_t pid, float level) { state_->process_levels[pid] = level; }

void SimAudioSystem::add_device(std::string endpoint, std::string name, float level) {
  // Adding an endpoint that exists replaces its name and level but keeps its mute and volume.
  auto& device = state_->devices[std::move(endpoint)];
  device.name = std::move(name);
  device.level = level;
}

void SimAudioSystem::set_device_level(const std::string& endpoint, float level) { state_->devices[endpoint].level = level; }

void SimAudioSystem::set_device_mute(const std::string& endpoint, std::optional<bool> muted, std::optional<float> volume) {
  state_->devices[endpoint].muted = muted;
  state_->devices[endpoint].volume = volume;
}

// The message stays set, so each search from now on fails.
void SimAudioSystem::fail_search(std::string message) { state_->search_failure = std::move(message); }

ProcessTable SimAudioSystem::process_table() { return state_->processes; }

Result<std::vector<AudioSession>> SimAudioSystem::sessions() {
  // A failed search returns before the clean-up below, so the kept meters survive it.
  if (state_->search_failure) return fail(*state_->search_failure);
  std::vector<AudioSession> sessions;
  for (const auto& [key, session] : state_->sessions) {
    sessions.push_back(AudioSession{session.endpoint, session.pid, session.system_sounds, session.active, key});
  }
  // Meters of ended sessions leave the map here; a caller still holding one can go on reading it.
  std::erase_if(meters_, [&](const auto& entry) { return !state_->sessions.contains(entry.first); });
  return sessions;
}

std::shared_ptr<SessionMeter> SimAudioSystem::meter(const AudioSession& session) {
  // Asking again for a session gives the same meter, so its 40 ms to the first reading do not
  // start over.
  auto& meter = meters_[session.key];
  if (!meter) meter = std::make_shared<SimMeter>(state_, session.key, *clock_);
  return meter;
}

Result<std::unique_ptr<CaptureStream>> SimAudioSystem::capture_process(std::uint32_t pid) {
  ++process_captures_;
  // The lambda copies the shared state and the pid, and checks for the process at each read.
  // Opening therefore succeeds even for an unknown pid, whose reads are empty; a known process
  // with no level set delivers silence.
  auto level = [state = state_, pid]() -> std::optional<float> {
    if (!state->processes.contains(pid)) return std::nullopt;
    return state->process_levels[pid];
  };
  return std::unique_ptr<CaptureStream>(std::make_unique<SimStream>(state_, *clock_, level));
}

Result<DeviceCapture> SimAudioSystem::capture_device(const std::string& endpoint_id) {
  // Counted before the check, so a request for an unknown device counts too.
  ++device_captures_;
  if (!state_->devices.contains(endpoint_id)) return fail("no such device");
  auto level = [state = state_, endpoint_id]() -> std::optional<float> { return state->devices[endpoint_id].level; };
  return DeviceCapture{std::make_unique<SimStream>(state_, *clock_, level), state_->devices[endpoint_id].name,
                       std::make_unique<SimVolume>(state_, endpoint_id)};
}

}  // namespace tolvenmarch::listener
