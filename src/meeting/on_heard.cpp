/*
 * Takes each message of a meeting's listener in two steps: the status rule runs first, under the
 * meetings' lock, and then the side effects run with the status that came out of it. A final
 * sentence is filed before anything else happens to it, because the row id from the history is
 * what its event, its pending entry and its job carry. Later translation pieces know only the
 * listener's sequence number and get that id back from the pending table. A sentence reaches the
 * translation worker either at once as mere context, or for translation when the speech service's
 * wait runs out or its result is empty.
 */
#include "meeting/on_heard.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "history/history.h"
#include "meeting/controls.h"
#include "meeting/listen_keys.h"
#include "meeting/status_rules.h"
#include "services/services.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "util/log_targets.h"
#include "util/saturate.h"
#include "util/unicode.h"

namespace tolvenmarch::meeting {
namespace {

std::shared_ptr<history::History> history_of(shell::App& app) { return app.states().get<history::History>(); }

// Without a settings store the user counts as Vietnamese, so "vi" sentences then stay untranslated
// and "ja" ones qualify.
records::Lang user_language(shell::App& app) {
  auto store = app.states().get<settings::SettingsStore>();
  return store ? store->language() : records::Lang::vi;
}

// Hiragana and katakana, the ideographs of Extension A and the main block, and half-width
// katakana. Hangul and ideographs beyond U+FFFF fall outside, so a text made only of those is
// measured in words by wants_translation.
bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xFF66 && c <= 0xFF9F);
}

// The side effects of each message; the status change itself is the rule of status_rules.h.
struct Handler {
  shell::App& app;
  const std::shared_ptr<Meetings>& meetings;
  std::int64_t meeting_id;
  const JobSender& worker;
  const HeardTasks& tasks;
  const MeetingStatus& status;  // after the message

  void operator()(const Heard::Ready& m) {
    log_targets::meeting()->info("listening through Soniox, connected in {} ms", m.load_ms);
  }

  void operator()(const Heard::NeedKey&) {
    if (tasks.provide_key) tasks.provide_key();
  }

  void operator()(const Heard::Waiting& m) {
    log_targets::meeting()->info("waiting for sound{}", m.retry_secs ? fmt::format(", trying again in {} s", *m.retry_secs) : "");
  }

  void operator()(const Heard::Retrying& m) {
    log_targets::meeting()->warn("listener: {}", m.message);
    // A retry without a code is only logged; the steps below treat a code as a refusal by the
    // service.
    if (!m.code) return;
    // The status tells whose key is in use: start_listener sets `cloud` to false when the user's
    // own key was found. A refused own key leads to the stop task and nothing is recorded; a
    // refused cloud key is recorded and, if a session is held, reported.
    if (!status.cloud) {
      if (tasks.stop_after_refusal) tasks.stop_after_refusal();
      return;
    }
    services::ErrorRecord record;
    record.kind = "refused";
    record.message = m.message;
    record.provider = "soniox";
    services::telemetry(app.states()).record_error("meeting", record);
    // The session is copied out under the lock, so the report task is called after the lock has
    // been released.
    auto session = meetings->with_inner([](MeetingsInner& inner) { return inner.session; });
    if (session && tasks.report_listen_problem) tasks.report_listen_problem(*session, *m.code, m.message);
  }

  void operator()(const Heard::Source& m) {
    log_targets::meeting()->info("listening to {} ({}{})", m.app, m.mode, m.device ? ", " + *m.device : std::string());
  }

  void operator()(const Heard::Partial& m) { emit_event(app, PartialEvent{m.text}); }

  void operator()(const Heard::Final& m) {
    // Decided once, so that the flag in the event always agrees with the path the sentence takes
    // below.
    const bool translate = wants_translation(m.lang, m.text, user_language(app));
    const std::int64_t start_ms = to_ms(m.start);
    const std::int64_t end_ms = to_ms(m.end);
    auto history = history_of(app);
    Result<std::int64_t> filed = history ? history->add_sentence(meeting_id, start_ms, end_ms, m.lang.value_or(""), m.text)
                                         : fail("the history is not open");
    // Without a row there is no id to refer to, so the sentence ends here: no event, no job and no
    // pending entry. Translation pieces that still come for it then find nothing waiting and are
    // dropped.
    if (!filed) {
      log_targets::meeting()->warn("could not file a sentence: {}", filed.error());
      return;
    }
    const std::int64_t id = *filed;
    log_targets::meeting()->info("sentence {} heard: {:.1f} s of speech, {} chars, {}", id, m.end - m.start,
                   unicode::code_points(m.text), m.lang.value_or("-"));
    emit_event(app, SentenceEvent{id, m.lang, m.text, start_ms, end_ms, translate});
    // The empty language marks the job as context only. Past this branch `m.lang` surely holds a
    // value, since wants_translation refuses a sentence without one; the dereference below relies
    // on that.
    if (!translate) {
      worker.send(SentenceJob{m.text, "", id, now(app)});
      return;
    }
    // The sentence goes to its own meeting's worker, also when another meeting runs by then.
    meetings->pending().await(app.clock(), meeting_id, m.seq, PendingTranslation{now(app), id, false, m.text, *m.lang},
                              [worker = worker, clock = std::weak_ptr<clock::Clock>(app.shared_clock())](
                                  const PendingTranslation& entry) {
                                log_targets::meeting()->warn("no translation from Soniox for sentence {}: the AI translates it",
                                               entry.sentence_id);
                                // The callback holds its own copy of the sender, which keeps the
                                // worker's queue open until the wait is over. It holds the clock
                                // only weakly, because a callback kept by the clock must not keep
                                // the clock alive in turn. If the clock has gone, the job is sent
                                // without a time.
                                std::optional<clock::Instant> queued_at;
                                if (auto running = clock.lock()) queued_at = running->monotonic();
                                worker.send(SentenceJob{entry.text, entry.lang, entry.sentence_id, queued_at});
                              });
  }

  void operator()(const Heard::Translation& m) {
    auto piece = meetings->pending().piece(meeting_id, m.seq, m.text, m.done);
    // Nothing waits under this number when the sentence was not filed, needed no translation, was
    // already finished or has gone to the AI after its wait. A late piece therefore cannot
    // overwrite the AI's translation.
    if (!piece) return;
    const PendingTranslation& entry = piece->entry;
    // The entry is a copy from before this piece, so the delay is logged for the first piece
    // alone.
    if (!entry.seen) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now(app) - entry.heard_at);
      log_targets::meeting()->info("sentence {} translated by soniox from {} ms after it was heard", entry.sentence_id,
                     waited.count());
    }
    if (piece->kind == TranslationPiece::Kind::to_ai) {
      log_targets::meeting()->warn("Soniox gave an empty translation for sentence {}: the AI translates it", entry.sentence_id);
      // The translation time starts now and not at `heard_at`, so the time spent waiting for the
      // speech service is left out.
      worker.send(SentenceJob{entry.text, entry.lang, entry.sentence_id, now(app)});
      return;
    }
    if (piece->kind == TranslationPiece::Kind::so_far) {
      emit_event(app, TranslationDeltaEvent{entry.sentence_id, m.text});
      return;
    }
    auto history = history_of(app);
    Result<void> filed = history ? history->set_translation(entry.sentence_id, m.text, "soniox")
                                 : fail("the history is not open");
    // Unlike a sentence that could not be filed, a translation that could not be filed is still
    // sent out below: its sentence already has an id, so the event has something to refer to. Only
    // the last piece's text is filed.
    if (!filed) log_targets::meeting()->warn("could not file a translation: {}", filed.error());
    emit_event(app, TranslationEvent{entry.sentence_id, m.text, "soniox"});
  }

  void operator()(const Heard::Silent& m) { log_targets::meeting()->info("the meeting app has been silent for {} s", m.secs); }

  void operator()(const Heard::Muted& m) {
    log_targets::meeting()->info("the output device is {}", m.muted ? "muted" : "playing again");
  }

  void operator()(const Heard::Paused&) {}
  void operator()(const Heard::Resumed&) {}

  void operator()(const Heard::Error& m) { log_targets::meeting()->warn("listener: {}", m.message); }

  // The end of the output that follows closes the meeting.
  void operator()(const Heard::Stopped&) {}
};

// The message's status change under the lock, then its state event when there is one; the status
// after the message.
MeetingStatus change_status(shell::App& app, Meetings& meetings, const Heard& heard) {
  // The rule reads and replaces the status under one lock, so no other change can slip in between.
  // An empty answer from the rule means no change, and then the clock is left alone as well. The
  // result is a copy, which lets the state event go out after the lock is released.
  auto [after, changed] = meetings.with_inner([&](MeetingsInner& inner) {
    auto next = apply(inner.status, heard);
    if (!next) return std::make_pair(inner.status, false);
    inner.status = std::move(*next);
    inner.update_clock(now(app));
    return std::make_pair(inner.status, true);
  });
  if (changed) emit_state(app, after);
  return after;
}

}  // namespace

// The tasks share ownership of the meetings but hold the app by reference, so the app must outlive
// every copy of them.
HeardTasks heard_tasks(shell::App& app, const std::shared_ptr<Meetings>& meetings, std::int64_t meeting_id) {
  HeardTasks tasks;
  tasks.provide_key = [&app, meetings, meeting_id] { provide_key(app, meetings, meeting_id); };
  tasks.stop_after_refusal = [&app, meetings] { stop_after_refusal(app, meetings); };
  tasks.report_listen_problem = [meetings](std::string session, std::uint16_t code, std::string message) {
    report_listen_problem(meetings, std::move(session), code, std::move(message));
  };
  return tasks;
}

void on_heard(shell::App& app, const std::shared_ptr<Meetings>& meetings, std::int64_t meeting_id, const Heard& heard,
              const JobSender& worker, const HeardTasks& tasks) {
  // The source is filed before the status shows it.
  if (const auto* source = std::get_if<Heard::Source>(&heard.message)) {
    // A failed write is ignored on purpose of the cast: the status and the log still take the new
    // source.
    if (auto history = history_of(app)) (void)history->set_meeting_app(meeting_id, source->app);
  }
  // Handler borrows its arguments by reference and must not outlive this call; whatever lasts
  // longer, such as the wait for a translation, makes its own copies.
  const MeetingStatus after = change_status(app, *meetings, heard);
  std::visit(Handler{app, meetings, meeting_id, worker, tasks, after}, heard.message);
}

// Length is counted in letters and digits for text with Japanese characters, otherwise in words.
// For a Vietnamese user "はい。" keeps 2 characters and is refused, while "そうです" keeps 4 and passes.
// For a Japanese user "Vâng." is 1 word and is refused, while "vâng ạ" is 2 and passes.
bool wants_translation(const std::optional<std::string>& lang, std::string_view text, records::Lang user) {
  if (!lang || (*lang != "ja" && *lang != "vi")) return false;
  if (*lang == records::word(user)) return false;
  std::size_t kept = 0;
  std::size_t words = 0;
  bool cjk = false;
  bool in_word = false;
  for (char32_t c : unicode::to_u32(text)) {
    if (unicode::is_white_space(c)) {
      in_word = false;
      continue;
    }
    // Since `in_word` is left as it is, "a-b" counts as one word but "a - b" as two, because the
    // spaces reset it.
    if (!unicode::is_alphabetic(c) && !unicode::is_numeric(c)) continue;  // dropped: does not split words
    ++kept;
    cjk = cjk || is_cjk(c);
    if (!in_word) ++words;
    in_word = true;
  }
  // A single CJK character switches the whole text to the character rule: "OK です" keeps 4
  // characters and passes by that count.
  return cjk ? kept >= 3 : words >= 2;
}

// 1.9996 s gives 1999 ms, not 2000. The product can lie outside the 64-bit range, where a plain
// cast would be undefined, hence the saturating conversion.
std::int64_t to_ms(double seconds) {
  return saturate::trunc_to<std::int64_t>(seconds * 1000.0);
}

}  // namespace tolvenmarch::meeting
