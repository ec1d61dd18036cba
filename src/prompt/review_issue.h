// One problem that a review found, and the two rules that tidy what the AI reported: the kind
// mapped onto the six kinds the program knows, and wrong/fix cleared when they say the same thing.
#pragma once

#include <string>
#include <string_view>

namespace tolvenmarch::prompt {

struct ReviewIssue {
  std::string kind;  // "grammar", "politeness", "natural", "spelling", "word_choice" or "other"
  std::string wrong;
  std::string fix;
  std::string explanation;

  bool operator==(const ReviewIssue&) const = default;
};

// Maps the AI's wording of a kind (English, Japanese or Vietnamese, any case) to one of the six kinds.
std::string normalize_mistake_kind(std::string_view text);

// Trims every field, normalises the kind and clears wrong and fix when they are equal.
ReviewIssue make_issue(std::string_view kind, std::string_view wrong, std::string_view fix,
                       std::string_view explanation);

}  // namespace tolvenmarch::prompt
