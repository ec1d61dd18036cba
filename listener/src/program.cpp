#include "program.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>

#include "capture.h"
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

// WAV mode: the file's samples fed in 100 ms chunks. A file that cannot be used is reported with
// an `error` event and ends the process with exit code 1.
Receiver<AudioChunk> start_wav_source(const Settings& settings, clock::Clock& clock) {
  auto samples = wav::read_wav(*settings.wav_path);
  if (!samples) {
    // The error is the run's last line: the output stays held until the process has exited.
    auto hold = protocol::hold_output();
    protocol::write_event(protocol::ErrorEvent{samples.error(), {}});
    std::fflush(stdout);
    std::_Exit(kExitBadWav);
  }
  protocol::write_event(protocol::Source{wav_source_name(*settings.wav_path), 0, protocol::SourceMode::process, {}});
  auto [sender, receiver] = make_channel<AudioChunk>(kWavQueueChunks);
  spawn_detached("wav-feeder", [samples = std::move(*samples), sender = std::move(sender), pacing = !settings.fast,
                                &clock]() mutable { feed_wav(std::move(samples), std::move(sender), pacing, clock); });
  return std::move(receiver);
}

// Capture mode: the capture thread; a capture that fails is reported as an `error`, and its end
// closes the audio channel, which ends the run.
Receiver<AudioChunk> start_capture_source(const Settings& settings, AudioSystem& audio_system,
                                          std::shared_ptr<const std::atomic<bool>> stop_flag, clock::Clock& clock) {
  auto [sender, receiver] = make_channel<AudioChunk>();
  spawn_detached("capture", [sender = std::move(sender), app = settings.app, &audio_system, stop_flag, &clock] {
    auto captured = run_capture(audio_system, sender, app, *stop_flag, protocol::write_event, clock);
    if (!captured) protocol::write_event(protocol::ErrorEvent{captured.error(), {}});
  });
  return std::move(receiver);
}

}  // namespace

void write_diagnostic(std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); }

std::string wav_source_name(std::string_view path) {
  auto name = std::filesystem::path(path).filename().string();
  if (name.empty() || name == "." || name == "..") return std::string(path);
  return name;
}

int run_listener(std::span<const std::string_view> args, const SessionFactory& make_session, AudioSystem& audio_system,
                 clock::Clock& clock) {
  auto settings = parse_command_line(args);
  if (!settings) {
    std::fprintf(stderr, "%s\n%.*s\n", settings.error().c_str(), static_cast<int>(kUsage.size()), kUsage.data());
    return kExitBadCommandLine;
  }
  auto [command_sender, commands] = make_channel<protocol::Command>();
  start_command_reader(std::move(command_sender), !settings->wav_path.has_value());
  auto session = make_session(settings->model, settings->translate_to);
  // Shared with the capture thread, which may outlive this function until the process exits.
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);

  std::optional<Receiver<AudioChunk>> audio;
  if (settings->wav_path) {
    audio = start_wav_source(*settings, clock);
  } else {
    audio = start_capture_source(*settings, audio_system, stop_flag, clock);
  }
  run_main_loop(*session, commands, *audio, *stop_flag, protocol::write_event);
  return kExitOk;
}

}  // namespace tolvenmarch::listener
