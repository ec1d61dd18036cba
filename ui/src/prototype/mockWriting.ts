// The prototype's shared glossary file, writing statistics and writing advice. The page address picks a
// state to show: ?writing=empty (no review yet), ?writing=stale (advice older than the issues),
// ?writing=fail (the analysis fails); ?team=missing makes the sample shared file one that does not exist.
import { mockGlossary } from "./mockGlossary";
import type { TeamGlossary } from "../main/glossaryRules";
import type { LangStats, TextLang, WritingAdvice, WritingStats } from "../main/writingRules";
import { pickText } from "../shell/i18n";

const HOUR = 3_600_000;

function pageOption(name: string): string {
  const search = typeof location === "undefined" ? "" : location.search;
  return new URLSearchParams(search).get(name) ?? "";
}

export function sampleTeam(path: string, language: string): TeamGlossary {
  const trimmed = path.trim();
  if (trimmed === "") return { path: "", project: "", terms: [], error: null };
  if (pageOption("team") === "missing") return { path: trimmed, project: "", terms: [], error: { kind: "not_found", detail: "" } };
  const terms = mockGlossary(language)
    .filter((entry) => entry.scope === "project")
    .map(({ ja, vi, note, kind }) => ({ ja, vi, note, kind }));
  return { path: trimmed, project: pickText(language, "Dự án Sakura", "さくらプロジェクト"), terms, error: null };
}

function japaneseStats(now: number): LangStats {
  return {
    lang: "ja",
    reviews: 42,
    clean: 27,
    kinds: [
      { kind: "politeness", count: 9 },
      { kind: "grammar", count: 6 },
      { kind: "word_choice", count: 4 },
      { kind: "natural", count: 2 },
    ],
    repeated: [
      { kind: "politeness", wrong: "確認してください", fix: "ご確認いただけますでしょうか", count: 4 },
      { kind: "grammar", wrong: "送りました資料", fix: "送った資料", count: 2 },
    ],
    recent: [
      { kind: "politeness", wrong: "明日やります", fix: "明日対応いたします", explanation: "Với khách nên dùng khiêm nhường ngữ.", createdAt: now - 25 * 60_000 },
      { kind: "word_choice", wrong: "バグ", fix: "不具合", explanation: "", createdAt: now - 5 * HOUR },
      { kind: "grammar", wrong: "会議を参加します", fix: "会議に参加します", explanation: "参加 đi với trợ từ に.", createdAt: now - 3 * 24 * HOUR },
    ],
  };
}

function vietnameseStats(now: number): LangStats {
  return {
    lang: "vi",
    reviews: 12,
    clean: 9,
    kinds: [
      { kind: "politeness", count: 2 },
      { kind: "spelling", count: 1 },
    ],
    repeated: [{ kind: "politeness", wrong: "bạn", fix: "anh", count: 2 }],
    recent: [{ kind: "spelling", wrong: "kiễm tra", fix: "kiểm tra", explanation: "", createdAt: now - 2 * HOUR }],
  };
}

export function sampleStats(_language: string): WritingStats {
  const now = Date.now();
  if (pageOption("writing") === "empty") {
    return { languages: ["ja", "vi"].map((lang) => ({ lang: lang as TextLang, reviews: 0, clean: 0, kinds: [], repeated: [], recent: [] })) };
  }
  return { languages: [japaneseStats(now), vietnameseStats(now)] };
}

function sampleItems(lang: TextLang, language: string) {
  if (lang === "ja") {
    return [
      {
        title: pickText(language, "Dùng kính ngữ khi nhờ khách", "依頼は謙譲語で"),
        advice: pickText(language, "Thay 〜してください bằng cách hỏi nhẹ nhàng hơn.", "「〜してください」より柔らかい依頼の形にしましょう。"),
        example: "ご確認いただけますでしょうか",
      },
      {
        title: pickText(language, "Trợ từ đi với động từ", "動詞と助詞"),
        advice: pickText(language, "参加する đi với に, không phải を.", "「参加する」は「に」をとります。"),
        example: "会議に参加します",
      },
    ];
  }
  return [
    {
      title: pickText(language, "Xưng hô với đồng nghiệp", "同僚への呼び方"),
      advice: pickText(language, "Gọi người lớn tuổi hơn là anh/chị thay vì bạn.", "年上の相手には「bạn」ではなく「anh/chị」を使いましょう。"),
      example: "Anh Minh xem giúp em nhé.",
    },
  ];
}

const made = new Map<TextLang, WritingAdvice>();

export function storedAdvice(lang: TextLang, language: string): WritingAdvice | null {
  const fresh = made.get(lang);
  if (fresh) return fresh;
  if (lang !== "ja" || pageOption("writing") === "empty") return null;
  return { items: sampleItems(lang, language), createdAt: Date.now() - 3 * HOUR, stale: pageOption("writing") === "stale" };
}

/** The analysis answers after 600 ms, as a running AI call would take a while. */
export function makeAdvice(lang: TextLang, language: string): Promise<WritingAdvice> {
  return new Promise((resolve, reject) => {
    setTimeout(() => {
      if (pageOption("writing") === "fail") {
        reject(pickText(language, "AI không trả lời", "AIから応答がありません"));
        return;
      }
      const advice = { items: sampleItems(lang, language), createdAt: Date.now(), stale: false };
      made.set(lang, advice);
      resolve(advice);
    }, 600);
  });
}
