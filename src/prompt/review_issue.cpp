/*
 * Tidies one issue as the model reported it: `make_issue` trims the texts, sends the kind through
 * `normalize_mistake_kind` and its word table, and drops a correction that changes nothing.
 */
#include "prompt/review_issue.h"

#include <array>
#include <utility>

#include "util/unicode.h"

namespace tolvenmarch::prompt {

namespace {

// Spellings must be in lower case, because the lookup lowers its input first. The count must match
// the entries: a spare slot would be an empty pair, and a blank kind would then come back empty
// instead of "other".
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kKindWords = {{
    {"grammar", "grammar"},         {"文法", "grammar"},         {"ngữ pháp", "grammar"},
    {"politeness", "politeness"},   {"keigo", "politeness"},     {"敬語", "politeness"},
    {"xưng hô", "politeness"},      {"呼び方", "politeness"},    {"kính ngữ", "politeness"},
    {"natural", "natural"},         {"naturalness", "natural"},  {"自然さ", "natural"},
    {"tự nhiên", "natural"},        {"spelling", "spelling"},    {"表記", "spelling"},
    {"dấu", "spelling"},            {"chính tả", "spelling"},    {"word_choice", "word_choice"},
    {"word choice", "word_choice"}, {"語彙", "word_choice"},     {"dùng từ", "word_choice"},
}};

}  // namespace

std::string normalize_mistake_kind(std::string_view text) {
  std::string word = unicode::to_lower(unicode::trim(text));
  for (const auto& [spelling, kind] : kKindWords) {
    if (word == spelling) return std::string(kind);
  }
  return "other";
}

ReviewIssue make_issue(std::string_view kind, std::string_view wrong, std::string_view fix,
                       std::string_view explanation) {
  ReviewIssue issue{normalize_mistake_kind(kind), unicode::trim(wrong), unicode::trim(fix), unicode::trim(explanation)};
  // Compared after trimming, so "a " and "a" count as equal; kind and explanation stay.
  if (issue.wrong == issue.fix) {
    issue.wrong.clear();
    issue.fix.clear();
  }
  return issue;
}

}  // namespace tolvenmarch::prompt
