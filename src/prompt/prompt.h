// The two texts every AI request sends, whatever the back end: the fixed system text (the model's
// standing instructions) and the user message that `build_prompt` makes from one request: context
// blocks (user language, meeting subtitle, people, glossary, recent thread) and one <task> element
// holding the text. Outside text is escaped so it cannot open or close our tags. The review issues
// a model writes back become records through prompt/review_issue.h. Nothing here fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "prompt/review_issue.h"
#include "records/translate_request.h"

namespace tolvenmarch::prompt {

// The version of this prompt, reported with every answer.
inline constexpr std::uint32_t kPromptVersion = 18;

// One request as the prompt builder reads it: the translate request with its prompt context.
using PromptInput = records::TranslateRequest;
using records::PromptMessage;
using records::PromptPerson;
using records::PromptTerm;

// The model's standing instructions: the same for every request kind and back end.
std::string_view system_text();

// The instruction in front of a writing-advice task.
std::string_view advice_instruction();

// The user message of one request; ends with "</task>".
std::string build_prompt(const PromptInput& input);

// "&" → "&amp;", "<" → "&lt;", ">" → "&gt;"; quotes are left alone.
std::string xml_escape(std::string_view text);

}  // namespace tolvenmarch::prompt
