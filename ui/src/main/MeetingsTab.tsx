// The Meetings tab: the recorded meetings on the left, the chosen meeting's transcript on the right,
// with copy, save as Markdown and delete. It follows a running meeting through the `meeting` event and
// jumps to the meeting the program names with `ui:open-meeting`.
import { memo, useCallback, useEffect, useRef, useState } from "react";
import { Captions, Copy, FileDown, Trash2 } from "lucide-react";
import { Button } from "../shell/components";
import { classNames, useListen } from "../shell/desktop";
import type { MeetingSentence, MeetingSummary } from "../shell/meetingRecords";
import {
  clipboardWrite,
  formatOffset,
  meetingDelete,
  meetingExport,
  meetingFileName,
  meetingMarkdown,
  meetingPlainText,
  meetingSentences,
  meetingsList,
  onMeetingEvent,
} from "../shell/services/meetings";
import { useLanguage, useStore, useT } from "../shell/store";
import { rejectionText } from "../shell/text";
import {
  REFRESH_DELAY_MS,
  durationText,
  keptSelection,
  longStart,
  meetingTitle,
  sentenceCount,
  shortStart,
} from "./meetingsRules";
import { TranscriptFeed, transcriptSentences, type Transcript } from "./transcriptFeed";

/**
 * One block of transcript rows: a block whose sentences did not change is not rendered again, and its
 * layout is its own, so a row added to the last block leaves the others' layout alone.
 */
const TranscriptBlock = memo(function TranscriptBlock({ sentences }: { sentences: MeetingSentence[] }) {
  return (
    <div className="[contain:layout_style]">
      {sentences.map((sentence) => (
        <div key={sentence.id} className="flex gap-3 py-1.5" data-sentence={sentence.id}>
          <span className="w-12 shrink-0 text-right text-[12px] text-ink-3 tabular-nums">{formatOffset(sentence.startMs)}</span>
          <div className="min-w-0 flex-1">
            <p lang={sentence.lang || undefined} className={classNames("text-[13.5px]", sentence.translation ? "text-ink-2" : "text-ink-3")}>
              {sentence.source}
            </p>
            {sentence.translation && (
              <p lang={sentence.lang === "ja" ? "vi" : "ja"} className="text-[13.5px] text-ink">
                {sentence.translation}
              </p>
            )}
          </div>
        </div>
      ))}
    </div>
  );
});

/** One meeting of the list; drawn again only when what it shows changed. */
const MeetingEntry = memo(function MeetingEntry(props: {
  id: number;
  app: string | null;
  startedAt: number;
  endedAt: number | null;
  count: number;
  current: boolean;
  language: string;
  /** The day the start time is told against, so that the list says the date once the day has changed. */
  today: string;
  choose: (id: number) => void;
}) {
  const { id, app, startedAt, endedAt, count, current, language, choose } = props;
  return (
    <button
      type="button"
      aria-current={current ? "page" : undefined}
      onClick={() => choose(id)}
      className={classNames("block w-full border-b border-line px-3 py-2 text-left", current ? "bg-selected" : "hover:bg-hover")}
      data-meeting={id}
    >
      <div className="flex items-baseline gap-2">
        <span className="min-w-0 flex-1 truncate text-[13px] font-medium">{meetingTitle({ app }, language)}</span>
        <span className="shrink-0 text-[12px] text-ink-3 tabular-nums">{shortStart(startedAt, language)}</span>
      </div>
      <div className="text-[12px] text-ink-2">
        {durationText({ startedAt, endedAt }, language)} · {sentenceCount(count, language)}
      </div>
    </button>
  );
});

/** Whether the page's window is on screen: the tab of a closed window follows no meeting. */
function usePageShown(): boolean {
  const [shown, setShown] = useState(() => document.visibilityState !== "hidden");
  useEffect(() => {
    const follow = () => setShown(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", follow);
    // The window may have been shown between the first render and this listener (the tab mounts as
    // the program shows the window): that change came before anyone listened.
    follow();
    return () => document.removeEventListener("visibilitychange", follow);
  }, []);
  return shown;
}

export default function MeetingsTab() {
  const t = useT();
  const language = useLanguage();
  const { showToast } = useStore();
  const [list, setList] = useState<MeetingSummary[] | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const [transcript, setTranscript] = useState<Transcript | null>(null);
  const [confirming, setConfirming] = useState(false);
  const mounted = useRef(true);
  const feed = useRef<TranscriptFeed | null>(null);
  feed.current ??= new TranscriptFeed(meetingSentences, (loaded) => {
    if (mounted.current) setTranscript(loaded);
  });
  const fedId = useRef<number | null>(null);
  // What the refresh timer reads: the list, selection and transcript of the latest render.
  const latest = useRef({ list, selected, transcript });
  latest.current = { list, selected, transcript };
  const pageShown = usePageShown();

  const loadList = useCallback(() => {
    meetingsList().then(
      (meetings) => {
        if (!mounted.current) return;
        setList(meetings);
        setSelected((current) => keptSelection(meetings, current));
      },
      (error) => {
        if (mounted.current) showToast(t(`Không đọc được danh sách cuộc họp: ${rejectionText(error)}`, `会議の一覧を読み込めません: ${rejectionText(error)}`));
      },
    );
  }, [showToast, t]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // While the window is shown: the list loads (once per visit, and again when the window comes back)
  // and the meeting is followed; later loads come from the events.
  const wasHidden = useRef(false);
  useEffect(() => {
    if (!pageShown) {
      wasHidden.current = true;
      return;
    }
    // Translations filed while the window was hidden may be of any sentence: the shown meeting is read
    // whole again, once.
    if (wasHidden.current) feed.current?.select(latest.current.selected);
    loadList();
    let timer: ReturnType<typeof setTimeout> | null = null;
    let retranslated = false;
    const stop = onMeetingEvent((event) => {
      if (event.type === "state") return loadList();
      if (event.type !== "sentence" && event.type !== "translation" && event.type !== "translationError") return;
      if (event.type === "translation" && feed.current?.translated(event.id)) retranslated = true;
      if (timer !== null) return;
      timer = setTimeout(() => {
        timer = null;
        const { list: shownList, selected: chosen } = latest.current;
        // A meeting that has ended gets nothing new but a late translation of a sentence it shows.
        const running = shownList?.some((entry) => entry.id === chosen && entry.endedAt === null) ?? false;
        if (running || retranslated) feed.current?.refresh();
        retranslated = false;
        // The shown transcript counts the chosen meeting's sentences; a meeting being recorded
        // elsewhere in the list gets its count from the list.
        if (shownList?.some((entry) => entry.endedAt === null && entry.id !== chosen)) loadList();
      }, REFRESH_DELAY_MS);
    });
    return () => {
      stop();
      if (timer !== null) clearTimeout(timer);
    };
  }, [pageShown]);

  useListen<number>("ui:open-meeting", (id) => {
    if (typeof id !== "number") return;
    setSelected(id);
    setConfirming(false);
    loadList();
  });

  // A newly chosen meeting loads whole. A reloaded list asks for what was filed since only for a
  // meeting still being recorded, or one the list counts other than the transcript held.
  useEffect(() => {
    if (selected !== fedId.current) {
      fedId.current = selected;
      feed.current?.select(selected);
      return;
    }
    const entry = list?.find((meeting) => meeting.id === selected);
    const held = latest.current.transcript;
    if (!entry) return;
    if (entry.endedAt === null || held === null || held.id !== entry.id || held.count !== entry.sentences) feed.current?.refresh();
  }, [selected, list]);

  const choose = useCallback((id: number) => {
    setSelected(id);
    setConfirming(false);
  }, []);

  if (list !== null && list.length === 0) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 p-8 text-center" data-testid="meetings-empty">
        <Captions size={32} className="text-ink-3" aria-hidden />
        <div className="text-[15px] font-semibold">{t("Chưa có cuộc họp nào", "まだ会議はありません")}</div>
        <p className="max-w-[420px] text-[13px] text-ink-2">
          {t(
            "Khi họp, bật phụ đề từ menu khay của Tolvenmarch. Lời thoại và bản dịch được lưu ở đây, chỉ trên máy này.",
            "会議中に Tolvenmarch のトレイメニューから字幕をオンにしてください。発言と翻訳はここに、このPCにだけ保存されます。",
          )}
        </p>
      </div>
    );
  }

  const meeting = list?.find((entry) => entry.id === selected) ?? null;
  const shown = transcript !== null && transcript.id === selected ? transcript : null;
  const recording = meeting !== null && meeting.endedAt === null;
  // Sentences are only ever added to a meeting: the newer of the two counts is the current one.
  const today = new Date().toDateString();
  const countOf = (entry: MeetingSummary) =>
    shown !== null && shown.id === entry.id ? Math.max(entry.sentences, shown.count) : entry.sentences;

  const copy = () => {
    if (!shown) return;
    clipboardWrite(meetingPlainText(transcriptSentences(shown))).then(
      () => showToast(t("Đã sao chép lời thoại", "記録をコピーしました")),
      (error) => showToast(t(`Không sao chép được: ${rejectionText(error)}`, `コピーできませんでした: ${rejectionText(error)}`)),
    );
  };
  const save = () => {
    if (!shown || !meeting) return;
    const markdown = meetingMarkdown(meeting, transcriptSentences(shown), t("Cuộc họp", "会議"), longStart(meeting.startedAt, language));
    meetingExport(meetingFileName(meeting), markdown).then(
      (path) => {
        if (path) showToast(t(`Đã lưu vào ${path}`, `${path} に保存しました`));
      },
      (error) => showToast(t(`Không lưu được: ${rejectionText(error)}`, `保存できませんでした: ${rejectionText(error)}`)),
    );
  };
  const remove = () => {
    if (!meeting) return;
    setConfirming(false);
    meetingDelete(meeting.id).then(
      () => {
        showToast(t("Đã xóa cuộc họp", "会議を削除しました"));
        setSelected(null);
        loadList();
      },
      (error) => showToast(t(`Không xóa được: ${rejectionText(error)}`, `削除できませんでした: ${rejectionText(error)}`)),
    );
  };

  return (
    <div className="flex h-full min-h-0" data-testid="meetings-tab">
      {/* Its own layout: a new transcript row leaves the long list of meetings alone. */}
      <nav aria-label={t("Các cuộc họp", "会議の一覧")} className="w-[232px] shrink-0 overflow-y-auto border-r border-line [contain:content]">
        {(list ?? []).map((entry) => (
          <MeetingEntry
            key={entry.id}
            id={entry.id}
            app={entry.app}
            startedAt={entry.startedAt}
            endedAt={entry.endedAt}
            count={countOf(entry)}
            current={entry.id === selected}
            language={language}
            today={today}
            choose={choose}
          />
        ))}
      </nav>
      {meeting && (
        <section className="flex min-w-0 flex-1 flex-col" data-testid="meeting-detail">
          <header className="flex items-start gap-3 border-b border-line px-5 py-3">
            <div className="min-w-0 flex-1">
              <h2 className="truncate text-[18px] font-bold">{meetingTitle(meeting, language)}</h2>
              <div className="text-[12.5px] text-ink-2">
                {longStart(meeting.startedAt, language)} · {durationText(meeting, language)}
              </div>
            </div>
            {confirming ? (
              <div className="flex items-center gap-2" role="group">
                <span className="text-[13px]">{t("Xóa cuộc họp này?", "この会議を削除しますか？")}</span>
                <Button variant="danger" size="sm" onClick={remove}>
                  {t("Xóa", "削除")}
                </Button>
                <Button size="sm" onClick={() => setConfirming(false)}>
                  {t("Hủy", "キャンセル")}
                </Button>
              </div>
            ) : (
              <div className="flex items-center gap-2">
                <Button size="sm" disabled={!shown || shown.count === 0} onClick={copy}>
                  <Copy size={14} aria-hidden />
                  {t("Sao chép", "コピー")}
                </Button>
                <Button size="sm" disabled={!shown || shown.count === 0} onClick={save}>
                  <FileDown size={14} aria-hidden />
                  {t("Lưu Markdown", "Markdown で保存")}
                </Button>
                {/* The meeting being recorded goes on filing its sentences under its row: it is deleted
                    once it has ended. */}
                <Button
                  variant="danger"
                  size="sm"
                  disabled={recording}
                  title={recording ? t("Dừng nghe rồi mới xóa được", "聞き取りを止めてから削除できます") : undefined}
                  onClick={() => setConfirming(true)}
                >
                  <Trash2 size={14} aria-hidden />
                  {t("Xóa", "削除")}
                </Button>
              </div>
            )}
          </header>
          <div className="min-h-0 flex-1 overflow-y-auto px-5 py-3" data-testid="transcript">
            {shown && shown.count === 0 && (
              <p className="text-[13px] text-ink-2">{t("Cuộc họp này không có câu nào.", "この会議には発言がありません。")}</p>
            )}
            {shown?.blocks.map((block, at) => <TranscriptBlock key={at} sentences={block} />)}
          </div>
        </section>
      )}
    </div>
  );
}
