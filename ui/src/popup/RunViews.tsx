// The views of a run's answer: a translation as it streams in, a review with its diff and issues, the
// reading-only view, the reply's result and the waiting line. Every text from the model or the capture is
// drawn as text, never as markup.
import { useRef } from "react";
import { Loader2 } from "lucide-react";
import { classNames } from "../shell/desktop";
import { useStore, useT } from "../shell/store";
import { otherLanguage } from "../shell/text";
import type { ReadingMode } from "./keys";
import type { Reading, ReadingOnlyDisplay } from "./reading";
import { KanaBlock, RubyView } from "./ReadingViews";
import { reviewResult, issueKindLabel, LISTED_ISSUES, moreIssuesText } from "./review";
import type { ReplyRun } from "./reply";
import { streamPieces } from "./run";
import { RunError } from "./Notices";
import type { useRun } from "./useRun";

export type T = (vi: string, ja: string) => string;

export function reviewWaiting(direction: string, t: T): string {
  return direction === "review_ja"
    ? t("Đang kiểm tra câu tiếng Nhật…", "日本語をチェック中…")
    : t("Đang kiểm tra câu tiếng Việt…", "ベトナム語をチェック中…");
}

export function Waiting({ text }: { text: string }) {
  return (
    <p className="flex items-center gap-2 text-ink-2" data-waiting="">
      <Loader2 size={14} className="animate-spin" aria-hidden="true" />
      {text}
    </p>
  );
}

export function TranslationView({
  text,
  back,
  streaming,
  lang,
  reading = null,
  mode = "off",
  edit = null,
}: {
  text: string;
  back: string;
  streaming: boolean;
  lang: string;
  reading?: Reading | null;
  mode?: ReadingMode;
  /** The editable box of a finished rewrite. */
  edit?: { value: string; label: string; onChange: (text: string) => void } | null;
}) {
  const t = useT();
  return (
    <div className="flex flex-col gap-2">
      {reading && mode === "furigana" ? (
        <RubyView reading={reading} />
      ) : edit ? (
        <textarea
          lang={lang}
          aria-label={edit.label}
          data-answer-box=""
          value={edit.value}
          rows={Math.min(8, Math.max(2, edit.value.split("\n").length))}
          onChange={(event) => edit.onChange(event.target.value)}
          className="w-full resize-none rounded-[6px] border border-line bg-surface px-2.5 py-1.5 outline-none focus:border-accent"
        />
      ) : (
        <StreamingText text={text} lang={lang} caret={streaming && !back} answer />
      )}
      {reading && mode === "kana" && <KanaBlock kana={reading.kana} />}
      {back && (
        <div className="rounded-[6px] bg-subtle px-2 py-1.5 text-[12.5px] text-ink-2">
          <div className="text-ink-3">{t("Ý nghĩa khi đọc lại", "読み返したときの意味")}</div>
          <StreamingText text={back} caret={streaming} />
        </div>
      )}
    </div>
  );
}


/** Text as it streams in: each newly arrived piece fades in; a caret follows while the run streams. */
export function StreamingText({ text, lang, caret, answer = false }: { text: string; lang?: string; caret: boolean; answer?: boolean }) {
  const pieces = useRef<string[]>([]);
  pieces.current = streamPieces(pieces.current, text);
  return (
    <p lang={lang} className={classNames("whitespace-pre-wrap", caret && "stream-caret")} data-answer={answer ? "" : undefined}>
      {pieces.current.map((piece, index) => (
        <span key={index} className="ink-in">
          {piece}
        </span>
      ))}
    </p>
  );
}

/** A popup that only reads the captured Japanese: ruby over it, or the text with its kana below. */
export function ReadingOnlyView({
  source,
  display,
  reading,
  failed,
}: {
  source: string;
  display: ReadingOnlyDisplay;
  reading: Reading | null;
  failed: boolean;
}) {
  const t = useT();
  const plain = (
    <p lang="ja" className="whitespace-pre-wrap" data-source="">
      {source}
    </p>
  );
  if (!reading) return failed ? plain : <Waiting text={t("Đang phân tích cách đọc…", "読み方を解析中…")} />;
  if (display === "furigana") return <RubyView reading={reading} />;
  return (
    <div className="flex flex-col gap-2">
      {plain}
      <KanaBlock kana={reading.kana} />
    </div>
  );
}

export function ReviewBadge({ direction, verdict }: { direction: string; verdict: string | null }) {
  const t = useT();
  const [text, tone] =
    verdict === "ok"
      ? [t("Ổn", "問題なし"), "bg-good-soft text-good"]
      : verdict === "suggest"
        ? [t("Nên sửa", "修正推奨"), "bg-warn-soft text-warn"]
        : verdict === "error"
          ? [t("Có lỗi", "誤りあり"), "bg-bad-soft text-bad"]
          : [direction === "review_ja" ? t("Kiểm tra JA", "日本語チェック") : t("Kiểm tra VI", "ベトナム語チェック"), "bg-subtle text-ink-2"];
  return <span className={classNames("rounded-full px-2 py-0.5 text-[11.5px]", tone)} data-verdict={verdict ?? ""}>{text}</span>;
}

export function ReviewView({
  result,
  streaming,
  textLanguage,
}: {
  result: ReturnType<typeof reviewResult> | null;
  streaming: string;
  textLanguage: "ja" | "vi";
}) {
  const { settings } = useStore();
  const t = useT();
  if (!result) {
    return (
      <div className="flex flex-col gap-2">
        <div className="text-[12px] text-ink-3">{t("Đề xuất", "修正案")}</div>
        <StreamingText text={streaming} lang={textLanguage} caret />
        <Waiting text={t("Đang tìm góp ý…", "指摘をまとめています…")} />
      </div>
    );
  }
  if (result.verdict === "ok") {
    return (
      <p className="text-good">
        {textLanguage === "ja"
          ? t("Câu đã tự nhiên và đúng kính ngữ, có thể gửi luôn.", "自然で敬語も正しい文です。このまま送れます。")
          : t("Câu đã tự nhiên và đúng, có thể gửi luôn.", "自然で正しい文です。このまま送れます。")}
      </p>
    );
  }
  const more = moreIssuesText(result.issues.length, settings.language);
  return (
    <div className="flex flex-col gap-2">
      <div className="text-[12px] text-ink-3">{t("Đề xuất", "修正案")}</div>
      <p lang={textLanguage} className="whitespace-pre-wrap" data-diff="">
        {result.diff.map((piece, index) => (
          <span
            key={index}
            data-piece={piece.type}
            className={piece.type === "del" ? "text-bad line-through" : piece.type === "ins" ? "bg-good-soft text-good" : undefined}
          >
            {piece.text}
          </span>
        ))}
      </p>
      {result.suggestionVi && textLanguage !== settings.language && (
        <p className="text-[12.5px] text-ink-2">
          {t("Nghĩa", "意味")}
          {": "}
          {result.suggestionVi}
        </p>
      )}
      {result.issues.length > 0 && (
        <div className="flex flex-col gap-1 text-[12.5px]">
          <div className="text-ink-3">{t("Góp ý chính", "主な指摘")}</div>
          <ol className="flex flex-col gap-1">
            {result.issues.slice(0, LISTED_ISSUES).map((issue, index) => (
              <li key={index}>
                {`${index + 1}. `}
                <b>{issueKindLabel(issue.kind, textLanguage, settings.language)}</b>{" "}
                {issue.wrong && <span className="text-bad line-through">{issue.wrong}</span>}
                {issue.wrong && issue.fix && <span aria-label={t("sửa thành", "修正後")}> → </span>}
                {issue.fix && <span className="text-good">{issue.fix}</span>}
                {!issue.wrong && !issue.fix ? issue.text : issue.text && <div className="text-ink-2">{issue.text}</div>}
              </li>
            ))}
          </ol>
          {more && <p className="text-ink-3">{more}</p>}
        </div>
      )}
    </div>
  );
}

export function ReplyResult({
  run,
  state,
  edited,
  keepOwn,
  onKeepOwn,
  onRetry,
  onManage,
}: {
  run: ReplyRun;
  state: ReturnType<typeof useRun>;
  edited: boolean;
  keepOwn: boolean;
  onKeepOwn: (keep: boolean) => void;
  onRetry: () => void;
  onManage: () => void;
}) {
  const { settings } = useStore();
  const t = useT();
  const review = run.direction === "review_ja" || run.direction === "review_vi";
  const textLanguage = run.direction === "review_ja" ? "ja" : "vi";
  const result = review && state.phase === "done" ? reviewResult(run.text, state.sections, textLanguage) : null;
  const busy = state.phase !== "done" && state.phase !== "error";
  return (
    <section className={classNames("mt-3 flex flex-col gap-2 border-t border-line pt-3", edited && "opacity-60")} data-reply-result="">
      <div className="flex items-center gap-2 text-[12px] font-semibold text-ink-2">
        {review ? t("Kiểm tra câu trả lời", "返信のチェック") : t("Câu trả lời đã dịch", "翻訳した返信")}
        {result && <ReviewBadge direction={run.direction} verdict={result.verdict} />}
      </div>
      {state.phase === "error" && state.error ? (
        <RunError error={state.error} onRetry={onRetry} onManage={onManage} choices={[]} onPick={() => {}} />
      ) : review ? (
        <>
          <ReviewView result={result} streaming={state.sections.suggestion} textLanguage={textLanguage} />
          {result && result.verdict !== "ok" && (
            <label className="flex items-center gap-2 text-[12.5px]">
              <input type="checkbox" checked={keepOwn} onChange={(event) => onKeepOwn(event.target.checked)} />
              {t("Giữ nguyên câu của tôi, không dùng đề xuất", "修正案を使わず、自分の文のまま使う")}
            </label>
          )}
        </>
      ) : state.sections.translation === "" ? (
        <Waiting text={run.purpose === "use" ? t("Đang dịch câu trả lời…", "返信を翻訳中…") : t("Đang dịch…", "翻訳中…")} />
      ) : (
        <TranslationView
          text={state.sections.translation}
          back={state.phase === "done" ? state.sections.backTranslation : ""}
          streaming={state.phase !== "done"}
          lang={otherLanguage(settings.language)}
        />
      )}
      {edited && run.purpose === "check" && !busy && (
        <p className="text-[12px] text-ink-3">
          {review
            ? t(
                "Bạn đã sửa câu trả lời: Enter để kiểm tra lại, hoặc Ctrl+Enter để dùng luôn.",
                "返信が変更されました。Enter で再チェック、Ctrl+Enter でそのまま使えます。",
              )
            : t(
                "Bạn đã sửa câu trả lời: Enter để dịch lại, hoặc Ctrl+Enter để dùng luôn.",
                "返信が変更されました。Enter で翻訳し直し、Ctrl+Enter でそのまま使えます。",
              )}
        </p>
      )}
    </section>
  );
}
