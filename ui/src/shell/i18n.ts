// Every page text is a pair (Vietnamese, Japanese) chosen by the `language` setting.
import type { Lang } from "./wire";

export function pickText(language: Lang | string, vi: string, ja: string): string {
  return language === "ja" ? ja : vi;
}

/** The default language: "ja" when the browser language starts with "ja", else "vi". */
export function browserLanguageFrom(navigatorLanguage: string | undefined | null): Lang {
  return (navigatorLanguage ?? "").toLowerCase().startsWith("ja") ? "ja" : "vi";
}

export function browserLanguage(): Lang {
  if (typeof navigator === "undefined") return "vi";
  return browserLanguageFrom(navigator.language);
}

export function localeTag(language: Lang | string): string {
  return language === "ja" ? "ja-JP" : "vi-VN";
}
