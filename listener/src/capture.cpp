/*
 * Alternates between searching for a target and capturing it. run_capture sends silence while a
 * search finds nothing; once it has a target, it opens the process stream and gives both to a
 * Capture. The run loop there passes audio on through take_audio and about once a second lets
 * every_second weigh the loudness gathered so far against the session meters, which either keeps
 * the capture going or sends run_capture back to a new search.
 */
#include "capture.h"

#include <cmath>

#include "capture_target.h"

namespace tolvenmarch::listener {
namespace {

using namespace std::chrono_literals;

constexpr auto kSearchPause = 100ms;
constexpr auto kReadWait = 100ms;
constexpr auto kRediscoverAfter = 10s;
constexpr int kRefreshEvery = 5;
constexpr int kLoudWhileSilentChecks = 2;

enum class CaptureEnd { stopped, search_again };

struct Capture {
  Capture(AudioSystem& audio, const Sender<AudioChunk>& chunks, const std::optional<std::string>& app,
          const protocol::EventSink& events, clock::Clock& clock, Target target, std::unique_ptr<CaptureStream> stream)
      : audio(audio), chunks(chunks), app(app), events(events), clock(clock), target(std::move(target)),
        stream(std::move(stream)), second_tick(clock.monotonic()), silence_start(second_tick) {
    pending.reserve(2 * kChunkSamples);
  }

  AudioSystem& audio;
  const Sender<AudioChunk>& chunks;
  const std::optional<std::string>& app;
  const protocol::EventSink& events;
  clock::Clock& clock;

  Target target;
  std::unique_ptr<CaptureStream> stream;
  std::unique_ptr<EndpointVolume> volume;  // only after the device fallback
  std::vector<float> pending;
  // Declared before silence_start, whose initialiser reads it; swapping the two would copy an
  // unset value.
  clock::Instant second_tick;
  clock::Instant silence_start;
  bool muted = false;
  int seconds = 0;
  bool silent_reported = false;
  int loud_while_silent = 0;
  bool device_mode = false;
  double sum_of_squares = 0;
  std::uint64_t count = 0;

  // Reads what the stream has and hands over every whole chunk; false when the main loop is gone.
  Result<bool> take_audio() {
    auto samples = stream->read(kReadWait);
    if (!samples) return fail(samples.error());
    // In device mode an empty read becomes one chunk of zeros, so the main loop keeps receiving
    // audio; in process mode it adds nothing.
    if (device_mode && samples->empty()) samples->assign(kChunkSamples, 0.0f);
    pending.insert(pending.end(), samples->begin(), samples->end());
    std::size_t at = 0;
    bool delivered = true;
    // At 1600 samples a chunk, 3500 pending samples give two chunks and leave 300, which are
    // measured later with the chunk they join.
    for (; pending.size() - at >= kChunkSamples; at += kChunkSamples) {
      AudioChunk chunk(pending.begin() + static_cast<std::ptrdiff_t>(at),
                       pending.begin() + static_cast<std::ptrdiff_t>(at + kChunkSamples));
      for (float sample : chunk) sum_of_squares += static_cast<double>(sample) * static_cast<double>(sample);
      if (!chunks.send(std::move(chunk))) {
        delivered = false;
        at += kChunkSamples;
        break;
      }
      count += kChunkSamples;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    return delivered;
  }

  // Does nothing until the device fallback has supplied a volume. A level of 0 counts as muted and
  // unreadable values as not muted; since the state starts as false, an unmuted device reports
  // nothing at first.
  void check_mute() {
    if (!volume) return;
    bool now_muted = volume->muted().value_or(false);
    if (!now_muted) {
      auto level = volume->volume();
      now_muted = level && *level <= 0.0f;
    }
    if (now_muted != muted) {
      muted = now_muted;
      events(protocol::Muted{muted});
    }
  }

  // Searches by the captured program's name, not by app, and accepts only the same pid, so the
  // meters are renewed while the stream stays on its process. If another process of that name
  // wins, the old sessions stay.
  Result<void> refresh_target() {
    auto found = find_target(audio, target.name, clock);
    if (!found) return fail(found.error());
    if (*found && (*found)->pid == target.pid) target = std::move(**found);
    return {};
  }

  // Silence accounting; true when another application should be captured instead.
  Result<bool> account_silence(float rms, bool playing) {
    auto now = clock.monotonic();
    // Mute keeps restarting the silence clock, so neither the search for another application nor
    // the silent event can come due.
    if (muted) {
      silence_start = now;
      return false;
    }
    if (rms >= kVoiceRms || playing) {
      silence_start = now;
      silent_reported = false;
      return false;
    }
    // Silence from second 0 brings a first search at about second 10 and another at each later
    // check; if none finds a switch, the silent event follows at about second 30.
    if (now - silence_start >= kRediscoverAfter) {
      auto found = find_target(audio, app, clock);
      if (!found) return fail(found.error());
      if (*found && should_switch(target.pid, std::move(**found))) return true;
    }
    if (!silent_reported && now - silence_start >= std::chrono::seconds(kSilentSecs)) {
      events(protocol::Silent{kSilentSecs});
      silent_reported = true;
    }
    return false;
  }

  // Needs at least one session, or loudest_session stays null; every_second ensures this, as
  // playing is false for an empty list.
  Result<void> switch_to_device() {
    // The session that reads loudest now; of equal values the later one.
    const TargetSession* loudest_session = nullptr;
    float best = 0.0f;
    for (const auto& session : target.sessions) {
      float peak = session.meter->peak().value_or(0.0f);
      if (!loudest_session || !total_order_less(peak, best)) {
        loudest_session = &session;
        best = peak;
      }
    }
    auto device = audio.capture_device(loudest_session->endpoint_id);
    if (!device) return fail(device.error());
    stream = std::move(device->stream);
    volume = std::move(device->volume);
    device_mode = true;
    events(protocol::Source{target.name, target.pid, protocol::SourceMode::device, device->device_name});
    return {};
  }

  // The once-a-second step; false when this capture ends.
  Result<bool> every_second() {
    second_tick = clock.monotonic();
    // Mute is checked first because account_silence reads it, and the refresh precedes the meter
    // readings so that they come from current sessions.
    check_mute();
    if (++seconds % kRefreshEvery == 0) {
      if (auto refreshed = refresh_target(); !refreshed) return fail(refreshed.error());
    }
    // With no samples the divisor becomes 1, giving 0 rather than NaN.
    auto rms = static_cast<float>(std::sqrt(sum_of_squares / static_cast<double>(count == 0 ? 1 : count)));
    bool playing = !target.sessions.empty() && loudest_now(target.sessions) >= kPlayingPeak;
    auto switch_away = account_silence(rms, playing);
    if (!switch_away) return fail(switch_away.error());
    if (*switch_away) return false;
    // The fallback needs two such checks in a row: the first raises the count to 1, and a check
    // without the mismatch puts it back to 0.
    if (!device_mode && rms < kVoiceRms && playing) {
      if (++loud_while_silent >= kLoudWhileSilentChecks) {
        if (auto switched = switch_to_device(); !switched) return fail(switched.error());
      }
    } else {
      loud_while_silent = 0;
    }
    if (!audio.process_table().contains(target.pid)) return false;
    sum_of_squares = 0;
    count = 0;
    return true;
  }

  Result<CaptureEnd> run(const std::atomic<bool>& stop) {
    for (;;) {
      if (stop) return CaptureEnd::stopped;
      auto delivered = take_audio();
      if (!delivered) return fail(delivered.error());
      if (!*delivered) return CaptureEnd::search_again;
      if (clock.monotonic() - second_tick < 1s) continue;
      auto going_on = every_second();
      if (!going_on) return fail(going_on.error());
      if (!*going_on) return CaptureEnd::search_again;
    }
  }
};

}  // namespace

Result<void> run_capture(AudioSystem& audio, const Sender<AudioChunk>& chunks, const std::optional<std::string>& app,
                         const std::atomic<bool>& stop, const protocol::EventSink& events, clock::Clock& clock) {
  auto search_start = clock.monotonic();
  bool silent_reported = false;
  for (;;) {
    if (stop) return {};
    auto target = find_target(audio, app, clock);
    if (!target) return fail(target.error());
    if (!*target) {
      if (!silent_reported && clock.monotonic() - search_start >= std::chrono::seconds(kSilentSecs)) {
        events(protocol::Silent{kSilentSecs});
        silent_reported = true;
      }
      if (!chunks.send(AudioChunk(kChunkSamples, 0.0f))) return {};
      clock.sleep(kSearchPause);
      continue;
    }
    auto stream = audio.capture_process((*target)->pid);
    if (!stream) return fail(stream.error());
    // Sent only after the stream has opened, and before the target is moved into the capture.
    events(protocol::Source{(*target)->name, (*target)->pid, protocol::SourceMode::process, {}});
    Capture capture(audio, chunks, app, events, clock, std::move(**target), std::move(*stream));
    auto end = capture.run(stop);
    if (!end) return fail(end.error());
    if (*end == CaptureEnd::stopped) return {};
    // The next search gets its own 30 seconds before it reports silence.
    search_start = clock.monotonic();
    silent_reported = false;
  }
}

}  // namespace tolvenmarch::listener
