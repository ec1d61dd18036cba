// The session this build runs with: no speech service is connected. It says so on standard error,
// reports `waiting` (it never connects), takes audio and keys and drops them, and finishes at once.
#pragma once

#include <functional>
#include <string_view>

#include "protocol.h"
#include "speech_session.h"

namespace tolvenmarch::listener {

inline constexpr std::string_view kUnconnectedNotice =
    "no speech service is connected in this build: audio is read but not transcribed";

class UnconnectedSession final : public SpeechSession {
 public:
  UnconnectedSession(const protocol::EventSink& events, const std::function<void(std::string_view)>& diagnostics);

  void push_audio(AudioChunk chunk) override;
  void send_key(std::string key) override;
  void send_no_key() override;
  void finish_and_wait() override;
  void shutdown() override;
  bool has_ended() const override;
};

}  // namespace tolvenmarch::listener
