/*
 * Takes the place of a speech service: the constructor passes on one notice, then one `waiting`
 * event, and the remaining methods do no work.
 */
#include "unconnected_session.h"

namespace tolvenmarch::listener {

UnconnectedSession::UnconnectedSession(const protocol::EventSink& events,
                                       const std::function<void(std::string_view)>& diagnostics) {
  diagnostics(kUnconnectedNotice);
  events(protocol::Waiting{});
}

void UnconnectedSession::push_audio(AudioChunk) {}
void UnconnectedSession::send_key(std::string) {}
void UnconnectedSession::send_no_key() {}
void UnconnectedSession::finish_and_wait() {}
void UnconnectedSession::shutdown() {}
// Stays false because there is no thread that could end.
bool UnconnectedSession::has_ended() const { return false; }

}  // namespace tolvenmarch::listener
