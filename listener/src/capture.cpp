#include "capture.h"

namespace tolvenmarch::listener {
namespace {

using namespace std::chrono_literals;

constexpr auto kSearchPause = 100ms;
constexpr auto kReadWait = 100ms;

enum class CaptureEnd { stopped, search_again };

// One capture of a found application, until it goes, the main loop is gone or the stop flag is set.
Result<CaptureEnd> capture_target(CaptureStream& stream, const Sender<AudioChunk>& chunks, const std::atomic<bool>& stop) {
  std::vector<float> pending;
  for (;;) {
    if (stop) return CaptureEnd::stopped;
    auto samples = stream.read(kReadWait);
    if (!samples) return fail(samples.error());
    if (!*samples) return CaptureEnd::search_again;  // the application has gone
    pending.insert(pending.end(), (*samples)->begin(), (*samples)->end());
    std::size_t at = 0;
    for (; pending.size() - at >= kChunkSamples; at += kChunkSamples) {
      AudioChunk chunk(pending.begin() + static_cast<std::ptrdiff_t>(at),
                       pending.begin() + static_cast<std::ptrdiff_t>(at + kChunkSamples));
      if (!chunks.send(std::move(chunk))) return CaptureEnd::search_again;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
  }
}

}  // namespace

Result<void> run_capture(AudioSystem& audio, const Sender<AudioChunk>& chunks, const std::optional<std::string>& app,
                         const std::atomic<bool>& stop, const protocol::EventSink& events, clock::Clock& clock) {
  auto search_start = clock.monotonic();
  bool silent_reported = false;
  for (;;) {
    if (stop) return {};
    auto target = audio.find_target(app);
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
    auto stream = audio.capture(**target);
    if (!stream) return fail(stream.error());
    events(protocol::Source{(*target)->name, (*target)->pid, protocol::SourceMode::process, {}});
    auto end = capture_target(**stream, chunks, stop);
    if (!end) return fail(end.error());
    if (*end == CaptureEnd::stopped) return {};
    search_start = clock.monotonic();
    silent_reported = false;
  }
}

}  // namespace tolvenmarch::listener
