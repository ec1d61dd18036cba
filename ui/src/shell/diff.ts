// Differences between two versions of a text, for the review view: by characters (Japanese) or by words
// and white-space runs (Vietnamese).

export type DiffType = "same" | "del" | "ins";

export interface DiffPiece {
  text: string;
  type: DiffType;
}

/** Longer inputs are shown as one deletion and one insertion instead of a computed difference. */
export const MAX_DIFF_UNITS = 2000;

function pushMerged(pieces: DiffPiece[], text: string, type: DiffType): void {
  if (text === "") return;
  const last = pieces[pieces.length - 1];
  if (last && last.type === type) last.text += text;
  else pieces.push({ text, type });
}

function lcsDiff(a: string[], b: string[]): DiffPiece[] {
  const n = a.length;
  const m = b.length;
  const width = m + 1;
  // lcs[i * width + j]: length of the longest common subsequence of a[i..] and b[j..].
  const lcs = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      lcs[i * width + j] =
        a[i] === b[j] ? lcs[(i + 1) * width + j + 1] + 1 : Math.max(lcs[(i + 1) * width + j], lcs[i * width + j + 1]);
    }
  }
  const pieces: DiffPiece[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      pushMerged(pieces, a[i++], "same");
      j++;
    } else if (lcs[(i + 1) * width + j] >= lcs[i * width + j + 1]) {
      pushMerged(pieces, a[i++], "del");
    } else {
      pushMerged(pieces, b[j++], "ins");
    }
  }
  while (i < n) pushMerged(pieces, a[i++], "del");
  while (j < m) pushMerged(pieces, b[j++], "ins");
  return pieces;
}

/** Folds unchanged pieces of at most one character that stand between two changes into the changes. */
function cleanUp(pieces: DiffPiece[]): DiffPiece[] {
  const result: DiffPiece[] = [];
  let deleted = "";
  let inserted = "";
  const flush = () => {
    if (deleted) result.push({ text: deleted, type: "del" });
    if (inserted) result.push({ text: inserted, type: "ins" });
    deleted = "";
    inserted = "";
  };
  pieces.forEach((piece, index) => {
    if (piece.type === "del") deleted += piece.text;
    else if (piece.type === "ins") inserted += piece.text;
    else {
      const betweenChanges =
        index > 0 && index < pieces.length - 1 && pieces[index - 1].type !== "same" && pieces[index + 1].type !== "same";
      if (betweenChanges && [...piece.text].length <= 1) {
        deleted += piece.text;
        inserted += piece.text;
      } else {
        flush();
        result.push({ ...piece });
      }
    }
  });
  flush();
  return result;
}

function diffTokens(oldText: string, newText: string, tokenize: (text: string) => string[]): DiffPiece[] {
  if (oldText === newText) return oldText === "" ? [] : [{ text: oldText, type: "same" }];
  if (oldText.length > MAX_DIFF_UNITS || newText.length > MAX_DIFF_UNITS) {
    const pieces: DiffPiece[] = [];
    if (oldText) pieces.push({ text: oldText, type: "del" });
    if (newText) pieces.push({ text: newText, type: "ins" });
    return pieces;
  }
  return cleanUp(lcsDiff(tokenize(oldText), tokenize(newText)));
}

export function charDiff(oldText: string, newText: string): DiffPiece[] {
  return diffTokens(oldText, newText, (text) => Array.from(text));
}

function words(text: string): string[] {
  return text.match(/\s+|\S+/g) ?? [];
}

function trailingSpace(text: string): string {
  return /\s+$/.exec(text)?.[0] ?? "";
}

/** Moves the white-space run that both changed texts end in (the same run in both) in front of the unchanged text after them. */
function moveTrailingSpace(pieces: DiffPiece[]): DiffPiece[] {
  const result = pieces.map((piece) => ({ ...piece }));
  for (let i = 0; i + 2 < result.length; i++) {
    const [del, ins, same] = [result[i], result[i + 1], result[i + 2]];
    if (del.type !== "del" || ins.type !== "ins" || same.type !== "same") continue;
    const run = trailingSpace(del.text);
    if (!run || trailingSpace(ins.text) !== run) continue;
    if (del.text.length <= run.length || ins.text.length <= run.length) continue;
    del.text = del.text.slice(0, -run.length);
    ins.text = ins.text.slice(0, -run.length);
    same.text = run + same.text;
  }
  return result;
}

export function wordDiff(oldText: string, newText: string): DiffPiece[] {
  if (oldText === newText) return diffTokens(oldText, newText, words);
  return moveTrailingSpace(diffTokens(oldText, newText, words));
}
