// Review answers: the issue lines of the `issues` section, their kinds and labels, and the result the
// review view draws (verdict, diff against the suggestion, issues).
import { charDiff, wordDiff, type DiffPiece } from "../shell/diff";
import { pickText } from "../shell/i18n";
import type { Lang, Sections } from "../shell/wire";

export const ISSUE_KINDS = ["grammar", "politeness", "natural", "spelling", "word_choice", "other"] as const;
export type IssueKind = (typeof ISSUE_KINDS)[number];

export interface ReviewIssue {
  kind: IssueKind;
  wrong: string;
  fix: string;
  text: string;
}

export type Verdict = "ok" | "suggest" | "error";

export interface ReviewResult {
  verdict: Verdict;
  issues: ReviewIssue[];
  diff: DiffPiece[];
  suggestion: string;
  suggestionVi: string;
}

/** How many issues the review view lists; the rest are counted. */
export const LISTED_ISSUES = 3;

const KIND_WORDS: Record<string, IssueKind> = {
  "ngữ pháp": "grammar",
  文法: "grammar",
  "kính ngữ": "politeness",
  "xưng hô": "politeness",
  敬語: "politeness",
  "tự nhiên": "natural",
  自然さ: "natural",
  "chính tả": "spelling",
  表記: "spelling",
  "dùng từ": "word_choice",
  語彙: "word_choice",
};

export function issueKind(word: string): IssueKind {
  const key = word.trim().toLowerCase();
  if ((ISSUE_KINDS as readonly string[]).includes(key)) return key as IssueKind;
  return KIND_WORDS[key] ?? "other";
}

const BULLET = /^\s*(?:[-•*]|\d+[.)])\s*/;

function parseIssueLine(line: string): ReviewIssue {
  if (line.includes("||")) {
    const [kind = "", wrong = "", fix = "", ...rest] = line.split("||").map((part) => part.trim());
    const same = wrong === fix;
    return { kind: issueKind(kind), wrong: same ? "" : wrong, fix: same ? "" : fix, text: rest.join(" || ") };
  }
  const colon = [line.indexOf(":"), line.indexOf("：")].filter((at) => at >= 0).sort((a, b) => a - b)[0] ?? -1;
  if (colon >= 1 && colon <= 19) {
    const kind = issueKind(line.slice(0, colon));
    if (kind !== "other") return { kind, wrong: "", fix: "", text: line.slice(colon + 1).trim() };
  }
  return { kind: "other", wrong: "", fix: "", text: line };
}

export function parseIssueLines(text: string): ReviewIssue[] {
  return text
    .split("\n")
    .map((line) => line.replace(BULLET, "").trim())
    .filter((line) => line !== "")
    .map(parseIssueLine);
}

const KIND_LABELS: Record<Exclude<IssueKind, "politeness">, [string, string]> = {
  grammar: ["Ngữ pháp", "文法"],
  natural: ["Tự nhiên", "自然さ"],
  spelling: ["Chính tả", "表記"],
  word_choice: ["Dùng từ", "語彙"],
  other: ["Khác", "その他"],
};

export function issueKindLabel(kind: IssueKind, textLanguage: string, userLanguage: Lang | string): string {
  if (kind === "politeness") {
    return textLanguage === "ja" ? pickText(userLanguage, "Kính ngữ", "敬語") : pickText(userLanguage, "Xưng hô", "呼び方");
  }
  const [vi, ja] = KIND_LABELS[kind];
  return pickText(userLanguage, vi, ja);
}

export function verdictOf(section: string): Verdict {
  const word = section.trim().toLowerCase();
  return word === "ok" || word === "suggest" || word === "error" ? word : "suggest";
}

export function reviewResult(source: string, sections: Sections, textLanguage: "ja" | "vi"): ReviewResult {
  const suggestion = sections.suggestion || source;
  return {
    verdict: verdictOf(sections.verdict),
    issues: parseIssueLines(sections.issues),
    diff: textLanguage === "ja" ? charDiff(source, suggestion) : wordDiff(source, suggestion),
    suggestion,
    suggestionVi: sections.suggestionVi,
  };
}

/** The "and {n} more" line under the listed issues, or null when every issue is listed. */
export function moreIssuesText(count: number, userLanguage: Lang | string): string | null {
  const more = count - LISTED_ISSUES;
  if (more <= 0) return null;
  return pickText(
    userLanguage,
    `Và ${more} góp ý nhỏ khác, đã được sửa trong đề xuất.`,
    `ほか ${more} 件の細かい指摘も修正案に反映済みです。`,
  );
}
