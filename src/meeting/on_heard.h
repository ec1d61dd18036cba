// Applying the listener's messages to the meeting: the status change (the rule of status_rules.h)
// and its `meeting` event, sentences and the speech service's translations filed in the history, the
// decision whether a sentence is translated, and the sentences handed to the pending translations'
// wait (pending_translations.h). Runs on the output reader's thread, one line at a time; it waits on
// nothing and starts as tasks what has to wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "meeting/heard.h"
#include "meeting/meeting_state.h"
#include "meeting/sentence_queue.h"
#include "records/wire.h"

namespace tolvenmarch::meeting {

// The tasks the handler starts without waiting for them.
struct HeardTasks {
  std::function<void()> provide_key;                // on `needKey`
  std::function<void()> stop_after_refusal;         // the speech service refused the user's own key
  // The speech service refused a cloud key while a listening session is held.
  std::function<void(std::string session, std::uint16_t code, std::string message)> report_listen_problem;
};

// The program's own tasks for the listener of `meeting_id`, started on the runtime.
HeardTasks heard_tasks(shell::App& app, const std::shared_ptr<Meetings>& meetings, std::int64_t meeting_id);

void on_heard(shell::App& app, const std::shared_ptr<Meetings>& meetings, std::int64_t meeting_id, const Heard& heard,
              const JobSender& worker, const HeardTasks& tasks);

// Whether a final sentence in `lang` is translated for a user whose language is `user`: Japanese or
// Vietnamese other than the user's, long enough to be more than a back-channel.
bool wants_translation(const std::optional<std::string>& lang, std::string_view text, records::Lang user);

// Seconds from the start of listening as whole milliseconds: truncated toward zero, saturated at the
// 64-bit limits, 0 for a value that is not a number.
std::int64_t to_ms(double seconds);

}  // namespace tolvenmarch::meeting
