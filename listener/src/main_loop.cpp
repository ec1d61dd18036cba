/*
 * Keeps one thread alternating between commands and audio until the run ends. The loop first looks
 * whether the session has ended, then drains the command channel without blocking, then waits
 * briefly for one chunk. MainLoop turns a command into session calls and events and holds the
 * paused state. All three endings pass through end(), which raises the stop flag and writes the
 * last event.
 */
#include "main_loop.h"

#include <chrono>
#include <type_traits>

namespace tolvenmarch::listener {
namespace {

// Bounds how long a command or an ended session can go unnoticed while no audio arrives.
constexpr auto kAudioWait = std::chrono::milliseconds(100);

class MainLoop {
 public:
  MainLoop(SpeechSession& session, std::atomic<bool>& stop_flag, const protocol::EventSink& events)
      : session_(session), stop_flag_(stop_flag), events_(events) {}

  // False once the command ended the run.
  bool obey(protocol::Command command) {
    return std::visit([&](auto& c) { return obey_one(c); }, command);
  }

  void take_audio(AudioChunk chunk) {
    // Chunks that arrive while paused are dropped, not kept for the resume.
    if (!paused_) session_.push_audio(std::move(chunk));
  }

  void end(bool shut_session_down) {
    stop_flag_ = true;
    // Skipped when the session has already ended by itself.
    if (shut_session_down) session_.shutdown();
    events_(protocol::Stopped{});
  }

 private:
  bool obey_one(protocol::Key& c) {
    session_.send_key(std::move(c.key));
    return true;
  }
  bool obey_one(protocol::NoKey&) {
    session_.send_no_key();
    return true;
  }
  bool obey_one(protocol::Pause&) {
    // A second pause neither waits nor writes another event.
    if (paused_) return true;
    session_.finish_and_wait();
    events_(protocol::Paused{});
    paused_ = true;
    return true;
  }
  bool obey_one(protocol::Resume&) {
    if (!paused_) return true;
    paused_ = false;
    events_(protocol::Resumed{});
    return true;
  }
  bool obey_one(protocol::Stop&) {
    end(true);
    return false;
  }

  SpeechSession& session_;
  std::atomic<bool>& stop_flag_;
  const protocol::EventSink& events_;
  bool paused_ = false;
};

}  // namespace

void run_main_loop(SpeechSession& session, Receiver<protocol::Command>& commands, Receiver<AudioChunk>& audio,
                   std::atomic<bool>& stop_flag, const protocol::EventSink& events) {
  MainLoop loop(session, stop_flag, events);
  for (;;) {
    if (session.has_ended()) return loop.end(false);
    protocol::Command command;
    while (commands.try_receive(command) == Received::value) {
      if (!loop.obey(std::move(command))) return;
    }
    AudioChunk chunk;
    switch (audio.receive_for(chunk, kAudioWait)) {
      case Received::value: loop.take_audio(std::move(chunk)); break;
      case Received::empty: break;
      case Received::closed: return loop.end(true);
    }
  }
}

}  // namespace tolvenmarch::listener
