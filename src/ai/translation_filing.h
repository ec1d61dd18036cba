// What a translate request takes from the history and gives back to it. translation_context fills
// the request's context (recent thread messages, glossary terms and people, the user's language)
// before any AI is asked; save_translation files the accepted answer (a new thread when the
// request has none, the message, a review's verdict and issues). Neither ever fails upward: a
// history problem narrows the context or is logged.
#pragma once

#include <cstdint>
#include <optional>

#include "glossary/glossary.h"
#include "records/stream_event.h"
#include "records/translate_request.h"

namespace tolvenmarch::ai {

struct SavedIds {
  std::int64_t message_id = 0;
  std::int64_t thread_id = 0;
};

inline constexpr std::size_t kContextMessages = 12;
inline constexpr std::size_t kLongestWholeText = 400;
inline constexpr std::size_t kShortenedHead = 266;
inline constexpr std::size_t kShortenedTail = 133;
inline constexpr std::size_t kContextBudget = 1200;

// Replaces the request's thread messages, glossary and people and sets its user-is-Japanese flag;
// clears its thread id when that thread is gone or cannot be read.
void translation_context(const glossary::HistoryServices& services, records::TranslateRequest& request);

// Files the answer; none when nothing was filed (no conversation, writing advice, a blank answer,
// or a database failure, which is logged).
std::optional<SavedIds> save_translation(history::History& history, const records::TranslateRequest& request,
                                         const records::Sections& sections, const records::Timing& timing);

// A text over 400 characters as its first 266, "…" and its last 133.
std::string shorten_context_text(std::string_view text);

// The title of a new thread, from the text the direction and the user's language pick.
std::string thread_title(std::string_view text, bool user_japanese);

}  // namespace tolvenmarch::ai
