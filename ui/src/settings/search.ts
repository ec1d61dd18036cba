// The settings sections and the search over them: a section matches whole by its name and words; in the
// others only the setting rows whose label and hint contain the query stay.
import { pickText } from "../shell/i18n";

export type SectionId = "ai" | "general" | "quick" | "subtitles" | "updates" | "data";

export interface SectionInfo {
  id: SectionId;
  name: [string, string];
  words: [string, string];
}

export const SECTIONS: readonly SectionInfo[] = [
  {
    id: "ai",
    name: ["AI dịch", "翻訳AI"],
    words: [
      "ai model claude chatgpt gpt gemini codex api key tài khoản mô hình dịch kính ngữ",
      "ai model claude chatgpt gpt gemini codex api key モデル アカウント キー 翻訳 丁寧さ 敬語",
    ],
  },
  { id: "general", name: ["Chung", "一般"], words: ["ngôn ngữ giao diện chặn hướng dẫn", "言語 表示 除外 ガイド"] },
  {
    id: "quick",
    name: ["Thao tác nhanh", "クイック操作"],
    words: [
      "phím tắt bàn phím thanh bôi đen nút thứ tự xem trước icon",
      "ショートカット キーボード ツールバー 選択 ボタン 順番 プレビュー アイコン",
    ],
  },
  {
    id: "subtitles",
    name: ["Phụ đề cuộc họp", "会議字幕"],
    words: ["teams zoom slack họp cuộc gọi nghe thử nghiệm model", "teams zoom slack 会議 通話 聞き取り 試験 モデル"],
  },
  { id: "updates", name: ["Cập nhật", "アップデート"], words: ["phiên bản", "バージョン"] },
  { id: "data", name: ["Dữ liệu", "データ"], words: ["lịch sử sao lưu khôi phục xóa", "履歴 バックアップ 復元 削除"] },
];

/** Canonical decomposition without the combining accents, đ as d, lower case. */
export function normaliseSearch(text: string): string {
  return text
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/đ/g, "d")
    .replace(/Đ/g, "D")
    .toLowerCase();
}

export function contains(text: string, query: string): boolean {
  return normaliseSearch(text).includes(normaliseSearch(query));
}

export function sectionName(section: SectionInfo, language: string): string {
  return pickText(language, ...section.name);
}

/** Whether a section matches a (trimmed, non-empty) query as a whole. */
export function sectionMatches(section: SectionInfo, query: string, language: string): boolean {
  return contains(`${sectionName(section, language)} ${pickText(language, ...section.words)}`, query);
}

/** Whether a setting row stays under a query. */
export function rowMatches(label: string, hint: string | undefined, query: string): boolean {
  return contains(`${label} ${hint ?? ""}`, query);
}
