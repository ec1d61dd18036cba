// The translate command's work: the prompt context is gathered, the plan made, and the router runs
// it, every event going to the page's channel in order:
//   started, (thinking), delta…, done, then saved {messageId, threadId} once the answer is filed,
//   then `history:changed`; or the one final error.
// A finished translation that is plainly in the wrong language is not shown: the whole plan is
// asked once more (never a third time), so the page sees a second `started` and fresh deltas.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/plan.h"
#include "ai/translation_filing.h"
#include "provider/router.h"
#include "records/stream_event.h"
#include "records/translate_request.h"
#include "services/services.h"
#include "util/result.h"

namespace tolvenmarch::ai {

inline constexpr std::string_view kOnlyTranslateStreamed = "only translate and review are streamed";

// What `translate` reaches outside the router.
struct TranslateServices {
  std::function<void(records::TranslateRequest&)> fill_context;  // translation_context
  // The plan and its (provider, model) labels for the request's choice.
  std::function<std::pair<std::vector<provider::Route>, std::vector<std::pair<std::string, std::string>>>(
      const std::optional<AiChoice>& choice)>
      plan;
  std::function<std::optional<ai::SavedIds>(const records::TranslateRequest&, const records::Sections&,
                                        const records::Timing&)>
      save;                                 // save_translation
  std::function<void()> history_changed;  // emits `history:changed` with a null payload
  std::shared_ptr<services::Telemetry> telemetry;  // none: nothing is counted
};

// Runs the request as `request_id`; `send` gets every event, `finished` is called once after the
// last. Fails at once, sending nothing, for a writing-advice request.
Result<void> translate(const std::shared_ptr<provider::Router>& router, TranslateServices services,
                       std::uint64_t request_id, records::TranslateRequest request,
                       std::function<void(records::StreamEvent)> send, std::function<void()> finished);

// Whether a translation meant to be in `expected` ("vi", "ja" or "en") plainly is not.
bool looks_wrong_language(std::string_view expected, std::string_view text);

// How the day's counters count this finished request.
services::Counter action_kind(records::Direction direction, bool user_japanese);

// "Tokens { input: Some(10), cached: None, output: Some(3) }", for log lines.
std::string debug_text(const records::Tokens& tokens);

// The two review directions (review_ja, review_vi): the user's own text checked, not translated.
bool is_review(records::Direction direction);

// Whole milliseconds since `start` on the steady clock.
std::uint64_t ms_since(std::chrono::steady_clock::time_point start);

}  // namespace tolvenmarch::ai
