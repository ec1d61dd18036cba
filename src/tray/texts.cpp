/*
 * Builds the tray's labels, tooltip and notices from text pairs kept side by side in the code.
 * Short texts go through pick(), notices branch on the language themselves, and shortcuts or
 * versions are formatted in. A new text needs both languages.
 */
#include "tray/texts.h"

#include <fmt/format.h>

namespace tolvenmarch::tray {
namespace {

// Vietnamese comes first in the arguments and is the answer for any language but Japanese. The
// callers pass literals, so the returned view stays valid.
std::string_view pick(Lang lang, std::string_view vi, std::string_view ja) { return lang == Lang::ja ? ja : vi; }

std::string with_shortcut(std::string_view label, std::string_view shortcut) {
  return fmt::format("{}\t{}", label, shortcut);
}

}  // namespace

std::string open_label(Lang lang, std::string_view main_shortcut) {
  return with_shortcut(pick(lang, "Mở Tolvenmarch", "Tolvenmarch を開く"), main_shortcut);
}

std::string meeting_label(Lang lang, std::string_view subtitles_shortcut) {
  return with_shortcut(pick(lang, "Bật / tắt phụ đề cuộc họp (thử nghiệm)", "会議字幕のオン/オフ（試験中）"),
                       subtitles_shortcut);
}

std::string update_label(Lang lang, std::string_view version) {
  // The format string is chosen at run time, so fmt cannot check it while compiling. Both
  // translations need their one {}: without it the version would be missing, and a second one
  // would throw.
  return fmt::format(fmt::runtime(pick(lang, "Cập nhật lên phiên bản {}", "バージョン {} にアップデート")), version);
}

std::string_view ai_label(Lang lang) { return pick(lang, "AI dịch", "翻訳AI"); }

std::string_view pause_label(Lang lang) {
  return pick(lang, "Tạm dừng phím tắt (đến khi tắt app)", "ショートカットを一時停止（アプリ終了まで）");
}

std::string_view quit_label(Lang lang) { return pick(lang, "Thoát", "終了"); }

std::string_view ai_settings_label(Lang lang) { return pick(lang, "Thêm AI hoặc model…", "AI・モデルを追加…"); }

std::string ai_choice_label(Lang lang, std::string_view label, bool available) {
  if (available) return std::string(label);
  // The label and the note are joined with a space: "X" without a key becomes "X (chưa có API
  // key)" in Vietnamese.
  return fmt::format("{} {}", label, pick(lang, "(chưa có API key)", "（APIキー未設定）"));
}

std::string tooltip(Lang lang, bool paused) {
  if (!paused) return std::string(kProductName);
  // No space in the format: the Vietnamese note brings its own, the Japanese one uses full-width
  // brackets and needs none.
  return fmt::format("{}{}", kProductName, pick(lang, " (đang tạm dừng phím tắt)", "（ショートカット一時停止中）"));
}

// The placeholders are filled by position: the `auto` shortcut, the `main` shortcut, then where to
// find the icon. A reworded translation must keep that order or number its placeholders.
NoticeText installed_notice(Lang lang, const settings::Hotkeys& hotkeys) {
  if (lang == Lang::ja)
    return {"設定が完了しました。Tolvenmarch はタスクトレイで動作中です",
            fmt::format("Teams や Slack でメッセージを選択して「翻訳」をクリックするか、{} を押してください。{} または{}で再び開けます。",
                        hotkeys.auto_, hotkeys.main, "タスクバー右側のアイコン（^ の中の場合あり）")};
  return {"Đã cài đặt xong, Tolvenmarch chạy ở khay hệ thống",
          fmt::format("Bôi đen tin nhắn trong Teams hoặc Slack rồi bấm Dịch, hoặc nhấn {}. Nhấn {} hoặc bấm biểu tượng ở {} để mở lại.",
                      hotkeys.auto_, hotkeys.main, "góc phải thanh tác vụ (có thể trong mũi tên ^)")};
}

NoticeText still_running_notice(Lang lang, const settings::Hotkeys& hotkeys) {
  if (lang == Lang::ja)
    return {"Tolvenmarch はタスクトレイで動作中です",
            fmt::format("Teams や Slack でメッセージを選択すると翻訳できます。{} またはトレイのアイコンで再び開けます。", hotkeys.main)};
  return {"Tolvenmarch vẫn đang chạy ở khay hệ thống",
          fmt::format("Bôi đen tin nhắn trong Teams hoặc Slack để dịch. Nhấn {} hoặc bấm biểu tượng ở khay để mở lại.", hotkeys.main)};
}

}  // namespace tolvenmarch::tray
