/*
 * Chooses the glossary entries to go with one text, and checks edits of the personal glossary
 * before they reach the History. A selection loads the team file and the personal rows, then feeds
 * them through one Chooser, personal rows first, so a personal entry wins over a team entry of the
 * same kind and ja. The edit functions refuse a blank side themselves and otherwise hand back the
 * History's own result.
 */
#include "glossary/glossary.h"

#include <algorithm>

#include "glossary/team_glossary.h"
#include "settings/settings_store.h"
#include "util/unicode.h"

namespace tolvenmarch::glossary {

namespace {

constexpr std::string_view kBothSidesNeededVi = "Cần cả tiếng Nhật và tiếng Việt";
constexpr std::string_view kBothSidesNeededJa = "日本語とベトナム語の両方が必要です";

// Trimming is only for the test, so a side of nothing but spaces counts as missing while callers
// pass the texts on untrimmed.
Result<void> check_both_sides(const settings::SettingsStore& settings, std::string_view ja, std::string_view vi) {
  if (!unicode::trim(ja).empty() && !unicode::trim(vi).empty()) return {};
  return fail(std::string(settings.language() == settings::Lang::ja ? kBothSidesNeededJa : kBothSidesNeededVi));
}

// Common shape of a personal row and a team term, so one consider serves both. It holds views
// only: the row must outlive the call, and the Chooser copies what it keeps.
struct Entry {
  std::string_view ja;
  std::string_view vi;
  std::string_view note;
  bool person = false;
};

class Chooser {
 public:
  // lower_people_ is built from the member people_, because the parameter has been moved from by
  // then; this needs people_ to stay declared before it. text_ is a view, so the caller's text
  // must outlive the Chooser.
  Chooser(std::string_view text, std::string people_haystack)
      : text_(text),
        lower_text_(unicode::to_lower(text)),
        people_(std::move(people_haystack)),
        lower_people_(unicode::to_lower(people_)) {}

  void consider(const Entry& entry) {
    if (entry.person) {
      if (!glossary_entry_matches(entry.ja, entry.vi, people_, lower_people_)) return;
      // The first entry with a given ja stays, whatever its vi: after {会議, họp}, a later {会議, cuộc
      // họp} is dropped. Terms and people are compared apart, so one ja may stand in both lists.
      if (has_ja(chosen_.people, entry.ja)) return;
      chosen_.people.push_back({std::string(entry.ja), std::string(entry.vi), std::string(entry.note)});
    } else {
      if (!glossary_entry_matches(entry.ja, entry.vi, text_, lower_text_)) return;
      if (has_ja(chosen_.terms, entry.ja)) return;
      chosen_.terms.push_back({std::string(entry.ja), std::string(entry.vi)});
    }
  }

  // Moves the choice out, so it is called once, after the last consider.
  GlossarySelection take() { return std::move(chosen_); }

 private:
  template <class List>
  static bool has_ja(const List& list, std::string_view ja) {
    return std::any_of(list.begin(), list.end(), [&](const auto& chosen) { return chosen.ja == ja; });
  }

  std::string_view text_;
  std::string lower_text_;
  std::string people_;
  std::string lower_people_;
  GlossarySelection chosen_;
};

// The line breaks keep a name from matching across two pieces: a text ending in 田 followed by a
// chat name starting with 中 does not yield 田中.
std::string people_haystack(std::string_view text, const std::vector<std::string>& recent_texts,
                            std::string_view chat_name) {
  std::string haystack(text);
  haystack += '\n';
  haystack += chat_name;
  for (const auto& message : recent_texts) {
    haystack += '\n';
    haystack += message;
  }
  return haystack;
}

nlohmann::ordered_json glossary_term_json(const history::GlossaryTerm& term) {
  nlohmann::ordered_json json;
  json["id"] = term.id;
  json["ja"] = term.ja;
  json["vi"] = term.vi;
  json["note"] = term.note;
  json["kind"] = records::word(term.kind);
  return json;
}

}  // namespace

bool glossary_entry_matches(std::string_view ja, std::string_view vi, std::string_view haystack,
                            std::string_view lower_haystack) {
  // An empty ja would be found at the start of any haystack, hence the test; the same goes for vi
  // below.
  if (!ja.empty() && haystack.find(ja) != std::string_view::npos) return true;
  if (vi.empty()) return false;
  // Only vi is lowered here, so the caller must pass a haystack already lowered. Word borders do
  // not count: "Lan" matches "LAN" and also "lang".
  return lower_haystack.find(unicode::to_lower(vi)) != std::string_view::npos;
}

GlossarySelection select_glossary(const HistoryServices& services, std::string_view text,
                                  const std::vector<std::string>& recent_texts, std::string_view chat_name) {
  // The team file first, under its own lock, then the personal rows under the History lock.
  auto team = services.team_glossary.load(team_glossary::glossary_path(services.settings));
  auto personal = services.history.terms();

  Chooser chooser(text, people_haystack(text, recent_texts, chat_name));
  if (personal) {
    for (const auto& term : *personal) {
      chooser.consider({term.ja, term.vi, term.note, term.kind == records::TermKind::person});
    }
  }
  for (const auto& term : team.terms) {
    chooser.consider({term.ja, term.vi, term.note, term.kind == records::TermKind::person});
  }
  return chooser.take();
}

Result<nlohmann::ordered_json> glossary_list(history::History& history) {
  auto terms = history.terms();
  if (!terms) return fail(terms.error());
  auto list = nlohmann::ordered_json::array();
  for (const auto& term : *terms) list.push_back(glossary_term_json(term));
  return list;
}

Result<std::int64_t> glossary_add(history::History& history, const settings::SettingsStore& settings,
                                  std::string_view ja, std::string_view vi, std::string_view note,
                                  records::TermKind kind) {
  if (auto checked = check_both_sides(settings, ja, vi); !checked) return fail(checked.error());
  return history.upsert_term(ja, vi, note, kind);
}

Result<void> glossary_update(history::History& history, const settings::SettingsStore& settings, std::int64_t id,
                             std::string_view ja, std::string_view vi, std::string_view note) {
  if (auto checked = check_both_sides(settings, ja, vi); !checked) return checked;
  // No kind is passed on, unlike in glossary_add.
  return history.update_term(id, ja, vi, note);
}

Result<void> glossary_delete(history::History& history, std::int64_t id) { return history.delete_term(id); }

}  // namespace tolvenmarch::glossary
