// The meeting's AI translations: sentences the speech service has not begun to translate within six
// seconds reach the meeting's translation worker, which asks the AI back ends through the router's
// plan with a prompt made for subtitles (the last three sentences heard as context, the glossary,
// formal keigo). At most three translations run at once; the worker waits for a free one before it
// takes the next job, so later jobs queue in arrival order. Each answer reaches the subtitles
// window as `meeting` events and the finished translation is filed with its sentence.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "meeting/meeting_state.h"
#include "meeting/sentence_queue.h"
#include "provider/route.h"
#include "records/stream_event.h"
#include "records/translate_request.h"

namespace tolvenmarch::provider {
class Router;
}

namespace tolvenmarch::meeting {

// How many AI translations of one meeting run at the same time.
inline constexpr std::size_t kTranslationPermits = 3;
// How many earlier sentences a translation sees.
inline constexpr std::size_t kContextSentences = 3;
// The Gemini model every meeting sentence asks, whatever the settings name: the fastest.
inline constexpr std::string_view kSentenceGeminiModel = "gemini-3.5-flash-lite";

// The meeting's translation slots. `take` waits for a free one; `give` frees one.
class TranslationPermits {
 public:
  explicit TranslationPermits(std::size_t count = kTranslationPermits) : free_(count) {}
  void take();
  void give();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t free_;
};

// The plan for a meeting sentence: Gemini HTTP routes ask kSentenceGeminiModel and never widen to
// other models (the key stays); a route equal to an earlier one is dropped, the first kept in place.
std::vector<provider::Route> sentence_plan(std::vector<provider::Route> plan);

// The sentence's request without its glossary: `ja_vi` for "ja", `vi_ja` for any other language;
// formal keigo; the context as messages of the other party, oldest first.
records::TranslateRequest sentence_request(const SentenceJob& job, const std::vector<std::string>& context,
                                           bool user_japanese, std::optional<std::string> listen_session);

// Shows one event of a sentence's AI translation and files the finished one. `started`: when the
// job was handled (the wait for a slot counts); `chars`: the sentence's length in characters.
void on_ai_translation(shell::App& app, clock::Instant started, std::int64_t sentence_id, std::size_t chars,
                       const records::StreamEvent& event);

// Runs the plan for one sentence under a request id of its own (no page learns it, so no page can
// cancel it); every event goes to on_ai_translation; the permit is given back when the run ends.
void translate_sentence_task(const std::shared_ptr<provider::Router>& router,
                             std::shared_ptr<const records::TranslateRequest> request, std::vector<provider::Route> plan,
                             shell::App& app, clock::Instant started, std::int64_t sentence_id, std::size_t chars,
                             std::shared_ptr<TranslationPermits> permits);

// The worker of meeting `meeting_id`, on the blocking pool until every sender of the queue is gone.
// Jobs without a language are context only. Its requests carry this meeting's listening session,
// never a later meeting's; a sentence deleted from the history meanwhile is dropped, not sent.
void translation_worker(shell::App& app, const std::shared_ptr<Meetings>& meetings, std::int64_t meeting_id,
                        JobReceiver jobs);

}  // namespace tolvenmarch::meeting
