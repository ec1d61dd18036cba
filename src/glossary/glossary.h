// The personal glossary commands (glossary_list, glossary_add, glossary_update, glossary_delete)
// and the choice of glossary entries for one translation (select_glossary): personal entries first,
// newest first, then the team file's in file order; terms must occur in the text itself, people
// also count when named in the chat's name or the recent messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/history.h"
#include "records/translate_request.h"
#include "util/result.h"

namespace tolvenmarch::settings {
class SettingsStore;
}
namespace tolvenmarch::team_glossary {
class TeamGlossaryCache;
}

namespace tolvenmarch::glossary {

// What the history features reach of the application's managed state.
struct HistoryServices {
  history::History& history;
  const settings::SettingsStore& settings;
  team_glossary::TeamGlossaryCache& team_glossary;
};

struct GlossarySelection {
  std::vector<records::PromptTerm> terms;
  std::vector<records::PromptPerson> people;
};

// Never fails: an unreadable team file or a failing query just leaves those entries out.
GlossarySelection select_glossary(const HistoryServices& services, std::string_view text,
                                  const std::vector<std::string>& recent_texts, std::string_view chat_name);

// ja as a plain substring of the haystack, else vi lower-cased in the lower-cased haystack.
bool glossary_entry_matches(std::string_view ja, std::string_view vi, std::string_view haystack,
                            std::string_view lower_haystack);

// [{id, ja, vi, note, kind}], newest first.
Result<nlohmann::ordered_json> glossary_list(history::History& history);
Result<std::int64_t> glossary_add(history::History& history, const settings::SettingsStore& settings,
                                  std::string_view ja, std::string_view vi, std::string_view note,
                                  records::TermKind kind);
Result<void> glossary_update(history::History& history, const settings::SettingsStore& settings, std::int64_t id,
                             std::string_view ja, std::string_view vi, std::string_view note);
Result<void> glossary_delete(history::History& history, std::int64_t id);

}  // namespace tolvenmarch::glossary
