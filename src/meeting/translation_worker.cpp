/*
 * Turns the queue of heard sentences into AI translations, one job at a time and in arrival order.
 * For a job the worker builds a request from the sentence, the sentences before it, the glossary
 * and the listening session, makes a plan of back ends, takes a permit and hands the lot to the
 * router. The router's events come back through on_ai_translation, which shows them and files the
 * finished text, and the end of the run gives the permit back. The permits are what the worker and
 * the runs share, so a permit taken and never given back would narrow the queue for the rest of
 * the meeting.
 */
#include "meeting/translation_worker.h"

#include <algorithm>
#include <chrono>
#include <deque>

#include "ai/plan.h"
#include "glossary/glossary.h"
#include "glossary/team_glossary.h"
#include "history/history.h"
#include "provider/router.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "util/log_targets.h"
#include "util/unicode.h"

namespace tolvenmarch::meeting {
namespace {

// Whole milliseconds by the app's own clock, so `started` must come from that same clock.
std::int64_t ms_since(shell::App& app, clock::Instant started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now(app) - started).count();
}

// The glossary entries of the sentence and its context; none when the history is not open.
void add_glossary(shell::App& app, const settings::SettingsStore& store, records::TranslateRequest& request,
                  const std::vector<std::string>& context) {
  auto history = app.states().get<history::History>();
  auto team = app.states().get<team_glossary::TeamGlossaryCache>();
  if (!history || !team) return;
  // The context is passed along too, so a term from an earlier sentence can be chosen even when
  // this one does not repeat it.
  auto chosen = glossary::select_glossary(glossary::HistoryServices{*history, store, *team}, request.text, context, "");
  request.glossary = std::move(chosen.terms);
  request.people = std::move(chosen.people);
}

ai::PlanSources plan_sources(const Meetings& meetings) {
  ai::PlanSources sources;
  // The lambda holds its own copy of the secrets handle, so it does not depend on `meetings`
  // later. A stored but empty value reads as no secret at all.
  sources.read_secret = [secrets = meetings.setup().secrets](std::string_view name) -> std::optional<std::string> {
    auto value = secrets ? secrets->read(name) : std::nullopt;
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
  sources.codex_found = ai::codex_finder(meetings.setup().env);
  return sources;
}

// Whether the sentence is still in the history: a deleted meeting (or a wiped history) takes its
// sentences along, and nothing of them goes to an AI vendor afterwards.
bool still_kept(shell::App& app, std::int64_t sentence_id) {
  auto history = app.states().get<history::History>();
  if (!history) return true;
  auto kept = history->has_sentence(sentence_id);
  if (!kept) {
    log_targets::meeting()->warn("could not look up sentence {}: {}", sentence_id, kept.error());
    // A failed lookup counts as kept, like a history that is not open: a sentence is dropped only
    // when the history clearly answers that it is gone.
    return true;
  }
  if (!*kept) log_targets::meeting()->info("sentence {} was deleted before its AI translation: dropped", sentence_id);
  return *kept;
}

}  // namespace

void TranslationPermits::take() {
  std::unique_lock lock(mutex_);
  // The condition is checked again after every wake-up, so a spurious one cannot take the count
  // below zero.
  freed_.wait(lock, [&] { return free_ > 0; });
  --free_;
}

void TranslationPermits::give() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  // Notified after the lock is released, so the woken thread does not run straight into a mutex
  // still held here.
  freed_.notify_one();
}

std::vector<provider::Route> sentence_plan(std::vector<provider::Route> plan) {
  std::vector<provider::Route> kept;
  for (auto& route : plan) {
    // Changes the loop's route in place before the comparison below. Two Gemini routes that differ
    // in nothing but model and `expand` become equal here, and the second is dropped; comparing
    // first would ask the same model twice.
    if (auto* http = std::get_if<provider::Route::Http>(&route.target); http && http->kind == provider::ApiKind::gemini) {
      http->model = std::string(kSentenceGeminiModel);
      http->expand = false;
    }
    if (std::find(kept.begin(), kept.end(), route) == kept.end()) kept.push_back(std::move(route));
  }
  return kept;
}

records::TranslateRequest sentence_request(const SentenceJob& job, const std::vector<std::string>& context,
                                           bool user_japanese, std::optional<std::string> listen_session) {
  records::TranslateRequest request;
  request.text = job.text;
  request.direction = job.lang == "ja" ? records::Direction::ja_vi : records::Direction::vi_ja;
  request.keigo = records::Keigo::formal;
  request.user_japanese = user_japanese;
  request.subtitle = true;
  // Keeps the order of `context`, so the caller must pass it oldest first.
  for (const auto& text : context) request.thread.push_back(records::PromptMessage{text, true});
  request.listen_session = std::move(listen_session);
  return request;
}

void on_ai_translation(shell::App& app, clock::Instant started, std::int64_t sentence_id, std::size_t chars,
                       const records::StreamEvent& event) {
  if (auto* delta = std::get_if<records::DeltaEvent>(&event)) {
    emit_event(app, TranslationDeltaEvent{sentence_id, delta->sections.translation});
    return;
  }
  if (auto* done = std::get_if<records::DoneEvent>(&event)) {
    // Provider and model joined by a colon; the same text goes to the log, the history and the
    // event.
    const std::string translator = done->timing.provider + ":" + done->timing.model;
    log_targets::meeting()->info("sentence {} ({} chars) translated by {} in {} ms", sentence_id, chars, translator,
                   ms_since(app, started));
    auto history = app.states().get<history::History>();
    Result<void> filed = history ? history->set_translation(sentence_id, done->sections.translation, translator)
                                 : fail("the history is not open");
    if (!filed) log_targets::meeting()->warn("could not file a translation: {}", filed.error());
    // Sent even when filing failed: the reader still gets the translation, though the history
    // lacks it.
    emit_event(app, TranslationEvent{sentence_id, done->sections.translation, translator});
    return;
  }
  if (auto* error = std::get_if<records::ErrorEvent>(&event)) {
    log_targets::meeting()->warn("sentence {} ({} chars) not translated after {} ms: {} {}", sentence_id, chars,
                   ms_since(app, started), records::debug_name(error->kind), error->message);
    emit_event(app, TranslationErrorEvent{sentence_id, error->message});
  }
  // started, thinking and saved: nothing to show.
}

void translate_sentence_task(const std::shared_ptr<provider::Router>& router,
                             std::shared_ptr<const records::TranslateRequest> request, std::vector<provider::Route> plan,
                             shell::App& app, clock::Instant started, std::int64_t sentence_id, std::size_t chars,
                             std::shared_ptr<TranslationPermits> permits) {
  // Holds `app` by reference and the rest by value, so the app must outlive the run while the
  // worker's loop may move on to other jobs.
  auto consumer = [&app, started, sentence_id, chars](records::StreamEvent event) {
    on_ai_translation(app, started, sentence_id, chars, event);
  };
  // The callback shares ownership of the permits, so they still exist if a run ends after the
  // worker has returned.
  router->run(std::move(request), std::move(consumer), std::move(plan), router->next_request_id(),
              [permits] { permits->give(); });
}

void translation_worker(shell::App& app, const std::shared_ptr<Meetings>& meetings, std::int64_t meeting_id,
                        JobReceiver jobs) {
  // The receiver sits behind a shared pointer, so the lambda can be copied whatever the receiver
  // allows, and can call `receive` without being mutable.
  app.spawn_blocking([&app, meetings, meeting_id, jobs = std::make_shared<JobReceiver>(std::move(jobs))] {
    auto router = app.states().get<provider::Router>();
    auto store = app.states().get<settings::SettingsStore>();
    auto permits = std::make_shared<TranslationPermits>();
    const ai::PlanSources sources = plan_sources(*meetings);
    std::deque<std::string> heard;  // the last texts received, oldest first
    std::optional<std::string> session;  // the meeting's listening session, as last seen while it was the meeting
    while (auto job = jobs->receive()) {
      // Once the next meeting has begun, its session is not this meeting's.
      meetings->with_inner([&](MeetingsInner& inner) {
        // While another meeting is current the last value seen stays, so late jobs of this meeting
        // still carry their own session.
        if (inner.status.meeting_id == meeting_id) session = inner.session;
      });
      // Copied before the sentence joins `heard`, so it is never its own context. With A, B, C
      // heard and D arriving, the context is A, B, C and `heard` becomes B, C, D.
      std::vector<std::string> context(heard.begin(), heard.end());
      heard.push_back(job->text);
      if (heard.size() > kContextSentences) heard.pop_front();
      // Comes after the push, so a job without a language still serves as context for the
      // sentences that follow.
      if (job->lang.empty()) continue;
      if (!router || !store) {
        emit_event(app, TranslationErrorEvent{job->sentence_id, "the AI router is not available"});
        continue;
      }
      auto request = sentence_request(*job, context, store->language() == records::Lang::ja, session);
      add_glossary(app, *store, request, context);
      auto plan = sentence_plan(ai::provider_plan(*store, std::nullopt, sources));
      // Falls back to the present when the job carries no queueing time. Read before the wait for
      // a permit, so the logged time includes that wait.
      const clock::Instant started = job->queued_at.value_or(now(app));
      const std::size_t chars = unicode::code_points(job->text);
      permits->take();
      // The wait for a slot may have outlasted the meeting's record.
      if (!still_kept(app, job->sentence_id)) {
        // No run will start for this sentence, so its permit goes back here. Without this, three
        // dropped sentences would use up all three permits and the next `take` would wait forever.
        permits->give();
        continue;
      }
      translate_sentence_task(router, std::make_shared<const records::TranslateRequest>(std::move(request)),
                              std::move(plan), app, started, job->sentence_id, chars, permits);
    }
  });
}

}  // namespace tolvenmarch::meeting
