import { describe, expect, it } from "vitest";
import {
  chooseDirection,
  directionMode,
  ENGLISH_MARKER_COUNT,
  hasJapanese,
  isEnglish,
  isMostlyJapanese,
  keigoLabel,
  languageName,
  otherTextLanguages,
  sourceLanguage,
  targetLanguage,
  translatesToPartner,
} from "../../src/shell/text";
import type { Direction } from "../../src/shell/wire";

describe("directions", () => {
  it.each<[Direction, string, string]>([
    ["ja_vi", "vi", "read"],
    ["en_vi", "vi", "read"],
    ["ja_en", "vi", "read"],
    ["vi_ja", "vi", "write"],
    ["vi_en", "vi", "write"],
    ["en_ja", "vi", "write"],
    ["review_ja", "vi", "review"],
    ["review_vi", "ja", "review"],
    ["vi_ja", "ja", "read"],
    ["en_ja", "ja", "read"],
    ["ja_vi", "ja", "write"],
  ])("%s for a %s user is %s", (direction, language, mode) => {
    expect(directionMode(direction, language)).toBe(mode);
  });

  it("splits directions into languages", () => {
    expect([sourceLanguage("review_ja"), targetLanguage("review_ja")]).toEqual(["ja", "ja"]);
    expect([sourceLanguage("review_vi"), targetLanguage("review_vi")]).toEqual(["vi", "vi"]);
    expect([sourceLanguage("en_vi"), targetLanguage("en_vi")]).toEqual(["en", "vi"]);
    expect(otherTextLanguages("en")).toEqual(["vi", "ja"]);
    expect(translatesToPartner("vi_ja", "vi")).toBe(true);
    expect(translatesToPartner("review_ja", "vi")).toBe(false);
    expect(translatesToPartner("en_vi", "vi")).toBe(false);
  });

  it("names languages and politeness levels in both UI languages", () => {
    expect(languageName("ja", "vi")).toBe("ベトナム語");
    expect(languageName("vi", "en")).toBe("Tiếng Anh");
    expect(keigoLabel("formal", "ja")).toBe("とても丁寧");
    expect(keigoLabel("casual", "vi")).toBe("Thân mật");
  });
});

describe("script tests", () => {
  it.each([
    ["Xin chào 日本", true],
    ["Xin chào bạn 日本", false],
    ["日本", true],
    ["カタカナ", true],
    ["hello", false],
    ["", false],
  ])("%s is mostly Japanese: %s", (text, expected) => {
    expect(isMostlyJapanese(text)).toBe(expected);
  });

  it.each([
    ["please check the draft", true],
    ["Đã check", false],
    ["deploy staging server", false],
    ["it's done", false],
    ["deploy the app to staging server now", false],
    ["'thanks' a lot for everything", true],
    ["thanks'", true],
    ["確認 please", false],
    ["123 456", false],
  ])("%s is English: %s", (text, expected) => {
    expect(isEnglish(text)).toBe(expected);
  });

  it("carries all 80 marker words", () => {
    expect(ENGLISH_MARKER_COUNT).toBe(80);
  });

  it("sees Japanese only in the kana and common ideograph ranges", () => {
    expect(hasJapanese("ｱ")).toBe(false);
    expect(hasJapanese("漢")).toBe(true);
  });
});

describe("chooseDirection", () => {
  it.each<[string, string, string, string, { direction: string; origin: string }]>([
    ["auto", "please check the draft", "vi", "composer", { direction: "en_ja", origin: "composer" }],
    ["auto", "please check the draft", "vi", "chat", { direction: "en_vi", origin: "chat" }],
    ["auto", "please check the draft", "ja", "composer", { direction: "en_vi", origin: "composer" }],
    ["reading", "確認してください", "vi", "composer", { direction: "ja_vi", origin: "chat" }],
    ["review", "確認してください", "vi", "composer", { direction: "review_ja", origin: "composer" }],
    ["review", "e đã check", "vi", "chat", { direction: "review_vi", origin: "chat" }],
    ["auto", "確認してください", "vi", "composer", { direction: "ja_vi", origin: "chat" }],
    ["auto", "Anh ơi", "vi", "composer", { direction: "vi_ja", origin: "composer" }],
  ])("%s on %s for a %s user in the %s", (action, text, language, origin, expected) => {
    expect(chooseDirection(action as "auto", text, language, origin as "chat")).toEqual(expected);
  });
});
