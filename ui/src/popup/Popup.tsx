// The popup component: the captured text's translation or review as it streams in, with the keys and the
// buttons that copy or apply it. Every text from the model or the capture is drawn as text, never as markup.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { AlertTriangle, GripVertical, Loader2, Pin, PinOff, RotateCcw, X } from "lucide-react";
import { AiSwitcher } from "../shell/AiSwitcher";
import { Button, IconButton, Kbd } from "../shell/components";
import { classNames, emit, invoke, useSelectionTools } from "../shell/desktop";
import { PROVIDERS } from "../generated/providers";
import { ErrorReport } from "../shell/ErrorReport";
import { LoginCodeForm } from "../shell/LoginCodeForm";
import { TOOLS, useIsPackaged } from "../shell/services/accounts";
import {
  choiceLabel,
  currentChoice,
  modelSettingKey,
  providerLabel,
  sameChoice,
  useAiChoices,
  type AiChoiceEntry,
} from "../shell/services/ai";
import { useStore, useT } from "../shell/store";
import {
  directionMode,
  isTranslateDirection,
  joinDirection,
  keigoLabel,
  languageName,
  otherLanguage,
  otherTextLanguages,
  sourceLanguage,
  targetLanguage,
} from "../shell/text";
import type { Account } from "../generated/wire";
import type { AiChoice, Keigo, TextLang } from "../shell/wire";
import { KEIGO_CYCLE, nextInCycle, popupKeyAction, primaryAction, READING_CYCLE, type PopupKeyPress, type ReadingMode } from "./keys";
import { readingModeOf, readingOnlyDisplayOf, textToRead, type Reading, type ReadingOnlyDisplay } from "./reading";
import { KanaBlock, ReadingBar, ReadingMenu, RubyView } from "./ReadingViews";
import type { PageRequest } from "./request";
import { reviewResult, issueKindLabel, LISTED_ISSUES, moreIssuesText } from "./review";
import { replyCtrlEnter, replyEnter, replyStatus, wouldTranslate, type ReplyRun, type ReplyStep } from "./reply";
import { editKey, runKey, streamPieces } from "./run";
import { runMarks } from "./runMarks";
import { alternativeChoices, answerBoxLabel, appBadge, errorPanelText, fallbackText, tipText, usageBannerText } from "./texts";
import { useReading } from "./useReading";
import { useRun } from "./useRun";
import { useSignIn } from "./useSignIn";

export const LONG_TEXT = 4000;
export const CLOSE_AFTER_ERROR_MS = 2200;

export interface PopupHandlers {
  close: () => void;
  copy: (text: string) => void;
  apply?: (text: string, options?: { keep?: boolean }) => void;
  fit: (height: number) => void;
  pinned: (pinned: boolean) => void;
  keigo: (level: Keigo) => void;
  target: (source: TextLang, target: TextLang) => void;
  startDrag?: () => void;
  /** `West`, `East`, `South`, `SouthWest` or `SouthEast`. */
  startResize?: (direction: string) => void;
  reset?: () => void;
}

const RESIZE_EDGES: [string, string][] = [
  ["West", "left-0 top-0 bottom-0 w-1 cursor-ew-resize"],
  ["East", "right-0 top-0 bottom-0 w-1 cursor-ew-resize"],
  ["South", "left-0 right-0 bottom-0 h-1 cursor-ns-resize"],
  ["SouthWest", "left-0 bottom-0 h-2 w-2 cursor-nesw-resize"],
  ["SouthEast", "right-0 bottom-0 h-2 w-2 cursor-nwse-resize"],
];

/** A press on the header that does not start on a control drags the window. */
function startsDrag(event: MouseEvent<HTMLElement>): boolean {
  return event.button === 0 && !(event.target as HTMLElement).closest("button, input, textarea, select, [role=menu]");
}

function placeOf(target: EventTarget | null, root: HTMLElement | null): PopupKeyPress["place"] {
  const element = target as HTMLElement | null;
  if (!element || element === root) return "popup";
  if (element.closest?.("[role=menu]")) return "menu";
  if (element.dataset?.replyBox !== undefined) return "replyBox";
  if (element.dataset?.answerBox !== undefined) return "answerBox";
  const tag = element.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" ? "otherInput" : "popup";
}

export function Popup({
  request,
  handlers,
  customized = false,
}: {
  request: PageRequest;
  handlers: PopupHandlers;
  customized?: boolean;
}) {
  const { settings, updateSettings, showToast } = useStore();
  const t = useT();
  const user = settings.language;
  const source = sourceLanguage(request.direction);
  const translation = isTranslateDirection(request.direction);
  const [target, setTarget] = useState<TextLang>(
    request.target && request.target !== source ? request.target : targetLanguage(request.direction),
  );
  const [keigo, setKeigo] = useState<Keigo>(request.keigo ?? (settings.defaultKeigo as Keigo));
  const [keigoChosen, setKeigoChosen] = useState(request.keigo !== null);
  const [counter, setCounter] = useState(0);
  const [pinned, setPinned] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [chosenAi, setChosenAi] = useState<AiChoice | null>(null);
  const [readingOnly, setReadingOnly] = useState(request.readingOnly);
  const [readingDisplay, setReadingDisplay] = useState<ReadingOnlyDisplay>(readingOnlyDisplayOf(settings.japaneseReading));
  const [confirmed, setConfirmed] = useState(request.source.length <= LONG_TEXT);
  const [replyMode, setReplyMode] = useState(false);
  const [replyText, setReplyText] = useState("");
  const [replyRun, setReplyRun] = useState<ReplyRun | null>(null);
  const [keepOwn, setKeepOwn] = useState(false);
  const [edited, setEdited] = useState<{ key: string; text: string } | null>(null);
  const usedReply = useRef<number | null>(null);
  const [tipWanted] = useState(settings.popupTipShown !== true);
  const [tipDismissed, setTipDismissed] = useState(false);
  const [ratingDue, setRatingDue] = useState(false);
  const [ratingDismissed, setRatingDismissed] = useState(false);
  const ratingCounted = useRef(false);
  const root = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);

  const direction = translation ? joinDirection(source, target) : request.direction;
  const review = direction === "review_ja" || direction === "review_vi";
  const role = directionMode(request.direction, user);
  const keigoShown = role === "write" && target !== "en";
  const applyAvailable = handlers.apply !== undefined;
  const origin = request.origin === "composer" && !applyAvailable ? "chat" : request.origin;
  const error = request.window.error;
  const choices = useAiChoices(settings);
  const current = chosenAi ?? currentChoice(settings);

  const key = runKey({ counter, direction, keigo, userLanguage: user, chosenAi, provider: settings.aiProvider, text: request.source });
  const run = useRun(
    key,
    confirmed && !error && !readingOnly,
    {
      direction,
      text: request.source,
      keigo,
      keigoChosen,
      conversationId: request.window.conversationId,
      threadId: request.window.threadId,
      ai: chosenAi,
    },
    user,
    runMarks,
  );
  const done = run.phase === "done";
  // A `saved` answer names the thread that later runs of this popup (a reply) are filed in.
  const threadId = run.saved?.threadId ?? request.window.threadId;
  const replyKey = replyRun
    ? runKey({ counter: replyRun.seq, direction: replyRun.direction, keigo, userLanguage: user, chosenAi, provider: settings.aiProvider, text: replyRun.text })
    : "";
  const reply = useRun(
    replyKey,
    replyRun !== null,
    {
      direction: replyRun?.direction ?? "vi_ja",
      text: replyRun?.text ?? "",
      keigo,
      keigoChosen,
      conversationId: request.window.conversationId,
      threadId,
      ai: chosenAi,
    },
    user,
  );
  const replyState = { run: replyRun, state: replyRun ? reply : null, text: replyText, keepOwn };
  const status = replyStatus(replyState);
  const pasteReply = applyAvailable && request.inMessageBox !== false;
  const tipShown = tipWanted && !tipDismissed && done && !review && !replyMode;
  useEffect(() => {
    if (tipShown && settings.popupTipShown !== true) updateSettings({ popupTipShown: true });
  }, [tipShown, settings.popupTipShown, updateSettings]);
  useEffect(() => {
    invoke<boolean>("rating_due").then(
      (due) => setRatingDue(due === true),
      () => {},
    );
  }, []);
  const ratingShown = ratingDue && !ratingDismissed && done && !review && !replyMode && !tipShown;
  useEffect(() => {
    if (!ratingShown || ratingCounted.current) return;
    ratingCounted.current = true;
    const record = settings.storeRating;
    updateSettings({ storeRating: { ...record, times: record.times + 1, lastMs: Date.now() } });
  }, [ratingShown, settings.storeRating, updateSettings]);
  const rating = ratingShown
    ? {
        rate: () => {
          setRatingDismissed(true);
          root.current?.focus();
          updateSettings({ storeRating: { ...settings.storeRating, done: true } });
          invoke("rating_open").catch((failure: unknown) => showToast(String(failure)));
        },
        later: () => {
          setRatingDismissed(true);
          root.current?.focus();
        },
      }
    : null;
  const result = review && done ? reviewResult(request.source, run.sections, direction === "review_ja" ? "ja" : "vi") : null;
  const answer = review ? run.sections.suggestion || request.source : run.sections.translation;
  // The answer as shown (a rewrite may be edited in its box once done) and the value that is copied or applied.
  const answerEditKey = editKey(counter, direction, keigo, request.source);
  const shownAnswer = done ? (edited?.key === answerEditKey ? edited.text : answer) : null;
  const value = shownAnswer ?? answer;
  const readingMode = readingModeOf(settings.japaneseReading, target);
  const lookup = useReading(textToRead({ readingOnly, source: request.source, mode: readingMode, done, review, value }));
  const reading = readingOnly || readingMode !== "off" ? lookup.reading : null;

  const answerOnPage = (run.phase === "streaming" || done) && (review ? run.sections.suggestion : run.sections.translation) !== "";
  // In the commit that puts the text on the page, so the next frame drawn is the one that shows it.
  useLayoutEffect(() => {
    if (answerOnPage) runMarks.shown();
  }, [answerOnPage]);
  useEffect(() => root.current?.focus(), []);
  useEffect(() => handlers.pinned(pinned), [pinned, handlers]);
  useEffect(() => {
    if (!error) return;
    const timer = setTimeout(handlers.close, CLOSE_AFTER_ERROR_MS);
    return () => clearTimeout(timer);
  }, [error, handlers]);
  useEffect(() => {
    const box = content.current;
    const frame = root.current;
    if (!box || !frame || typeof ResizeObserver === "undefined") return;
    const report = () => handlers.fit(box.offsetHeight + (frame.offsetHeight - frame.clientHeight));
    report();
    const observer = new ResizeObserver(report);
    observer.observe(box);
    return () => observer.disconnect();
  }, [handlers]);

  const changeTarget = (next: TextLang) => {
    if (next === target) return;
    setTarget(next);
    handlers.target(source, next);
  };
  const changeReadingMode = (mode: ReadingMode) => updateSettings({ japaneseReading: mode });
  const changeKeigo = (next: Keigo) => {
    setKeigo(next);
    setKeigoChosen(true);
    handlers.keigo(next);
  };
  const pick = (choice: { provider: string; model: string }) => {
    setMenuOpen(false);
    root.current?.focus();
    if (chosenAi === null ? sameChoice(choice, currentChoice(settings)) : sameChoice(choice, chosenAi)) return;
    setChosenAi(choice);
    updateSettings(
      choice.provider === "claude"
        ? { aiProvider: "claude", model: choice.model }
        : { aiProvider: choice.provider, [modelSettingKey(choice.provider)]: choice.model },
    );
  };
  const manage = () => {
    setMenuOpen(false);
    void invoke("show_main_window")
      .catch(() => {})
      .then(() => emit("ui:open-tab", "settings:ai"));
  };
  const useReplyText = (text: string) => {
    if (pasteReply) handlers.apply!(text, { keep: request.inMessageBox === null });
    else handlers.copy(text);
    handlers.close();
  };
  const replyStep = (step: ReplyStep) => {
    if (step.type === "use") useReplyText(step.text);
    else if (step.type === "run") {
      if (step.run.purpose === "check") setKeepOwn(false);
      setReplyRun(step.run);
    }
  };
  // A reply translated to be used goes out once, as soon as it is done.
  useEffect(() => {
    if (replyRun?.purpose !== "use" || reply.phase !== "done" || usedReply.current === replyRun.seq) return;
    usedReply.current = replyRun.seq;
    useReplyText(reply.sections.translation);
  });

  const primary = () => {
    switch (primaryAction({ readingOnly, done, role, origin, applyAvailable })) {
      case "leaveReadingOnly":
        setReadingOnly(false);
        return;
      case "none":
        return;
      case "apply":
        handlers.apply!(value);
        break;
      default:
        handlers.copy(value);
    }
    handlers.close();
  };

  const keigoSelect = (
    <Select
      label={t("Mức kính ngữ", "丁寧さ")}
      title={t("Tab để đổi mức kính ngữ", "Tab で丁寧さを切り替え")}
      value={keigo}
      options={KEIGO_CYCLE.map((level) => [level, keigoLabel(level, user)])}
      onChange={changeKeigo}
      className="h-7 rounded-[6px] border border-line bg-surface px-1 text-[12.5px]"
    />
  );

  const onKeyDown = (event: KeyboardEvent) => {
    const action = popupKeyAction(
      {
        key: event.key,
        ctrlKey: event.ctrlKey,
        shiftKey: event.shiftKey,
        isComposing: event.nativeEvent.isComposing,
        place: placeOf(event.target, root.current),
        textSelected: (window.getSelection?.()?.toString() ?? "") !== "",
      },
      { readingOnly, translation, error: error !== null, targetLanguage: target, keigoShown, role, done },
    );
    if (!action) return;
    event.preventDefault();
    if (action === "toggleAiMenu") setMenuOpen(!menuOpen);
    else if (action === "togglePin") setPinned(!pinned);
    else if (action === "toggleReadingOnlyDisplay") setReadingDisplay(readingDisplay === "furigana" ? "kana" : "furigana");
    else if (action === "cycleReadingMode") changeReadingMode(nextInCycle(READING_CYCLE, readingMode));
    else if (action === "cycleTarget") changeTarget(nextInCycle(otherTextLanguages(source), target));
    else if (action === "cycleKeigo") changeKeigo(nextInCycle(KEIGO_CYCLE, keigo));
    else if (action === "copyAnswer") handlers.copy(value);
    else if (action === "primary") primary();
    else if (action === "openReply") setReplyMode(true);
    else if (action === "replyCheck") replyStep(replyEnter(replyState, user));
    else if (action === "replyUse") replyStep(replyCtrlEnter(replyState, user));
  };

  return (
    <div
      ref={root}
      tabIndex={-1}
      onKeyDown={onKeyDown}
      className="relative flex h-full flex-col overflow-hidden bg-window text-ink outline-none"
      data-popup=""
    >
      {handlers.startResize &&
        RESIZE_EDGES.map(([direction, place]) => (
          <div
            key={direction}
            aria-hidden="true"
            data-edge={direction}
            className={`absolute z-10 ${place}`}
            onMouseDown={(event) => {
              if (event.button === 0) handlers.startResize!(direction);
            }}
          />
        ))}
      <div ref={content} className="flex flex-col">
        <header
          className="flex h-10 shrink-0 items-center gap-2 border-b border-line px-3 text-[12.5px]"
          onMouseDown={(event) => {
            if (handlers.startDrag && startsDrag(event)) handlers.startDrag();
          }}
        >
          <GripVertical size={14} aria-hidden="true" className="shrink-0 text-ink-3" />
          <AppBadge app={request.app} />
          <span className="min-w-0 flex-1 truncate text-ink-2" title={[request.window.workspace, request.window.conversation].filter(Boolean).join(" / ")}>
            {request.window.conversation || t("Ứng dụng khác", "その他のアプリ")}
          </span>
          {review && <ReviewBadge direction={direction} verdict={result?.verdict ?? null} />}
          <AiSwitcher
            choices={choices}
            current={current}
            answeredBy={run.answeredBy && (PROVIDERS as readonly string[]).includes(run.answeredBy.provider) ? run.answeredBy : null}
            open={menuOpen}
            onOpenChange={setMenuOpen}
            onPick={pick}
            onManage={manage}
          />
          {customized && handlers.reset && (
            <IconButton label={t("Đặt lại vị trí và kích thước", "位置とサイズを元に戻す")} onClick={handlers.reset}>
              <RotateCcw size={13} />
            </IconButton>
          )}
          <IconButton
            label={pinned ? t("Bỏ ghim (Ctrl+P)", "ピン留めを解除 (Ctrl+P)") : t("Ghim popup (Ctrl+P)", "ポップアップをピン留め (Ctrl+P)")}
            active={pinned}
            onClick={() => setPinned(!pinned)}
          >
            {pinned ? <PinOff size={14} /> : <Pin size={14} />}
          </IconButton>
          <IconButton label={t("Đóng", "閉じる")} onClick={handlers.close}>
            <X size={14} />
          </IconButton>
        </header>
        {translation && !error && !readingOnly && (
          <div className="flex h-9 items-center gap-2 border-b border-line px-3 text-[12.5px] text-ink-2">
            <span>{languageName(user, source)}</span>
            <span aria-hidden="true">→</span>
            <Select
              label={t("Dịch sang", "翻訳先の言語")}
              title={t("Dịch sang (Ctrl+L)", "翻訳先の言語 (Ctrl+L)")}
              value={target}
              options={otherTextLanguages(source).map((language) => [language, languageName(user, language)])}
              onChange={changeTarget}
              className="bg-transparent text-ink"
            />
            {target === "ja" && <ReadingMenu mode={readingMode} onChange={changeReadingMode} />}
          </div>
        )}
        {readingOnly && !error && <ReadingBar display={readingDisplay} onChange={setReadingDisplay} />}
        <div className="px-3 py-3 text-[14px] leading-relaxed">
          {error ? (
            <RequestError error={error} />
          ) : !confirmed ? (
            <LongText length={request.source.length} onGo={() => setConfirmed(true)} onCancel={handlers.close} />
          ) : readingOnly ? (
            <ReadingOnlyView source={request.source} display={readingDisplay} reading={reading} failed={lookup.failed} />
          ) : run.phase === "error" && run.error ? (
            <RunError error={run.error} onRetry={() => setCounter(counter + 1)} onManage={manage} choices={choices} onPick={pick} />
          ) : run.phase === "waiting" || run.phase === "thinking" ? (
            <Waiting text={review ? reviewWaiting(direction, t) : t("Đang dịch…", "翻訳中…")} />
          ) : review ? (
            <ReviewView result={result} streaming={run.sections.suggestion} textLanguage={direction === "review_ja" ? "ja" : "vi"} />
          ) : (
            <TranslationView
              text={run.sections.translation}
              back={role === "write" ? run.sections.backTranslation : ""}
              streaming={!done}
              lang={target}
              reading={done ? reading : null}
              mode={readingMode}
              edit={
                role === "write" && done
                  ? { value, label: answerBoxLabel(target, user), onChange: (text) => setEdited({ key: answerEditKey, text }) }
                  : null
              }
            />
          )}
          {done && !error && (
            <AnswerNotices
              answeredBy={run.answeredBy}
              rateLimit={run.rateLimit}
              tip={tipShown ? tipText(role, origin, user) : null}
              rating={rating}
              onTipDone={() => {
                setTipDismissed(true);
                root.current?.focus();
              }}
            />
          )}
          {replyMode && replyRun && (
            <ReplyResult
              run={replyRun}
              state={reply}
              edited={status.edited}
              keepOwn={keepOwn}
              onKeepOwn={setKeepOwn}
              onRetry={() => setReplyRun({ ...replyRun, seq: replyRun.seq + 1 })}
              onManage={manage}
            />
          )}
        </div>
        {!error && replyMode && (
          <ReplyFooter
            text={replyText}
            onText={setReplyText}
            keigo={keigoSelect}
            status={status}
            pasteReply={pasteReply}
            translates={wouldTranslate(replyText, user)}
            onEnter={() => replyStep(replyEnter(replyState, user))}
            onCtrlEnter={() => replyStep(replyCtrlEnter(replyState, user))}
          />
        )}
        {!error && !replyMode && (
          <footer className="flex items-center justify-end gap-2 border-t border-line px-3 py-2">
            {keigoShown && !readingOnly && (
              <span className="mr-auto">{keigoSelect}</span>
            )}
            {role === "read" && !readingOnly && (
              <Button size="sm" onClick={() => setReplyMode(true)}>
                {t("Trả lời", "返信")}
                <Kbd>Ctrl+↵</Kbd>
              </Button>
            )}
            {role === "review" && !readingOnly && (
              <Button size="sm" onClick={handlers.close}>
                {t("Giữ nguyên", "そのまま")}
              </Button>
            )}
            <Button size="sm" variant="accent" disabled={!readingOnly && !done} onClick={primary}>
              {primaryLabel(readingOnly, role, origin, t)}
              <Kbd>↵</Kbd>
            </Button>
          </footer>
        )}
      </div>
    </div>
  );
}

function Select<V extends string>({
  label,
  title,
  value,
  options,
  onChange,
  className,
}: {
  label: string;
  title: string;
  value: V;
  options: [V, string][];
  onChange: (value: V) => void;
  className: string;
}) {
  return (
    <select aria-label={label} title={title} value={value} onChange={(event) => onChange(event.target.value as V)} className={className}>
      {options.map(([option, name]) => (
        <option key={option} value={option}>
          {name}
        </option>
      ))}
    </select>
  );
}

type T = (vi: string, ja: string) => string;

function primaryLabel(readingOnly: boolean, role: string, origin: string, t: T): string {
  if (readingOnly) return t("Dịch", "翻訳");
  if (role === "read") return t("Sao chép", "コピー");
  if (role === "write") return origin === "composer" ? t("Thay vào chat", "入力欄に貼り付け") : t("Sao chép", "コピー");
  return origin === "composer" ? t("Dùng đề xuất", "修正案を使う") : t("Sao chép đề xuất", "修正案をコピー");
}

function reviewWaiting(direction: string, t: T): string {
  return direction === "review_ja"
    ? t("Đang kiểm tra câu tiếng Nhật…", "日本語をチェック中…")
    : t("Đang kiểm tra câu tiếng Việt…", "ベトナム語をチェック中…");
}

function Waiting({ text }: { text: string }) {
  return (
    <p className="flex items-center gap-2 text-ink-2" data-waiting="">
      <Loader2 size={14} className="animate-spin" aria-hidden="true" />
      {text}
    </p>
  );
}

function TranslationView({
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

function AppBadge({ app }: { app: string }) {
  const { settings } = useStore();
  const badge = appBadge(app, settings.language);
  return (
    <span
      role="img"
      aria-label={badge.label}
      title={badge.label}
      data-app={app}
      className={classNames(
        "flex h-4 w-4 shrink-0 items-center justify-center rounded-[4px] text-[9.5px] font-bold",
        badge.color ? "text-white" : "bg-subtle text-ink-2",
      )}
      style={badge.color ? { backgroundColor: badge.color } : undefined}
    >
      {badge.letter}
    </span>
  );
}

/** Text as it streams in: each newly arrived piece fades in; a caret follows while the run streams. */
function StreamingText({ text, lang, caret, answer = false }: { text: string; lang?: string; caret: boolean; answer?: boolean }) {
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
function ReadingOnlyView({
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

function ReviewBadge({ direction, verdict }: { direction: string; verdict: string | null }) {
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

function ReviewView({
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

function Notice({ tone, title, children }: { tone: "amber" | "red"; title: string; children: ReactNode }) {
  return (
    <div
      role="alert"
      className={classNames("flex flex-col gap-1.5 rounded-[8px] px-3 py-2 text-[12.5px]", tone === "amber" ? "bg-warn-soft" : "bg-bad-soft")}
    >
      <div className={classNames("flex items-center gap-1.5 font-semibold", tone === "amber" ? "text-warn" : "text-bad")}>
        <AlertTriangle size={14} aria-hidden="true" />
        {title}
      </div>
      {children}
    </div>
  );
}

function RequestError({ error }: { error: string }) {
  const t = useT();
  const selectionTools = useSelectionTools();
  if (error === "no_selection") {
    return (
      <Notice tone="amber" title={t("Chưa chọn đoạn văn bản nào", "テキストが選択されていません")}>
        <p>
          {selectionTools
            ? t(
                "Bôi đen tin nhắn cần dịch, hoặc đặt con trỏ trong ô chat có chữ, rồi nhấn phím tắt lại.",
                "翻訳したいメッセージを選択するか、文字のある入力欄にカーソルを置いて、もう一度ショートカットを押してください。",
              )
            : t("Bôi đen tin nhắn cần dịch rồi nhấn phím tắt lại.", "翻訳したいメッセージを選択して、もう一度ショートカットを押してください。")}
        </p>
      </Notice>
    );
  }
  return (
    <Notice tone="amber" title={t("Không đọc được clipboard", "クリップボードを読み取れません")}>
      <p>{t("Ứng dụng khác đang giữ clipboard. Hãy thử lại.", "別のアプリがクリップボードを使用中です。もう一度お試しください。")}</p>
    </Notice>
  );
}

function LongText({ length, onGo, onCancel }: { length: number; onGo: () => void; onCancel: () => void }) {
  const { settings } = useStore();
  const t = useT();
  const n = new Intl.NumberFormat(settings.language === "ja" ? "ja-JP" : "vi-VN").format(length);
  return (
    <Notice tone="amber" title={t(`Văn bản dài ${n} ký tự`, `${n} 文字の長い文章です`)}>
      <p>{t("Dịch đoạn dài sẽ mất nhiều thời gian và hạn mức hơn.", "長い文章の翻訳には時間と利用枠が多く必要です。")}</p>
      <div className="flex gap-2">
        <Button size="sm" variant="primary" onClick={onGo}>
          {t("Tiếp tục", "続ける")}
        </Button>
        <Button size="sm" onClick={onCancel}>
          {t("Hủy", "キャンセル")}
        </Button>
      </div>
    </Notice>
  );
}

function RunError({
  error,
  onRetry,
  onManage,
  choices,
  onPick,
}: {
  error: { kind: string; message: string; provider: string };
  onRetry: () => void;
  onManage: () => void;
  choices: AiChoiceEntry[];
  onPick: (choice: { provider: string; model: string }) => void;
}) {
  const { settings } = useStore();
  const t = useT();
  const packaged = useIsPackaged();
  const [signIn, startSignIn] = useSignIn(error.provider, onRetry);
  const label = providerLabel(error.provider);
  const text = errorPanelText(error, label, settings.language, new Date(), packaged, signIn.phase);
  const retry = (
    <Button size="sm" onClick={onRetry}>
      {t("Thử lại", "再試行")}
    </Button>
  );
  const signingIn = signIn.phase === "waiting" || signIn.phase === "code";
  return (
    <Notice tone={text.tone} title={text.title}>
      {text.body === null ? <p className="font-mono break-all whitespace-pre-wrap">{error.message}</p> : <p>{text.body}</p>}
      {text.signIn ? (
        <>
          {signIn.phase === "code" && error.provider in TOOLS && (
            <LoginCodeForm name={TOOLS[error.provider as Account].name} said={signIn.said} />
          )}
          <div className="flex gap-2" data-sign-in={signIn.phase}>
            <Button size="sm" variant="primary" disabled={signingIn} onClick={startSignIn}>
              {signingIn && <Loader2 size={13} className="animate-spin" aria-hidden="true" />}
              {text.signIn}
            </Button>
            {retry}
          </div>
          {signIn.phase === "failed" && <ErrorReport failure={{ stage: "login", kind: "login", message: signIn.error }} />}
        </>
      ) : text.alternatives ? (
        <Alternatives
          choices={alternativeChoices(choices, error.provider)}
          label={text.alternatives === "key" ? t("Thêm API key", "APIキーを追加") : t("Mở Cài đặt", "設定を開く")}
          onPick={onPick}
          onManage={onManage}
        />
      ) : text.body === null || error.kind === "network" ? (
        <ErrorReport failure={{ stage: "translate", kind: error.kind, message: error.message }} before={retry} details={text.body !== null} />
      ) : (
        <div className="flex gap-2">
          {text.settings && (
            <Button size="sm" variant="primary" onClick={() => void invoke("show_main_window").catch(() => {})}>
              {t("Mở Cài đặt", "設定を開く")}
            </Button>
          )}
          {retry}
        </div>
      )}
    </Notice>
  );
}

function ReplyResult({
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

function ReplyFooter({
  text,
  onText,
  keigo,
  status,
  pasteReply,
  translates,
  onEnter,
  onCtrlEnter,
}: {
  text: string;
  onText: (text: string) => void;
  keigo: ReactNode;
  status: ReturnType<typeof replyStatus>;
  pasteReply: boolean;
  translates: boolean;
  onEnter: () => void;
  onCtrlEnter: () => void;
}) {
  const t = useT();
  const disabled = text.trim() === "" || status.busy;
  const main = status.checkDone
    ? pasteReply
      ? status.useSuggestion
        ? t("Thay bằng câu đã sửa", "修正案で置き換え")
        : t("Thay vào ô chat", "入力欄に貼り付け")
      : status.useSuggestion
        ? t("Sao chép câu đã sửa", "修正案をコピー")
        : t("Sao chép", "コピー")
    : translates
      ? t("Dịch", "翻訳")
      : t("Kiểm tra", "チェック");
  return (
    <footer className="flex flex-col gap-2 border-t border-line px-3 py-2">
      <textarea
        data-reply-box=""
        autoFocus
        rows={2}
        value={text}
        onChange={(event) => onText(event.target.value)}
        placeholder={t(
          "Gõ câu trả lời bằng tiếng Việt hoặc tiếng Nhật (Shift+Enter xuống dòng)",
          "日本語またはベトナム語で返信を入力（Shift+Enter で改行）",
        )}
        className="w-full resize-none rounded-[6px] border border-line bg-surface px-2.5 py-1.5 text-[13px] outline-none focus:border-accent"
      />
      <div className="flex items-center justify-end gap-2">
        <span className="mr-auto">{keigo}</span>
        {!status.checkDone && (
          <Button size="sm" disabled={disabled} onClick={onCtrlEnter}>
            {pasteReply ? t("Thay ngay", "すぐ貼り付け") : t("Sao chép", "コピー")}
            <Kbd>Ctrl+↵</Kbd>
          </Button>
        )}
        <Button size="sm" variant="accent" disabled={disabled} onClick={onEnter}>
          {main}
          <Kbd>↵</Kbd>
        </Button>
      </div>
    </footer>
  );
}

function AnswerNotices({
  answeredBy,
  rateLimit,
  tip,
  onTipDone,
  rating,
}: {
  answeredBy: ReturnType<typeof useRun>["answeredBy"];
  rateLimit: ReturnType<typeof useRun>["rateLimit"];
  tip: string | null;
  onTipDone: () => void;
  rating: { rate: () => void; later: () => void } | null;
}) {
  const { settings } = useStore();
  const t = useT();
  const usage = usageBannerText(rateLimit, settings.language);
  return (
    <div className="mt-3 flex flex-col gap-2 text-[12px] text-ink-2 empty:hidden">
      {answeredBy?.fallbackFrom && (
        <p data-fallback="">
          {fallbackText(providerLabel(answeredBy.fallbackFrom), providerLabel(answeredBy.provider), answeredBy.model, settings.language)}
        </p>
      )}
      {tip && (
        <div className="flex items-center gap-2 rounded-[6px] bg-accent-soft px-2 py-1.5" data-tip="">
          <span className="flex-1">
            {tip.split(/(\{Enter\}|\{Ctrl\+↵\}|\{Tab\})/).map((part, index) =>
              part.startsWith("{") ? <Kbd key={index}>{part.slice(1, -1)}</Kbd> : <span key={index}>{part}</span>,
            )}
          </span>
          <Button size="sm" onClick={onTipDone}>
            {t("Đã hiểu", "OK")}
          </Button>
        </div>
      )}
      {rating && (
        <div className="flex items-center gap-2 rounded-[6px] bg-subtle px-2 py-1.5" data-rating="">
          <span className="flex-1">
            {t(
              "Thấy hữu ích? Hãy đánh giá Tolvenmarch trên Microsoft Store.",
              "お役に立ちましたら、Microsoft Store で評価をお願いします。",
            )}
          </span>
          <Button size="sm" variant="ghost" onClick={rating.later}>
            {t("Để sau", "後で")}
          </Button>
          <Button size="sm" variant="accent" onClick={rating.rate}>
            {t("Đánh giá", "評価する")}
          </Button>
        </div>
      )}
      {usage && <p className="rounded-[6px] bg-warn-soft px-2 py-1.5 text-warn">{usage}</p>}
    </div>
  );
}

function Alternatives({
  choices,
  label,
  onPick,
  onManage,
}: {
  choices: AiChoiceEntry[];
  label: string;
  onPick: (choice: { provider: string; model: string }) => void;
  onManage: () => void;
}) {
  return (
    <div className="flex flex-wrap gap-2" data-alternatives="">
      {choices.map((choice) => (
        <Button key={choice.provider} size="sm" onClick={() => onPick({ provider: choice.provider, model: choice.model })}>
          {choiceLabel(choice)}
        </Button>
      ))}
      <Button size="sm" variant={choices.length === 0 ? "primary" : "secondary"} onClick={onManage}>
        {label}
      </Button>
    </div>
  );
}
