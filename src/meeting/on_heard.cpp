#include "meeting/on_heard.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "history/history.h"
#include "meeting/controls.h"
#include "meeting/listen_keys.h"
#include "services/services.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "util/log.h"
#include "util/unicode.h"

namespace tolvenmarch::meeting {
namespace {

auto logger() { return log::get("tolvenmarch_lib::meeting"); }

std::shared_ptr<history::History> history_of(shell::App& app) { return app.states().get<history::History>(); }

records::Lang user_language(shell::App& app) {
  auto store = app.states().get<settings::SettingsStore>();
  return store ? store->language() : records::Lang::vi;
}

bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xFF66 && c <= 0xFF9F);
}

struct Handler {
  shell::App& app;
  const std::shared_ptr<Meetings>& meetings;
  std::int64_t meeting_id;
  const JobSender& worker;
  const HeardTasks& tasks;

  template <class Change>
  void change(Change&& fn) {
    meetings->change_status(app, [&](MeetingsInner& inner) { fn(inner.status); });
  }

  void operator()(const Heard::Ready& m) {
    logger()->info("listening through Soniox, connected in {} ms", m.load_ms);
    change([](MeetingStatus& s) {
      s.ready = true;
      s.waiting = false;
      s.reconnecting = false;
      s.cloud_problem.reset();
    });
  }

  void operator()(const Heard::NeedKey&) {
    change([](MeetingStatus& s) {
      s.ready = false;
      s.waiting = false;
    });
    if (tasks.provide_key) tasks.provide_key();
  }

  void operator()(const Heard::Waiting& m) {
    logger()->info("waiting for sound{}", m.retry_secs ? fmt::format(", trying again in {} s", *m.retry_secs) : "");
    change([](MeetingStatus& s) {
      s.ready = false;
      s.waiting = true;
    });
  }

  void operator()(const Heard::Retrying& m) {
    logger()->warn("listener: {}", m.message);
    auto [cloud, session] = meetings->with_inner([](MeetingsInner& inner) {
      return std::make_pair(inner.status.cloud, inner.session);
    });
    if (!m.code) {
      change([](MeetingStatus& s) { s.reconnecting = true; });
      return;
    }
    if (cloud) {
      change([](MeetingStatus& s) { s.cloud_problem = "unavailable"; });
      services::ErrorRecord record;
      record.kind = "refused";
      record.message = m.message;
      record.provider = "soniox";
      services::telemetry(app.states()).record_error("meeting", record);
      if (session && tasks.report_listen_problem) tasks.report_listen_problem(*session, *m.code, m.message);
      return;
    }
    change([&](MeetingStatus& s) {
      s.error = m.message;
      s.error_code = m.code;
    });
    if (tasks.stop_after_refusal) tasks.stop_after_refusal();
  }

  void operator()(const Heard::Source& m) {
    logger()->info("listening to {} ({}{})", m.app, m.mode, m.device ? ", " + *m.device : std::string());
    if (auto history = history_of(app)) (void)history->set_meeting_app(meeting_id, m.app);
    change([&](MeetingStatus& s) {
      s.app = m.app;
      s.mode = m.mode;
      s.device = m.device;
      s.silent = false;
    });
  }

  void operator()(const Heard::Partial& m) {
    auto copy = meetings->with_inner([&](MeetingsInner& inner) -> std::optional<MeetingStatus> {
      if (!inner.status.silent) return std::nullopt;
      inner.status.silent = false;
      inner.update_clock(now(app));
      return inner.status;
    });
    if (copy) emit_state(app, *copy);
    emit_event(app, PartialEvent{m.text});
  }

  void operator()(const Heard::Final& m) {
    const bool translate = wants_translation(m.lang, m.text, user_language(app));
    const std::int64_t start_ms = to_ms(m.start);
    const std::int64_t end_ms = to_ms(m.end);
    auto history = history_of(app);
    Result<std::int64_t> filed = history ? history->add_sentence(meeting_id, start_ms, end_ms, m.lang.value_or(""), m.text)
                                         : fail("the history is not open");
    if (!filed) {
      logger()->warn("could not file a sentence: {}", filed.error());
      return;
    }
    const std::int64_t id = *filed;
    logger()->info("sentence {} heard: {:.1f} s of speech, {} chars, {}", id, m.end - m.start,
                   unicode::code_points(m.text), m.lang.value_or("-"));
    emit_event(app, SentenceEvent{id, m.lang, m.text, start_ms, end_ms, translate});
    if (!translate) {
      worker.send(SentenceJob{m.text, "", id, now(app)});
      return;
    }
    meetings->pending().add(meeting_id, m.seq, PendingTranslation{now(app), id, false, m.text, *m.lang});
    await_soniox_translation(app, meetings, worker, meeting_id, m.seq, id, m.text, *m.lang);
  }

  void operator()(const Heard::Translation& m) {
    // An empty finished translation is none: the AI translates the sentence instead.
    const bool empty_done = m.done && unicode::trim(m.text).empty();
    auto entry = meetings->pending().piece(meeting_id, m.seq, m.done);
    if (!entry) return;
    if (!entry->seen) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now(app) - entry->heard_at);
      logger()->info("sentence {} translated by soniox from {} ms after it was heard", entry->sentence_id,
                     waited.count());
    }
    if (empty_done) {
      logger()->warn("Soniox gave an empty translation for sentence {}: the AI translates it", entry->sentence_id);
      worker.send(SentenceJob{entry->text, entry->lang, entry->sentence_id, now(app)});
      return;
    }
    if (!m.done) {
      emit_event(app, TranslationDeltaEvent{entry->sentence_id, m.text});
      return;
    }
    auto history = history_of(app);
    Result<void> filed = history ? history->set_translation(entry->sentence_id, m.text, "soniox")
                                 : fail("the history is not open");
    if (!filed) logger()->warn("could not file a translation: {}", filed.error());
    emit_event(app, TranslationEvent{entry->sentence_id, m.text, "soniox"});
  }

  void operator()(const Heard::Silent& m) {
    logger()->info("the meeting app has been silent for {} s", m.secs);
    change([](MeetingStatus& s) { s.silent = true; });
  }

  void operator()(const Heard::Muted& m) {
    logger()->info("the output device is {}", m.muted ? "muted" : "playing again");
    change([&](MeetingStatus& s) { s.muted = m.muted; });
  }

  void operator()(const Heard::Paused&) {
    change([](MeetingStatus& s) { s.paused = true; });
  }

  void operator()(const Heard::Resumed&) {
    change([](MeetingStatus& s) { s.paused = false; });
  }

  void operator()(const Heard::Error& m) {
    logger()->warn("listener: {}", m.message);
    change([&](MeetingStatus& s) {
      s.error = m.message;
      s.error_code = m.code;
    });
  }

  // The end of the output that follows closes the meeting.
  void operator()(const Heard::Stopped&) {}
};

}  // namespace

HeardTasks heard_tasks(shell::App& app, const std::shared_ptr<Meetings>& meetings) {
  HeardTasks tasks;
  tasks.provide_key = [&app, meetings] { provide_key(app, meetings); };
  tasks.stop_after_refusal = [&app, meetings] { stop_after_refusal(app, meetings); };
  tasks.report_listen_problem = [meetings](std::string session, std::uint16_t code, std::string message) {
    report_listen_problem(meetings, std::move(session), code, std::move(message));
  };
  return tasks;
}

void on_heard(shell::App& app, const std::shared_ptr<Meetings>& meetings, std::int64_t meeting_id, const Heard& heard,
              const JobSender& worker, const HeardTasks& tasks) {
  std::visit(Handler{app, meetings, meeting_id, worker, tasks}, heard.message);
}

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
    if (!unicode::is_alphabetic(c) && !unicode::is_numeric(c)) continue;  // dropped: does not split words
    ++kept;
    cjk = cjk || is_cjk(c);
    if (!in_word) ++words;
    in_word = true;
  }
  return cjk ? kept >= 3 : words >= 2;
}

std::int64_t to_ms(double seconds) {
  const double ms = seconds * 1000.0;
  if (std::isnan(ms)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (ms >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (ms < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(ms));
}

void await_soniox_translation(shell::App& app, const std::shared_ptr<Meetings>& meetings, const JobSender& worker,
                              std::int64_t meeting_id, std::uint64_t seq, std::int64_t sentence_id, std::string text,
                              std::string lang) {
  app.clock().after(kSonioxTranslationWait, [meetings, worker, meeting_id, seq, sentence_id, text = std::move(text),
                                             lang = std::move(lang), clock = std::weak_ptr<clock::Clock>(app.shared_clock())] {
    // The sentence goes to its own meeting's worker, also when another meeting runs by now.
    if (!meetings->pending().take_unseen(meeting_id, seq, sentence_id)) return;
    logger()->warn("no translation from Soniox for sentence {}: the AI translates it", sentence_id);
    std::optional<clock::Instant> queued_at;
    if (auto running = clock.lock()) queued_at = running->monotonic();
    worker.send(SentenceJob{text, lang, sentence_id, queued_at});
  });
}

}  // namespace tolvenmarch::meeting
