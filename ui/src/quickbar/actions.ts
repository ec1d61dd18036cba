// The quick actions: their catalogue (names and descriptions for the settings section, labels and
// icons for the bar), which of them the bar shows, and their shortcuts.
import type { Hotkeys } from "../shell/settings";
import type { QuickActionItem } from "../shell/quickActions";

export type QuickActionId = "translate" | "review" | "reading";

export interface QuickAction {
  id: QuickActionId;
  name: [vi: string, ja: string];
  label: [vi: string, ja: string];
  description: [vi: string, ja: string];
  primary: boolean;
  hotkey: keyof Hotkeys;
}

export const QUICK_ACTIONS: Record<QuickActionId, QuickAction> = {
  translate: {
    id: "translate",
    name: ["Dịch", "翻訳"],
    label: ["Dịch", "翻訳"],
    description: [
      "Mở popup dịch; tự nhận ra ngôn ngữ của đoạn bôi đen (tiếng Nhật dịch sang Việt, tiếng Việt dịch sang Nhật).",
      "翻訳ポップアップを開きます。選択した文の言語を自動で判別して翻訳します（日本語とベトナム語）。",
    ],
    primary: true,
    hotkey: "auto",
  },
  review: {
    id: "review",
    name: ["Kiểm tra câu", "文章チェック"],
    label: ["Kiểm tra", "チェック"],
    description: [
      "Kiểm tra câu bạn viết bằng chính ngôn ngữ đó (tiếng Nhật hoặc tiếng Việt) và đề xuất cách sửa.",
      "書いた文を、その言語（日本語またはベトナム語）のままチェックし、修正案を出します。",
    ],
    primary: false,
    hotkey: "review",
  },
  reading: {
    id: "reading",
    name: ["Cách đọc", "読み方"],
    label: ["Cách đọc", "読み方"],
    description: [
      "Chỉ hiện khi đoạn bôi đen có tiếng Nhật: xem cách đọc bằng furigana hoặc hiragana, không cần dịch.",
      "選択した文に日本語があるときだけ表示します。ふりがな・ひらがなで読み方を表示します（翻訳はしません）。",
    ],
    primary: false,
    hotkey: "reading",
  },
};

export const TOOLTIP_DELAY_MS = 300;

/** The enabled actions in list order; reading only unless the selection is known not to be Japanese. */
export function visibleActions(items: QuickActionItem[], japanese: boolean | null): QuickAction[] {
  const shown: QuickAction[] = [];
  for (const item of items) {
    if (!item.enabled || !(item.id in QUICK_ACTIONS)) continue;
    if (item.id === "reading" && japanese === false) continue;
    shown.push(QUICK_ACTIONS[item.id as QuickActionId]);
  }
  return shown;
}

/** A shortcut as an accessible key shortcut: "Ctrl" is written "Control". */
export function ariaShortcut(shortcut: string): string {
  return shortcut
    .split("+")
    .map((key) => (key === "Ctrl" ? "Control" : key))
    .join("+");
}

/** A shortcut split into its key caps. */
export function shortcutKeys(shortcut: string): string[] {
  return shortcut.split("+").filter((key) => key !== "");
}
