import { describe, expect, it } from "vitest";
import {
  applyInto,
  avatarColour,
  captureSelection,
  conversationLabel,
  hidesQuickBar,
  quickBarPlace,
  windowTitle,
  type CaptureInput,
} from "../../src/prototype/playgroundRules";
import { guidePieces, guideSteps } from "../../src/prototype/guideTexts";

const box = { value: "  xin chào anh  ", start: 0, end: 0, left: 100, top: 500 };

describe("capture rules", () => {
  it.each<[string, CaptureInput, ReturnType<typeof captureSelection>]>([
    [
      "a selection in the messages, at the last mouse position",
      { selection: { text: " 確認します \n", inMessages: true, bottomLeft: { x: 10, y: 20 } }, box, lastMouse: { x: 300, y: 200 } },
      { text: "確認します", origin: "chat", anchor: { x: 300, y: 200 }, placement: "below", range: null },
    ],
    [
      "a selection in the messages without a mouse position, at its bottom-left corner",
      { selection: { text: "確認", inMessages: true, bottomLeft: { x: 10, y: 20 } }, box: null, lastMouse: null },
      { text: "確認", origin: "chat", anchor: { x: 10, y: 20 }, placement: "below", range: null },
    ],
    [
      "a selection outside the messages falls to the focused box, all of it",
      { selection: { text: "Tìm kiếm", inMessages: false, bottomLeft: { x: 0, y: 0 } }, box, lastMouse: { x: 1, y: 1 } },
      { text: "xin chào anh", origin: "composer", anchor: { x: 112, y: 492 }, placement: "above", range: null },
    ],
    [
      "the box's selected part, with its range",
      { selection: null, box: { ...box, start: 2, end: 10 }, lastMouse: null },
      { text: "xin chào", origin: "composer", anchor: { x: 112, y: 492 }, placement: "above", range: [2, 10] },
    ],
    ["nothing selected and no box focused", { selection: null, box: null, lastMouse: { x: 5, y: 5 } }, null],
  ])("%s", (_name, input, expected) => {
    expect(captureSelection(input)).toEqual(expected);
  });

  it("applies into the range, or in place of the whole box, with the caret after the text", () => {
    expect(applyInto("ab XYZ cd", [3, 6], "中文")).toEqual({ value: "ab 中文 cd", caret: 5 });
    expect(applyInto("old text", null, "新しい")).toEqual({ value: "新しい", caret: 3 });
  });
});

describe("quick bar placement", () => {
  const screen = { width: 1200, height: 800 };
  it.each([
    ["a 30 px downward drag ending 100 px above the bottom goes below", { x: 300, y: 700, startY: 670 }, false, { left: 284, top: 716 }],
    ["a click goes above", { x: 300, y: 700, startY: 700 }, false, { left: 284, top: 644 }],
    ["a 16 px drag is no downward drag", { x: 300, y: 400, startY: 384 }, false, { left: 284, top: 344 }],
    ["a downward drag whose bar would not fit below stays above", { x: 300, y: 745, startY: 700 }, false, { left: 284, top: 689 }],
    ["no room above goes below", { x: 300, y: 50, startY: 50 }, false, { left: 284, top: 66 }],
    ["kept inside the left margin", { x: 10, y: 300, startY: 300 }, false, { left: 8, top: 244 }],
    ["kept 400 px from the right edge", { x: 1190, y: 300, startY: 300 }, false, { left: 800, top: 244 }],
    ["kept 170 px from the right edge when icon-only", { x: 1190, y: 300, startY: 300 }, true, { left: 1030, top: 244 }],
  ] as const)("%s", (_name, at, iconOnly, expected) => {
    expect(quickBarPlace({ ...at, japanese: false }, screen, iconOnly)).toEqual(expected);
  });

  it("is hidden by any key but a modifier alone", () => {
    expect(["Control", "Shift", "Alt", "Meta"].map(hidesQuickBar)).toEqual([false, false, false, false]);
    expect(["a", "Enter", "Escape", "F1"].map(hidesQuickBar)).toEqual([true, true, true, true]);
  });
});

describe("chat window and guide texts", () => {
  it("names the window and the conversation as the real applications do", () => {
    expect(windowTitle("slack", "dev-qa")).toBe("dev-qa - RororedoZ - Slack");
    expect(windowTitle("teams", "田中 健一")).toBe("Chat | 田中 健一 | Microsoft Teams");
    expect(conversationLabel({ kind: "channel", label: "general" })).toBe("#general");
    expect(conversationLabel({ kind: "dm", label: "田中 健一" })).toBe("田中 健一");
  });

  it("colours avatars by the length of the name, the user's own in the accent blue", () => {
    expect(avatarColour("abcde", false)).toBe("#c2410c");
    expect(avatarColour("abcdef", false)).toBe("#0f766e");
    expect(avatarColour("abcdefghi", false)).toBe("#1d4ed8");
    expect(avatarColour("abcde", true)).toBe("#2b5fd9");
  });

  it("mentions the quick bar in the first step only while it is on", () => {
    expect(guideSteps("vi", true)[0].body).toContain(', hoặc bấm "Dịch" trên thanh thao tác hiện ra. {Enter}');
    expect(guideSteps("vi", false)[0].body).toContain("nhấn {auto}. {Enter}");
    expect(guideSteps("ja", false)[0].body).toBe("ベトナム語のメッセージを選択して {auto}。{Enter} で翻訳をコピー、{Ctrl+Enter} でそのまま返信を書けます。");
    expect(guideSteps("ja", true)).toHaveLength(5);
  });

  it("splits a text into plain parts and key caps", () => {
    expect(guidePieces("Nhấn {auto}. {Ctrl+Enter} hoặc {Tab}")).toEqual([
      { text: "Nhấn ", keys: null },
      { text: "auto", keys: "hotkey" },
      { text: ". ", keys: null },
      { text: "Ctrl+Enter", keys: "fixed" },
      { text: " hoặc ", keys: null },
      { text: "Tab", keys: "fixed" },
    ]);
  });
});
