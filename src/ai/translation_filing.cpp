/*
 * Reads a conversation's past into a translate request and writes the accepted answer back to the
 * same history. The two steps meet only in the request: the context step drops a thread id it
 * cannot read and sets the user's language, and the filing step relies on both to choose between
 * an old and a new thread, the title and the authorship. The context step must therefore run
 * first. Filing stores the message before a review's verdict and issues, because those are saved
 * under the new message's id.
 */
#include "ai/translation_filing.h"

#include <string>
#include <vector>

#include "ai/translate.h"
#include "history/issue_lines.h"
#include "settings/settings_store.h"
#include "util/log.h"
#include "util/unicode.h"

namespace tolvenmarch::ai {

namespace {

constexpr std::size_t kTitleCharacters = 20;
constexpr std::size_t kTitleWords = 8;
constexpr std::string_view kDefaultTitleVi = "Thread mới";
constexpr std::string_view kDefaultTitleJa = "新しいスレッド";

auto filing_log() { return log::get("tolvenmarch_lib"); }


// The text a filed message contributes to the context: what was written in Japanese, or else the
// source.
std::string context_text(const history::ContextMessage& message) {
  // The direction words name source, then target: "ja_vi" gives the source, while "vi_ja" and
  // "review_ja" give the result, which for a review is the suggested text. Where no side is
  // Japanese, as in "vi_en", the source is used.
  if (message.direction.starts_with("ja_")) return unicode::trim(message.source);
  if (message.direction.ends_with("_ja")) return unicode::trim(message.result);
  return unicode::trim(message.source);
}

// Newest first within the budget; the first message that does not fit ends the walk.
std::vector<records::PromptMessage> fit_context(const std::vector<history::ContextMessage>& messages) {
  std::vector<records::PromptMessage> kept;
  std::size_t total = 0;
  // A shortened text has at most 400 characters, so four full ones add up to 400, 800, 1200 and
  // 1600: three stay and the fourth ends the walk. Going on to older, shorter messages would leave
  // a hole in the conversation.
  for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
    // A Vietnamese review costs none of the budget, though it took up a place in the list handed
    // in.
    if (message->direction == "review_vi") continue;
    std::string text = shorten_context_text(context_text(*message));
    total += unicode::code_points(text);
    if (!kept.empty() && total > kContextBudget) break;
    kept.push_back({std::move(text), !message->mine});
  }
  // The walk ran backwards, so this restores the order in which the messages came.
  return {kept.rbegin(), kept.rend()};
}

// Counts in UTF-32 so that a multi-byte character is not split. A text no longer than `count`
// comes back whole.
std::string last_code_points(std::string_view text, std::size_t count) {
  std::u32string points = unicode::to_u32(text);
  std::string tail;
  for (std::size_t i = points.size() > count ? points.size() - count : 0; i < points.size(); ++i) {
    unicode::append_utf8(tail, points[i]);
  }
  return tail;
}

std::string first_line(std::string_view text) {
  std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

// Any run of white space, line breaks included, becomes one space, so unlike first_line this can
// draw a title from several lines.
std::string first_words(std::string_view text, std::size_t count) {
  std::string joined;
  std::string word;
  std::size_t words = 0;
  auto finish_word = [&] {
    if (word.empty()) return;
    if (words++ > 0) joined += ' ';
    joined += word;
    word.clear();
  };
  for (char32_t point : unicode::to_u32(text)) {
    if (words == count) break;
    if (unicode::is_white_space(point)) {
      finish_word();
    } else {
      unicode::append_utf8(word, point);
    }
  }
  // A word that ends the text has no white space after it to finish it, so it is added here if the
  // limit still allows.
  if (words < count) finish_word();
  return joined;
}

// The request text or an answer section, by direction and the user's language.
std::string_view title_source(const records::TranslateRequest& request, const records::Sections& sections) {
  // Picks the side in the user's own language where there is one: for ja_vi a Japanese user gets
  // the request text, others the translation. The returned view points into the arguments, which
  // must outlive it.
  bool ja = request.user_japanese;
  switch (request.direction) {
    case records::Direction::ja_vi:
    case records::Direction::en_vi: return ja ? std::string_view(request.text) : sections.translation;
    case records::Direction::vi_ja:
    case records::Direction::en_ja: return ja ? std::string_view(sections.translation) : request.text;
    case records::Direction::review_ja: return ja ? sections.suggestion : sections.suggestion_vi;
    case records::Direction::review_vi: return ja ? sections.suggestion_vi : sections.suggestion;
    default: return request.text;
  }
}

// Text leaving the user's side counts as theirs. English is judged by its target: en_vi is a
// Japanese user's own text and en_ja is not. Reviews fall to the default, being of the user's own
// writing. The stored flag comes back, inverted, in fit_context.
bool written_by_user(const records::TranslateRequest& request) {
  switch (request.direction) {
    case records::Direction::ja_vi:
    case records::Direction::ja_en:
    case records::Direction::en_vi: return request.user_japanese;
    case records::Direction::vi_ja:
    case records::Direction::vi_en:
    case records::Direction::en_ja: return !request.user_japanese;
    default: return true;
  }
}

// An absent count stays absent, so it is not mistaken for a measured zero.
std::optional<std::int64_t> signed_count(std::optional<std::uint64_t> value) {
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

history::NewMessage new_message(const records::TranslateRequest& request, const records::Sections& sections,
                                const records::Timing& timing, const std::string& main_text) {
  history::NewMessage message;
  message.direction = std::string(records::word(request.direction));
  message.source = request.text;
  message.result = main_text;
  // For a review this field holds the Vietnamese suggestion in place of a back translation.
  message.back = is_review(request.direction) ? sections.suggestion_vi : sections.back_translation;
  message.model = timing.model;
  message.prompt_version = timing.prompt_version;
  message.first_token_ms = signed_count(timing.first_token_ms);
  message.total_ms = static_cast<std::int64_t>(timing.total_ms);
  message.mine = written_by_user(request);
  message.input_tokens = signed_count(timing.tokens.input);
  message.cached_tokens = signed_count(timing.tokens.cached);
  message.output_tokens = signed_count(timing.tokens.output);
  return message;
}

// The message in the request's thread, or in a new thread made for it in the same transaction.
std::optional<SavedIds> file_message(history::History& history, const records::TranslateRequest& request,
                                     const records::Sections& sections, const history::NewMessage& message) {
  if (request.thread_id) {
    auto id = history.add_message(*request.thread_id, message);
    if (!id) {
      filing_log()->warn("could not save the translation: {}", id.error());
      return std::nullopt;
    }
    return SavedIds{*id, *request.thread_id};
  }
  // From here the conversation id is dereferenced unchecked, so the caller must have made sure it
  // is set, as save_translation does.
  std::string title = thread_title(title_source(request, sections), request.user_japanese);
  auto filed = history.add_thread_with_message(*request.conversation_id, title, message);
  if (!filed) {
    if (filed.error().creating_thread) {
      filing_log()->warn("could not create a thread: {}", filed.error().text);
    } else {
      filing_log()->warn("could not save the translation: {}", filed.error().text);
    }
    return std::nullopt;
  }
  return SavedIds{filed->message_id, filed->thread_id};
}

}  // namespace

std::string shorten_context_text(std::string_view text) {
  // A text of 401 characters becomes 266 + 1 + 133 = 400, so the shortened form never exceeds the
  // whole-text limit.
  if (unicode::code_points(text) <= kLongestWholeText) return std::string(text);
  return unicode::cut(text, kShortenedHead) + "…" + last_code_points(text, kShortenedTail);
}

std::string thread_title(std::string_view text, bool user_japanese) {
  // Trimming comes first, since a leading blank line would otherwise make the first line empty.
  // Japanese is written without spaces between words, so its limit is in characters.
  std::string title = user_japanese ? unicode::cut(first_line(unicode::trim(text)), kTitleCharacters)
                                    : first_words(text, kTitleWords);
  if (title.empty()) return std::string(user_japanese ? kDefaultTitleJa : kDefaultTitleVi);
  return title;
}

void translation_context(const glossary::HistoryServices& services, records::TranslateRequest& request) {
  request.thread.clear();
  if (request.thread_id) {
    auto thread = services.history.thread(*request.thread_id);
    if (thread && *thread) {
      auto messages = services.history.thread_context(*request.thread_id, kContextMessages);
      if (messages) request.thread = fit_context(*messages);
    } else {
      // With the id gone, file_message later opens a new thread instead of adding to an unreadable
      // one. If only the messages fail to load, the id stays and the request goes on without
      // thread context.
      request.thread_id.reset();
    }
  }

  std::string chat_name;
  if (request.conversation_id) {
    auto conversation = services.history.conversation(*request.conversation_id);
    if (conversation && *conversation) chat_name = (*conversation)->name;
  }

  // Uses the fitted, shortened texts, so this must follow the filling of the thread: messages
  // beyond the budget do not influence the glossary.
  std::vector<std::string> recent;
  recent.reserve(request.thread.size());
  for (const auto& message : request.thread) recent.push_back(message.text);
  auto chosen = glossary::select_glossary(services, request.text, recent, chat_name);
  request.glossary = std::move(chosen.terms);
  request.people = std::move(chosen.people);

  request.user_japanese = services.settings.language() == settings::Lang::ja;
}

std::optional<SavedIds> save_translation(history::History& history, const records::TranslateRequest& request,
                                         const records::Sections& sections, const records::Timing& timing) {
  // A thread id alone is not enough: without a conversation id nothing is filed, even into an
  // existing thread.
  if (!request.conversation_id || request.direction == records::Direction::writing_advice) return std::nullopt;
  const std::string& main_text = is_review(request.direction) ? sections.suggestion : sections.translation;
  if (unicode::trim(main_text).empty()) return std::nullopt;

  auto saved = file_message(history, request, sections, new_message(request, sections, timing, main_text));
  if (!saved || !is_review(request.direction)) return saved;

  std::string verdict = unicode::to_lower(unicode::trim(sections.verdict));
  auto issues = history::collect_parsed_issues(sections.issues);
  std::string_view lang = request.direction == records::Direction::review_ja ? "ja" : "vi";
  // The message is already stored, so a failure here costs only the verdict and issues, and the
  // ids still go back to the caller.
  if (auto reviewed = history.save_review(saved->message_id, lang, verdict, issues); !reviewed) {
    filing_log()->warn("could not save the review: {}", reviewed.error());
  }
  return saved;
}

}  // namespace tolvenmarch::ai
