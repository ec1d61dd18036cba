// The prototype's answers: a mock translation or review revealed a few characters at a time.
import { charDiff } from "../shell/diff";
import { directionMode, isTranslateDirection, sourceLanguage, targetLanguage } from "../shell/text";
import { emptySections, type Direction, type Keigo, type Lang, type Sections, type StreamEvent, type TranslateRequest } from "../shell/wire";
import { ENGLISH_TABLE, personaFor, writtenReply, type MockNote } from "./personas";

export type { MockNote };

/** The first 40 characters of the text, followed by the ellipsis when the text is longer. */
function first40(text: string, ellipsis = "…"): string {
  const chars = [...text];
  return chars.length > 40 ? `${chars.slice(0, 40).join("")}${ellipsis}` : text;
}

export interface MockTranslation {
  translation: string;
  backTranslation: string;
  notes: MockNote[];
}

export function mockTranslate(text: string, direction: Direction, level: Keigo, language: Lang): MockTranslation {
  const trimmed = text.trim();
  const short = first40(trimmed);
  const persona = personaFor(language);
  if (direction !== "ja_vi" && direction !== "vi_ja") {
    const target = targetLanguage(direction);
    const translation =
      target === "en"
        ? (ENGLISH_TABLE[trimmed] ?? `(Mock translation) The English of: "${short}"`)
        : target === "ja"
          ? `（模擬翻訳）「${short}」の日本語訳`
          : `(Bản dịch mô phỏng) Nội dung tiếng Việt của: "${short}"`;
    let backTranslation = "";
    if (directionMode(direction, language) === "write") {
      backTranslation =
        sourceLanguage(direction) === language
          ? trimmed
          : language === "ja"
            ? `（意味の模擬）「${short}」`
            : `(Ý nghĩa mô phỏng) "${short}"`;
    }
    return { translation, backTranslation, notes: [] };
  }
  const reading = persona.readings[trimmed];
  const writes = (language === "ja") === (direction === "ja_vi");
  if (writes) {
    const reply = writtenReply(persona, trimmed, level);
    return { translation: reply.translation, backTranslation: reply.backTranslation, notes: reply.notes ?? [] };
  }
  if (reading) return { translation: reading.translation, backTranslation: "", notes: reading.notes };
  if (language === "ja") return { translation: `（模擬翻訳）「${short}」の日本語訳`, backTranslation: "", notes: [] };
  return {
    translation: `(Bản dịch mô phỏng) Nội dung tiếng Việt của: "${first40(trimmed, "...")}"`,
    backTranslation: "",
    notes: [{ kind: "context", text: "Prototype chỉ có bản dịch mẫu cho các tin có sẵn trong kênh chat." }],
  };
}

interface ReviewRule {
  lang: "ja" | "vi";
  wrong: string;
  fix: string;
  kind: string;
  vi: string;
  ja: string;
}

const REVIEW_RULES: ReviewRule[] = [
  {
    lang: "ja",
    wrong: "確認してください",
    fix: "ご確認いただけますでしょうか",
    kind: "politeness",
    vi: '"確認してください" nghe hơi ra lệnh với khách. Nên dùng "ご確認いただけますでしょうか".',
    ja: "「確認してください」は命令的に聞こえます。「ご確認いただけますでしょうか」がおすすめです。",
  },
  {
    lang: "ja",
    wrong: "ありがとう。",
    fix: "ありがとうございます。",
    kind: "politeness",
    vi: 'Với khách hàng cần dùng "ありがとうございます".',
    ja: "ビジネスでは「ありがとうございます」を使います。",
  },
  {
    lang: "vi",
    wrong: "ko",
    fix: "không",
    kind: "spelling",
    vi: 'Viết tắt "ko" không hợp với tin nhắn công việc.',
    ja: "「ko」は略語です。仕事のメッセージでは「không」と書きます。",
  },
  {
    lang: "vi",
    wrong: "đc",
    fix: "được",
    kind: "spelling",
    vi: 'Viết đủ "được" cho trang trọng.',
    ja: "「đc」は略語です。「được」と書きます。",
  },
  {
    lang: "vi",
    wrong: "e",
    fix: "em",
    kind: "politeness",
    vi: 'Xưng "em" đầy đủ khi nhắn với anh chị.',
    ja: "自分を指す「em」を略さずに書きます。",
  },
  {
    lang: "vi",
    wrong: "check",
    fix: "kiểm tra",
    kind: "word_choice",
    vi: 'Dùng "kiểm tra" thay cho từ tiếng Anh "check".',
    ja: "英語の「check」より「kiểm tra」が自然です。",
  },
];

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function rulePattern(rule: ReviewRule): RegExp {
  const wrong = escapeRegExp(rule.wrong);
  return rule.lang === "ja" ? new RegExp(wrong, "g") : new RegExp(`(?<!\\p{L})${wrong}(?!\\p{L})`, "giu");
}

export interface MockIssue {
  kind: string;
  wrong: string;
  fix: string;
  text: string;
}

export interface MockReview {
  verdict: string;
  issues: MockIssue[];
  suggestion: string;
  suggestionVi: string;
  diff: ReturnType<typeof charDiff>;
}

export function mockReview(text: string, direction: Direction, language: Lang): MockReview {
  const textLang = direction === "review_ja" ? "ja" : "vi";
  const matching = REVIEW_RULES.filter((rule) => rule.lang === textLang && rulePattern(rule).test(text));
  const issues = matching.map((rule) => ({
    kind: rule.kind,
    wrong: rule.wrong,
    fix: rule.fix,
    text: language === "ja" ? rule.ja : rule.vi,
  }));
  const suggestion = matching.reduce((current, rule) => current.replace(rulePattern(rule), rule.fix), text);
  const verdict =
    issues.length === 0
      ? "ok"
      : textLang === "ja" && issues.some((issue) => issue.kind === "politeness")
        ? "error"
        : "suggest";
  let suggestionVi = "";
  if (textLang !== language) {
    if (textLang === "ja") {
      suggestionVi = text.includes("確認") ? "Anh có thể kiểm tra giúp được không ạ?" : "(Nghĩa mô phỏng của câu bạn viết)";
    } else {
      suggestionVi = "（あなたが書いたベトナム語の意味の例）";
    }
  }
  return { verdict, issues, suggestion, suggestionVi, diff: charDiff(text, suggestion) };
}

function wholeAnswer(request: TranslateRequest, language: Lang): { sections: Sections; field: keyof Sections } {
  const sections = emptySections();
  if (!isTranslateDirection(request.direction)) {
    const review = mockReview(request.text, request.direction, language);
    sections.verdict = review.verdict;
    sections.issues = review.issues
      .map((issue) => [issue.kind, issue.wrong, issue.fix, issue.text].join(" || "))
      .join("\n");
    sections.suggestion = review.suggestion;
    sections.suggestionVi = review.suggestionVi;
    return { sections, field: "suggestion" };
  }
  const answer = mockTranslate(request.text, request.direction, request.keigo, language);
  sections.translation = answer.translation;
  sections.backTranslation = answer.backTranslation;
  return { sections, field: "translation" };
}

/**
 * Where the next reveal of 3 UTF-16 code units ends; one unit further when it would end between the two
 * halves of a surrogate pair, so an emoji is never shown broken.
 */
export function revealEnd(text: string, shown: number): number {
  let end = Math.min(text.length, shown + 3);
  const last = text.charCodeAt(end - 1);
  if (end < text.length && last >= 0xd800 && last <= 0xdbff) end += 1;
  return end;
}

/** Streams the mock answer: "started" at once, then 3 characters every 25 ms after 600 ms, then "done". */
export function mockStream(
  request: TranslateRequest,
  onEvent: (event: StreamEvent) => void,
  language: Lang,
): () => void {
  const { sections, field } = wholeAnswer(request, language);
  const full = sections[field] ?? "";
  const startedAt = performance.now();
  let firstTokenMs: number | null = null;
  let shown = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  onEvent({ type: "started", warm: true });
  const reveal = () => {
    shown = revealEnd(full, shown);
    if (firstTokenMs === null) firstTokenMs = Math.round(performance.now() - startedAt);
    const partial = emptySections();
    if (field === "suggestion") partial.verdict = sections.verdict;
    partial[field] = full.slice(0, shown);
    onEvent({ type: "delta", sections: partial });
    if (shown < full.length) {
      timer = setTimeout(reveal, 25);
      return;
    }
    timer = null;
    onEvent({
      type: "done",
      sections,
      timing: {
        firstTokenMs,
        totalMs: Math.round(performance.now() - startedAt),
        thought: false,
        warm: true,
        model: request.ai?.model ?? "sonnet",
        promptVersion: 0,
        provider: request.ai?.provider ?? "claude",
        fallbackFrom: null,
      },
      rateLimit: null,
    });
  };
  timer = setTimeout(reveal, 600);
  return () => {
    if (timer === null) return;
    clearTimeout(timer);
    timer = null;
    onEvent({ type: "error", kind: "cancelled", message: "cancelled" });
  };
}
