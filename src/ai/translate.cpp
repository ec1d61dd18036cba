/*
 * Runs one translation request through the router, passes its events on to the caller, and on the
 * way saves the answer and reports to telemetry. `translate` fills a shared `TranslateCall`, whose
 * `run` gives the router an event consumer and a completion handler. If the first answer seems to
 * be in the wrong language it is held back, and the same request runs a second time under the same
 * id. The second answer is passed on whatever its language, and `finished` is called after the
 * last run.
 */
#include "ai/translate.h"

#include <fmt/format.h>

#include <mutex>

#include "util/log.h"
#include "util/unicode.h"

namespace tolvenmarch::ai {
namespace {

using records::Direction;

std::string optional_text(const std::optional<std::uint64_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

// "ja_vi" → {"ja", "vi"}.
std::pair<std::string, std::string> languages(Direction d) {
  std::string_view w = records::word(d);
  // Without an underscore `cut` is npos and `cut + 1` wraps to 0, so both parts are the whole
  // word.
  auto cut = w.find('_');
  return {std::string(w.substr(0, cut)), std::string(w.substr(cut + 1))};
}

// Shared by both runs of one request.
struct TranslateCall {
  std::shared_ptr<provider::Router> router;
  TranslateServices services;
  std::uint64_t id = 0;
  std::shared_ptr<const records::TranslateRequest> request;
  std::vector<provider::Route> plan;
  std::vector<std::pair<std::string, std::string>> labels;
  std::function<void(records::StreamEvent)> send;
  std::function<void()> finished;
  std::chrono::steady_clock::time_point start;
  // Set while the first run's answer is handled and read in its completion handler. It is never
  // reset; `first_run` is what prevents a third run.
  bool ask_again = false;
  std::mutex warm_mutex;
  // Holds the value of the latest started event, so a second run overwrites what the first one
  // left.
  std::optional<bool> warm;

  void consume(bool first_run, records::StreamEvent event) {
    if (auto* started = std::get_if<records::StartedEvent>(&event)) {
      std::lock_guard lock(warm_mutex);
      warm = started->warm;
    } else if (auto* done = std::get_if<records::DoneEvent>(&event)) {
      // A held-back answer is neither sent, saved nor counted.
      if (!answered(first_run, *done)) return;
      std::optional<ai::SavedIds> saved;
      // Saving has to come before the send below: `done` points into `event`, which is moved away
      // there.
      if (services.save) saved = services.save(*request, done->sections, done->timing);
      send(std::move(event));
      if (saved) {
        // Follows the answer it belongs to, and is left out when nothing was saved.
        send(records::SavedEvent{saved->message_id, saved->thread_id});
        if (services.history_changed) services.history_changed();
      }
      return;
    } else if (auto* error = std::get_if<records::ErrorEvent>(&event)) {
      report(*error);
    }
    send(std::move(event));
  }

  // False when the answer is dropped for a second run.
  bool answered(bool first_run, const records::DoneEvent& done) {
    const auto& timing = done.timing;
    // Reviews are exempt from the language check, and so is the second run, which keeps a wrong
    // guess of the check from costing more than one extra run.
    if (first_run && !is_review(request->direction)) {
      if (looks_wrong_language(languages(request->direction).second, done.sections.translation)) {
        log::get("tolvenmarch_lib")->info("{} {}: answer in the wrong language, asking again", timing.provider, timing.model);
        ask_again = true;
        return false;
      }
    }
    log::get("tolvenmarch_lib")->info("{} {}: {} tokens, first token {} ms", timing.provider, timing.model,
                                      debug_text(timing.tokens), optional_text(timing.first_token_ms));
    if (services.telemetry) {
      services.telemetry->count_action(action_kind(request->direction, request->user_japanese));
      std::optional<std::int64_t> first_ms;
      if (timing.first_token_ms) first_ms = static_cast<std::int64_t>(*timing.first_token_ms);
      services.telemetry->record_latency(timing.provider, first_ms, static_cast<std::int64_t>(timing.total_ms));
    }
    return true;
  }

  void report(const records::ErrorEvent& error) {
    if (!services.telemetry) return;
    services::ErrorRecord report;
    report.kind = std::string(records::word(error.kind));
    report.message = error.message;
    report.provider = error.provider;
    if (error.provider) {
      // The error names a provider but no model, so the first model planned for that provider is
      // reported.
      for (const auto& [provider, model] : labels) {
        if (provider == *error.provider) {
          report.model = model;
          break;
        }
      }
    }
    // `start` is set once per request, so an error in the second run also counts the time of the
    // first.
    report.waited_ms = ms_since(start);
    {
      std::lock_guard lock(warm_mutex);
      report.warm = warm;
    }
    services.telemetry->record_error("translate", report);
  }

  void run(bool first_run, const std::shared_ptr<TranslateCall>& self) {
    // Both handlers hold `self`, which keeps the call alive for as long as the router keeps either
    // of them.
    auto consumer = [self, first_run](records::StreamEvent event) { self->consume(first_run, std::move(event)); };
    // Request and plan are passed without a move because a second run needs them again.
    router->run(request, std::move(consumer), plan, id, [self, first_run] {
      if (first_run && self->ask_again) {
        self->run(false, self);
        return;
      }
      // The callback is moved into a local and `send` is cleared first, so the call no longer
      // holds on to what the caller's callbacks captured when `finished` runs.
      auto finished = std::move(self->finished);
      self->send = nullptr;
      if (finished) finished();
    });
  }
};

}  // namespace

Result<void> translate(const std::shared_ptr<provider::Router>& router, TranslateServices services,
                       std::uint64_t request_id, records::TranslateRequest request,
                       std::function<void(records::StreamEvent)> send, std::function<void()> finished) {
  // Refused before anything has started: the caller learns of it from the return value, and
  // neither `send` nor `finished` is called.
  if (request.direction == Direction::writing_advice) return fail(std::string(kOnlyTranslateStreamed));
  // Changes the request in place, so it has to come before the request is made const below.
  if (services.fill_context) services.fill_context(request);
  auto call = std::make_shared<TranslateCall>();
  call->router = router;
  call->id = request_id;
  auto choice = request.ai;
  // The choice only shapes the plan, so the request that is run and saved no longer carries it.
  request.ai.reset();
  // Needs `services` before they are moved into the call.
  auto [plan, labels] = services.plan(choice);
  call->plan = std::move(plan);
  call->labels = std::move(labels);
  call->request = std::make_shared<const records::TranslateRequest>(std::move(request));
  call->services = std::move(services);
  call->send = std::move(send);
  call->finished = std::move(finished);
  call->start = std::chrono::steady_clock::now();
  call->run(true, call);
  return {};
}

// Guesses by counting letters: kanji and kana, accented letters in the ranges Vietnamese uses, and
// plain A to Z. Digits, spaces and punctuation count for nothing.
bool looks_wrong_language(std::string_view expected, std::string_view text) {
  std::size_t japanese = 0, vietnamese = 0, ascii = 0;
  for (char32_t c : unicode::to_u32(text)) {
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF)) ++japanese;
    else if ((c >= 0x00C0 && c <= 0x01B0) || (c >= 0x1EA0 && c <= 0x1EF9)) ++vietnamese;
    else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++ascii;
  }
  // Fewer than 12 counted letters are too few to judge, so a short answer always passes.
  if (japanese + vietnamese + ascii < 12) return false;
  std::size_t latin = vietnamese + ascii;
  // Vietnamese needs at least one accented letter: 20 plain letters alone are judged wrong, while
  // 15 plain, 5 accented and 8 Japanese pass, since 20 is not below 8.
  if (expected == "vi") return vietnamese == 0 || latin < japanese;
  // A tie passes: 10 Japanese against 12 Latin letters is wrong, 12 against 12 is not.
  if (expected == "ja") return japanese < latin;
  // Two accented letters are allowed, so "résumé" in an English answer does no harm; a third makes
  // it wrong.
  if (expected == "en") return ascii < japanese || vietnamese > 2;
  return false;
}

services::Counter action_kind(Direction direction, bool user_japanese) {
  if (is_review(direction)) return services::Counter::reviews;
  std::string user = user_japanese ? "ja" : "vi";
  auto [source, target] = languages(direction);
  // Writing out of the user's own language is a reply, and so is English into a language other
  // than the user's. For a Vietnamese user, "en" to "ja" counts as a reply and "en" to "vi" as a
  // translation.
  if (source == user || (source == "en" && target != user)) return services::Counter::replies;
  return services::Counter::translations;
}

std::string debug_text(const records::Tokens& tokens) {
  // Doubled braces print as single ones, giving for example "Tokens { input: Some(5), cached:
  // None, output: Some(9) }".
  return fmt::format("Tokens {{ input: {}, cached: {}, output: {} }}", optional_text(tokens.input),
                     optional_text(tokens.cached), optional_text(tokens.output));
}

bool is_review(Direction direction) {
  return direction == Direction::review_ja || direction == Direction::review_vi;
}

// The steady clock never runs backwards, so the difference can't be negative and the cast to
// unsigned holds. Part milliseconds are cut off: 1.9 ms gives 1.
std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace tolvenmarch::ai
