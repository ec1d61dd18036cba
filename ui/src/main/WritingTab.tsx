// The Writing tab: the review statistics of one text language over a period, and the AI's writing advice.
import { useCallback, useEffect, useRef, useState } from "react";
import { ArrowRight, Loader2 } from "lucide-react";
import { issueKindLabel, ISSUE_KINDS, type IssueKind } from "../popup/review";
import { Button, Combo, Segmented } from "../shell/components";
import { classNames, useListen } from "../shell/desktop";
import { localeTag } from "../shell/i18n";
import { useStore, useT } from "../shell/store";
import { rejectionText } from "../shell/text";
import { writingAdviceGet, writingAdviceMake, writingStats } from "../shell/services/writing";
import {
  NO_ADVICE,
  adviceAction,
  adviceLoaded,
  analysisDone,
  analysisFailed,
  analysisStarted,
  barWidth,
  cleanShare,
  defaultTextLanguage,
  errorCount,
  periodDays,
  relativeTime,
  shownAdvice,
  statsOf,
  type AdviceState,
  type LangStats,
  type Period,
  type TextLang,
  type WritingStats,
} from "./writingRules";

function kindLabel(kind: string, textLanguage: TextLang, language: string): string {
  return (ISSUE_KINDS as readonly string[]).includes(kind) ? issueKindLabel(kind as IssueKind, textLanguage, language) : kind;
}

/** The statistics, read on mount, on a period or language change and on every `history:changed`. */
function useWritingStats(period: Period): [WritingStats | null, number] {
  const { settings, showToast } = useStore();
  const t = useT();
  const [stats, setStats] = useState<[WritingStats | null, number]>([null, 0]);
  const shown = useRef(true);
  const load = useCallback(() => {
    writingStats(periodDays(period), settings.language).then(
      (reply) => shown.current && setStats(([, replies]) => [reply, replies + 1]),
      (error) => shown.current && showToast(`${t("Không đọc được thống kê", "統計を読み込めません")}: ${rejectionText(error)}`),
    );
  }, [period, settings.language, showToast, t]);
  useEffect(() => {
    shown.current = true;
    load();
    return () => {
      shown.current = false;
    };
  }, [load]);
  useListen<unknown>("history:changed", load);
  return stats;
}

/** The advice state, reloaded for the text language on its change and on each statistics reply. */
function useAdvice(textLanguage: TextLang, replies: number): [AdviceState, () => void] {
  const { settings } = useStore();
  const [advice, setAdvice] = useState<AdviceState>(NO_ADVICE);
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  useEffect(() => {
    if (replies === 0) return;
    let current = true;
    writingAdviceGet(textLanguage, settings.language).then(
      (stored) => current && setAdvice((state) => adviceLoaded(state, textLanguage, stored ?? null)),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [textLanguage, replies, settings.language]);
  const analyse = () => {
    const language = textLanguage;
    setAdvice((state) => analysisStarted(state, language));
    writingAdviceMake(language, settings.language).then(
      (made) => shown.current && setAdvice(analysisDone(language, made)),
      (error) => shown.current && setAdvice((state) => analysisFailed(state, language, rejectionText(error))),
    );
  };
  return [advice, analyse];
}

function Tile({ label, value, detail }: { label: string; value: string; detail?: string }) {
  return (
    <div className="rounded-[8px] border border-line bg-surface px-4 py-3">
      <div className="text-[12px] text-ink-3">{label}</div>
      <div className="text-[22px] font-semibold">{value}</div>
      {detail && <div className="text-[12px] text-ink-3">{detail}</div>}
    </div>
  );
}

function Correction({ wrong, fix }: { wrong: string; fix: string }) {
  const t = useT();
  return (
    <span className="inline-flex flex-wrap items-center gap-1.5">
      {wrong && <s className="text-bad">{wrong}</s>}
      {wrong && fix && <ArrowRight size={13} role="img" aria-label={t("sửa thành", "修正後")} className="text-ink-3" />}
      {fix && <span className="text-good">{fix}</span>}
    </span>
  );
}

function AdviceSection({ shown, hasIssues, onAnalyse }: { shown: AdviceState; hasIssues: boolean; onAnalyse: () => void }) {
  const t = useT();
  const { settings } = useStore();
  const action = adviceAction(shown, hasIssues, settings.language, Date.now());
  const items = shown.advice?.items ?? [];
  const loading = shown.state === "loading";
  return (
    <section data-testid="advice" data-state={shown.state} className="rounded-[8px] border border-line bg-surface p-4">
      <h2 className="font-semibold">{t("Lời khuyên từ AI", "AIからのアドバイス")}</h2>
      <p className="mt-1 text-[12.5px] text-ink-2">{action.hint}</p>
      <Button className="mt-2" variant={action.primary ? "primary" : "secondary"} disabled={action.disabled} onClick={onAnalyse}>
        {action.label}
      </Button>
      {loading && items.length === 0 ? (
        <p className="mt-3 flex items-center gap-2 text-ink-2">
          <Loader2 size={14} aria-hidden className="animate-spin motion-reduce:animate-none" />
          {t("Đang phân tích…", "分析中…")}
        </p>
      ) : items.length > 0 ? (
        <ol className={classNames("mt-3 list-decimal space-y-2 pl-5", loading && "opacity-50")}>
          {items.map((item, index) => (
            <li key={index}>
              <b>{item.title}</b>
              <div className="whitespace-pre-wrap text-ink-2">{item.advice}</div>
              {item.example && <div className="mt-1 rounded-[6px] bg-subtle px-2 py-1 whitespace-pre-wrap">{item.example}</div>}
            </li>
          ))}
        </ol>
      ) : (
        <p className="mt-3 text-ink-3">
          {hasIssues
            ? t("Chưa có phân tích nào cho ngôn ngữ này.", "この言語の分析はまだありません。")
            : t("Cần có lỗi được ghi nhận để AI phân tích.", "分析には記録された誤りが必要です。")}
        </p>
      )}
      {shown.state === "error" && (
        <p role="alert" className="mt-2 text-bad">
          {t("Không phân tích được", "分析できませんでした")}: {shown.error}
        </p>
      )}
    </section>
  );
}

function EmptyState({ textLanguage }: { textLanguage: TextLang }) {
  const t = useT();
  const { settings } = useStore();
  return (
    <div data-testid="writing-empty" className="mx-auto mt-16 max-w-[460px] text-center">
      <h2 className="text-[15px] font-semibold">
        {textLanguage === "ja"
          ? t("Chưa kiểm tra câu tiếng Nhật nào", "日本語の文はまだチェックしていません")
          : t("Chưa kiểm tra câu tiếng Việt nào", "ベトナム語の文はまだチェックしていません")}
      </h2>
      <p className="mt-2 text-ink-2">
        {t("Bôi đen câu bạn vừa viết rồi nhấn", "書いた文を選択して")} <Combo combo={settings.hotkeys.review ?? ""} />{" "}
        {t(
          "để kiểm tra. App ghi lại các lỗi để tổng hợp ở đây, và giữ chúng như lịch sử dịch (Cài đặt > Giữ lịch sử).",
          "を押すとチェックできます。誤りはここに集計され、翻訳履歴と同じ期間保存されます（設定 > 履歴の保存期間）。",
        )}
      </p>
    </div>
  );
}

function StatsBody({ stats, textLanguage, advice, onAnalyse }: { stats: LangStats; textLanguage: TextLang; advice: AdviceState; onAnalyse: () => void }) {
  const t = useT();
  const { settings } = useStore();
  const locale = localeTag(settings.language);
  const number = (value: number) => value.toLocaleString(locale);
  const reviews = number(stats.reviews);
  const clean = number(stats.clean);
  const now = Date.now();
  return (
    <div className="flex flex-col gap-4">
      <div className="grid grid-cols-3 gap-3">
        <Tile label={t("Câu đã kiểm tra", "チェックした文")} value={reviews} />
        <Tile
          label={t("Không cần sửa", "修正不要")}
          value={`${cleanShare(stats.clean, stats.reviews)}%`}
          detail={t(`${clean} / ${reviews} câu`, `${reviews} 文中 ${clean} 文`)}
        />
        <Tile label={t("Lỗi đã ghi nhận", "記録された誤り")} value={number(errorCount(stats.kinds))} />
      </div>
      <section className="rounded-[8px] border border-line bg-surface p-4">
        <h2 className="font-semibold">{t("Lỗi theo loại", "誤りの種類")}</h2>
        {stats.kinds.length === 0 ? (
          <p className="mt-2 text-ink-3">{t("Chưa có lỗi nào trong khoảng thời gian này.", "この期間に誤りはありません。")}</p>
        ) : (
          <ul className="mt-2 space-y-1.5">
            {stats.kinds.map((entry) => (
              <li key={entry.kind} className="grid grid-cols-[120px_1fr_40px] items-center gap-2">
                <span>{kindLabel(entry.kind, textLanguage, settings.language)}</span>
                <span className="h-2 rounded-full bg-subtle">
                  <span className="block h-2 rounded-full bg-accent" style={{ width: `${barWidth(entry.count, stats.kinds)}%` }} />
                </span>
                <span className="text-right tabular-nums">{number(entry.count)}</span>
              </li>
            ))}
          </ul>
        )}
      </section>
      <AdviceSection shown={advice} hasIssues={stats.kinds.length > 0} onAnalyse={onAnalyse} />
      {stats.repeated.length > 0 && (
        <section className="rounded-[8px] border border-line bg-surface p-4">
          <h2 className="font-semibold">{t("Lỗi lặp lại", "繰り返している誤り")}</h2>
          <p className="text-[12.5px] text-ink-3">{t("Cùng một chỗ sai gặp từ hai lần trở lên.", "同じ誤りが2回以上ありました。")}</p>
          <ul className="mt-2 space-y-1.5">
            {stats.repeated.map((entry, index) => (
              <li key={index} className="flex items-center gap-2">
                <span className="text-[12px] text-ink-3">{kindLabel(entry.kind, textLanguage, settings.language)}</span>
                <Correction wrong={entry.wrong} fix={entry.fix} />
                <span className="ml-auto text-ink-2">{`${number(entry.count)}${t(" lần", " 回")}`}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
      {stats.recent.length > 0 && (
        <section className="rounded-[8px] border border-line bg-surface p-4">
          <h2 className="font-semibold">{t("Gần đây", "最近の指摘")}</h2>
          <ul className="mt-2 space-y-2">
            {stats.recent.map((entry, index) => (
              <li key={index} className="flex items-start gap-2">
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-2">
                    <span className="text-[12px] text-ink-3">{kindLabel(entry.kind, textLanguage, settings.language)}</span>
                    <Correction wrong={entry.wrong} fix={entry.fix} />
                  </div>
                  {entry.explanation && <p className="text-[12.5px] whitespace-pre-wrap text-ink-2">{entry.explanation}</p>}
                </div>
                <time title={new Date(entry.createdAt).toLocaleString(locale)} className="shrink-0 text-[12px] text-ink-3">
                  {relativeTime(entry.createdAt, now, settings.language)}
                </time>
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}

export default function WritingTab() {
  const t = useT();
  const { settings } = useStore();
  const [period, setPeriod] = useState<Period>("90");
  const [picked, setPicked] = useState<TextLang | null>(null);
  const [stats, replies] = useWritingStats(period);
  const textLanguage = defaultTextLanguage(picked, settings.language, stats);
  const [advice, analyse] = useAdvice(textLanguage, replies);
  const current = statsOf(stats, textLanguage);
  return (
    <div className="flex h-full flex-col" data-testid="writing-tab" data-text-language={textLanguage}>
      <header className="flex flex-wrap items-center gap-3 border-b border-line px-5 py-3">
        <h1 className="text-[17px] font-semibold">{t("Kỹ năng viết", "文章力")}</h1>
        <Segmented
          label={t("Ngôn ngữ của câu", "文の言語")}
          value={textLanguage}
          onChange={setPicked}
          options={[
            { value: "ja", label: t("Tiếng Nhật", "日本語") },
            { value: "vi", label: t("Tiếng Việt", "ベトナム語") },
          ]}
        />
        <span className="ml-auto">
          <Segmented
            label={t("Khoảng thời gian", "期間")}
            value={period}
            onChange={setPeriod}
            options={[
              { value: "30", label: t("30 ngày", "30日") },
              { value: "90", label: t("90 ngày", "90日") },
              { value: "all", label: t("Tất cả", "すべて") },
            ]}
          />
        </span>
      </header>
      <div className="min-h-0 flex-1 overflow-auto px-5 py-4">
        {current &&
          (current.reviews === 0 ? (
            <EmptyState textLanguage={textLanguage} />
          ) : (
            <StatsBody stats={current} textLanguage={textLanguage} advice={shownAdvice(advice, textLanguage)} onAnalyse={analyse} />
          ))}
      </div>
    </div>
  );
}
