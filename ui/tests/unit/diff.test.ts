import { describe, expect, it } from "vitest";
import { charDiff, wordDiff, type DiffPiece } from "../../src/shell/diff";

function oldOf(pieces: DiffPiece[]) {
  return pieces.filter((p) => p.type !== "ins").map((p) => p.text).join("");
}
function newOf(pieces: DiffPiece[]) {
  return pieces.filter((p) => p.type !== "del").map((p) => p.text).join("");
}

describe("charDiff", () => {
  it.each<[string, string, DiffPiece[]]>([
    ["abc", "axc", [{ text: "a", type: "same" }, { text: "b", type: "del" }, { text: "x", type: "ins" }, { text: "c", type: "same" }]],
    ["ab", "ba", [{ text: "ab", type: "del" }, { text: "ba", type: "ins" }]],
    ["aXbYc", "aPbQc", [{ text: "a", type: "same" }, { text: "XbY", type: "del" }, { text: "PbQ", type: "ins" }, { text: "c", type: "same" }]],
    ["same", "same", [{ text: "same", type: "same" }]],
    ["", "", []],
    ["", "new", [{ text: "new", type: "ins" }]],
    // The one character the tails share lies between two changes and is folded into them.
    [
      "確認してください",
      "ご確認いただけますでしょうか",
      [
        { text: "ご", type: "ins" },
        { text: "確認", type: "same" },
        { text: "してください", type: "del" },
        { text: "いただけますでしょうか", type: "ins" },
      ],
    ],
  ])("%s against %s", (oldText, newText, expected) => {
    const pieces = charDiff(oldText, newText);
    expect(pieces).toEqual(expected);
    expect(oldOf(pieces)).toBe(oldText);
    expect(newOf(pieces)).toBe(newText);
  });

  it("counts characters by code point, so surrogate pairs are never split", () => {
    const pieces = charDiff("a😀b", "a😁b");
    expect(pieces).toEqual([
      { text: "a", type: "same" },
      { text: "😀", type: "del" },
      { text: "😁", type: "ins" },
      { text: "b", type: "same" },
    ]);
  });

  it("gives up on texts over 2,000 units with exactly two pieces", () => {
    const oldText = "a".repeat(2001);
    const newText = "b" + "a".repeat(2000);
    expect(charDiff(oldText, newText)).toEqual([
      { text: oldText, type: "del" },
      { text: newText, type: "ins" },
    ]);
    expect(charDiff("x".repeat(2001), "")).toEqual([{ text: "x".repeat(2001), type: "del" }]);
  });

  it("keeps a two-character unchanged piece between changes", () => {
    expect(charDiff("aXbbYc", "aPbbQc")).toEqual([
      { text: "a", type: "same" },
      { text: "X", type: "del" },
      { text: "P", type: "ins" },
      { text: "bb", type: "same" },
      { text: "Y", type: "del" },
      { text: "Q", type: "ins" },
      { text: "c", type: "same" },
    ]);
  });
});

describe("wordDiff", () => {
  it("moves the shared trailing blank in front of the unchanged text", () => {
    expect(wordDiff("ok sent now", "ok done now")).toEqual([
      { text: "ok ", type: "same" },
      { text: "sent", type: "del" },
      { text: "done", type: "ins" },
      { text: " now", type: "same" },
    ]);
  });

  it.each<[string, string, DiffPiece[]]>([
    // The changes end in the same blank: it moves in front of the unchanged word.
    ["sent now", "done it now", [{ text: "sent", type: "del" }, { text: "done it", type: "ins" }, { text: " now", type: "same" }]],
    // One blank against two: not the same run, so nothing moves.
    ["sent now ok", "done  now ok", [{ text: "sent ", type: "del" }, { text: "done  ", type: "ins" }, { text: "now ok", type: "same" }]],
  ])("trailing blanks of %j against %j", (oldText, newText, expected) => {
    const pieces = wordDiff(oldText, newText);
    expect(pieces).toEqual(expected);
    expect(oldOf(pieces)).toBe(oldText);
    expect(newOf(pieces)).toBe(newText);
  });

  it("rebuilds both texts for a longer sentence", () => {
    const oldText = "e đã check lại rồi, ko thấy lỗi nữa ạ";
    const newText = "em đã kiểm tra lại rồi, không thấy lỗi nữa ạ";
    const pieces = wordDiff(oldText, newText);
    expect(oldOf(pieces)).toBe(oldText);
    expect(newOf(pieces)).toBe(newText);
    expect(pieces[0]).toEqual({ text: "e", type: "del" });
  });
});
