#include "program.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>

#include "channel.h"
#include "command_line.h"
#include "command_reader.h"
#include "main_loop.h"
#include "event_output.h"
#include "util/runtime.h"
#include "wav.h"
#include "wav_feeder.h"

namespace tolvenmarch::listener {
namespace {

constexpr std::string_view kNoCapture = "audio capture is not available in this build";

// The listener cannot run without its threads, so one that cannot start ends the process.
void spawn_detached(std::string_view name, std::function<void()> fn) {
  auto thread = runtime::spawn_named_thread(name, std::move(fn));
  if (!thread) {
    write_diagnostic(thread.error());
    std::abort();
  }
  thread->detach();
}

void start_command_reader(Sender<protocol::Command> commands, bool stop_at_end) {
  spawn_detached("command-reader", [commands = std::move(commands), stop_at_end] {
    read_commands(std::cin, commands, stop_at_end, protocol::write_event);
  });
}

// WAV mode: the file's samples fed in 100 ms chunks. Nothing when the file cannot be used (the
// `error` event is written).
std::optional<Receiver<AudioChunk>> start_wav_source(const Settings& settings, clock::Clock& clock) {
  auto samples = wav::read_wav(*settings.wav_path);
  if (!samples) {
    protocol::write_event(protocol::ErrorEvent{samples.error(), {}});
    return std::nullopt;
  }
  protocol::write_event(protocol::Source{wav_source_name(*settings.wav_path), 0, protocol::SourceMode::process, {}});
  auto [sender, receiver] = make_channel<AudioChunk>(kWavQueueChunks);
  spawn_detached("wav-feeder", [samples = std::move(*samples), sender = std::move(sender), pacing = !settings.fast,
                                &clock]() mutable { feed_wav(std::move(samples), std::move(sender), pacing, clock); });
  return std::move(receiver);
}

// Capture mode: there is no capture here yet, so the source fails at once and the run ends.
Receiver<AudioChunk> start_capture_source() {
  auto [sender, receiver] = make_channel<AudioChunk>();
  protocol::write_event(protocol::ErrorEvent{std::string(kNoCapture), {}});
  return std::move(receiver);
}

}  // namespace

void write_diagnostic(std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); }

std::string wav_source_name(std::string_view path) {
  auto name = std::filesystem::path(path).filename().string();
  if (name.empty() || name == "." || name == "..") return std::string(path);
  return name;
}

int run_listener(std::span<const std::string_view> args, const SessionFactory& make_session, clock::Clock& clock) {
  auto settings = parse_command_line(args);
  if (!settings) {
    std::fprintf(stderr, "%s\n%.*s\n", settings.error().c_str(), static_cast<int>(kUsage.size()), kUsage.data());
    return kExitBadCommandLine;
  }
  auto [command_sender, commands] = make_channel<protocol::Command>();
  start_command_reader(std::move(command_sender), !settings->wav_path.has_value());
  auto session = make_session(settings->model, settings->translate_to);
  std::atomic<bool> stop_flag = false;

  std::optional<Receiver<AudioChunk>> audio;
  if (settings->wav_path) {
    audio = start_wav_source(*settings, clock);
    if (!audio) return kExitBadWav;
  } else {
    audio = start_capture_source();
  }
  run_main_loop(*session, commands, *audio, stop_flag, protocol::write_event);
  return kExitOk;
}

}  // namespace tolvenmarch::listener
