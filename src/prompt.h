// The two texts every AI request sends, whatever the back end: the fixed system text (the model's
// standing instructions) and the user message that `build_prompt` makes from one request: context
// blocks (user language, meeting subtitle, people, glossary, recent thread) and one <task> element
// holding the text. Outside text is escaped so it cannot open or close our tags. Also turns the
// review issues a model writes back into stored records. Nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prompt_wire.h"

namespace tolvenmarch::prompt {

// The version of this prompt, reported with every answer.
inline constexpr std::uint32_t kPromptVersion = 18;

// A person the message involves: names in both languages and the user's own note.
struct PromptPerson {
  std::string ja;
  std::string vi;
  std::string note;
  bool operator==(const PromptPerson&) const = default;
};

// A glossary term with its fixed translations.
struct PromptTerm {
  std::string ja;
  std::string vi;
  bool operator==(const PromptTerm&) const = default;
};

// One recent message of the conversation thread, as it was shown.
struct PromptMessage {
  std::string text;
  bool from_other = false;  // the other party wrote it
  bool operator==(const PromptMessage&) const = default;
};

// One request as the prompt builder reads it.
struct PromptInput {
  Direction direction = Direction::ja_vi;
  std::string text;
  Keigo keigo = Keigo::polite;
  bool keigo_chosen = false;
  bool user_japanese = false;    // the user's own language is Japanese (else Vietnamese)
  bool advice_japanese = false;  // writing advice about Japanese writing (else Vietnamese)
  bool subtitle = false;         // one sentence heard in a meeting
  std::vector<PromptPerson> people;
  std::vector<PromptTerm> glossary;
  std::vector<PromptMessage> thread;  // oldest first
  std::optional<std::string> listen_session;  // not part of the prompt; the cloud back end sends it
};

// The model's standing instructions: the same for every request kind and back end.
std::string_view system_text();

// The instruction in front of a writing-advice task.
std::string_view advice_instruction();

// The user message of one request; ends with "</task>".
std::string build_prompt(const PromptInput& input);

// "&" → "&amp;", "<" → "&lt;", ">" → "&gt;"; quotes are left alone.
std::string xml_escape(std::string_view text);

// One problem a review found; the field names are also the stored column names.
struct ReviewIssue {
  std::string kind;  // grammar, politeness, natural, spelling, word_choice or other
  std::string wrong;
  std::string fix;
  std::string explanation;
  bool operator==(const ReviewIssue&) const = default;
};

// Trims the parts; a change that changes nothing keeps its kind and explanation but loses wrong/fix.
ReviewIssue make_issue(std::string_view kind, std::string_view wrong, std::string_view fix,
                       std::string_view explanation);

// One of the six kind words for a kind as the model wrote it (in any of our three languages).
std::string normalize_mistake_kind(std::string_view kind);

}  // namespace tolvenmarch::prompt
