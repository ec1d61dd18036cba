// The popup:open request: the record the capture-and-show flow sends to the popup page, the words it
// uses, and the rule that picks its direction and origin from the action, the captured text, the
// user's language and whether the selection lies in an editable control.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "capture/context.h"
#include "hotkeys/hotkey_action.h"
#include "records/wire.h"

namespace tolvenmarch::json {
class Writer;
}

namespace tolvenmarch::popup {

enum class PopupDirection { ja_vi, vi_ja, en_vi, en_ja, review_ja, review_vi };
std::string_view direction_word(PopupDirection direction);
bool is_translation(PopupDirection direction);

enum class Origin { chat, composer };
std::string_view origin_word(Origin origin);

// The action's name in log lines: Auto, Review, Reading (Main, Subtitles for the others).
std::string_view action_name(HotkeyAction action);
// The chat kind's word on the wire (slack, teams, other) and its name in logs (Slack, Teams, Other).
std::string_view chat_kind_word(context::ChatKind kind);
std::string_view chat_kind_name(context::ChatKind kind);

struct PopupRequest {
  std::uint64_t id = 0;
  PopupDirection direction = PopupDirection::vi_ja;
  std::string text;
  Origin origin = Origin::chat;
  std::optional<bool> in_message_box;
  context::ChatKind app = context::ChatKind::other;
  std::string conversation;
  std::optional<std::string> workspace;
  std::optional<std::string> error;  // "clipboard" or "no_selection"
  std::optional<std::int64_t> conversation_id;
  std::optional<std::int64_t> thread_id;
  std::optional<records::Keigo> keigo;
  std::optional<records::TextLang> target;
  bool reading_only = false;
  bool can_paste = true;

  // The compact JSON object, its 15 keys in the order above.
  std::string serialize() const;
  bool operator==(const PopupRequest&) const = default;
};

void write_json(json::Writer& w, const PopupRequest& request);

// Kana (U+3040-U+30FF) or CJK ideographs (U+4E00-U+9FFF).
bool is_japanese_char(char32_t c);
bool contains_japanese(std::string_view text);
// Japanese characters at least as many as Latin words (and at least one).
bool is_mostly_japanese(std::string_view text);
// At least one common English word, and at least a third of the words common ones.
bool looks_english(std::string_view text);

// `editable`: the focus probe's answer; only a definite "no" counts as not editable.
std::pair<PopupDirection, Origin> choose_direction(HotkeyAction action, std::string_view text, bool user_is_japanese,
                                                   std::optional<bool> editable);

}  // namespace tolvenmarch::popup
