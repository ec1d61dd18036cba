// The popup's state: what one request shows and runs (the main run, the reply run, the reading lookup, the
// tip and the rating ask), and the actions of its buttons and keys. The component draws it.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { emit, invoke, openStoreReview, ratingDue as askRatingDue } from "../shell/desktop";
import { currentChoice, modelSettingKey, sameChoice, useAiChoices } from "../shell/services/ai";
import { useStore, useT } from "../shell/store";
import { directionMode, isTranslateDirection, joinDirection, otherTextLanguages, sourceLanguage, targetLanguage } from "../shell/text";
import type { AiChoice, Keigo, TextLang } from "../shell/wire";
import { handlePopupKey } from "./keyHandler";
import { KEIGO_CYCLE, nextInCycle, primaryAction, READING_CYCLE, type ReadingMode } from "./keys";
import { readingModeOf, readingOnlyDisplayOf, textToRead, type ReadingOnlyDisplay } from "./reading";
import type { PageRequest } from "./request";
import { reviewResult } from "./review";
import { replyCtrlEnter, replyEnter, replyStatus, type ReplyRun, type ReplyStep } from "./reply";
import { editKey, runKey } from "./run";
import { runMarks } from "./runMarks";
import { useReading } from "./useReading";
import { useRun } from "./useRun";

export const LONG_TEXT = 4000;
export const CLOSE_AFTER_ERROR_MS = 2200;

export interface PopupHandlers {
  close: () => void;
  /** `notice` is what a copy on the page itself shows; the popup window hides instead. */
  copy: (text: string, notice: string) => void;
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

/** `embedded`: the popup runs on a page of the prototype, which files nothing in the history. */
export function usePopup(request: PageRequest, handlers: PopupHandlers, embedded = false) {
  const { settings, updateSettings, showToast, openMain } = useStore();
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
      conversationId: embedded ? null : request.window.conversationId,
      threadId: embedded ? null : request.window.threadId,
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
      conversationId: embedded ? null : request.window.conversationId,
      threadId: embedded ? null : threadId,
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
    void askRatingDue().then(setRatingDue);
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
          openStoreReview().catch((failure: unknown) => showToast(String(failure)));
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
    // On a prototype page the main window is a screen of the same page.
    if (embedded) return openMain("settings", "ai");
    void invoke("show_main_window")
      .catch(() => {})
      .then(() => emit("ui:open-tab", "settings:ai"));
  };
  const useReplyText = (text: string) => {
    if (pasteReply) handlers.apply!(text, { keep: request.inMessageBox === null });
    else handlers.copy(text, t("Đã sao chép câu trả lời", "返信をコピーしました"));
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
      case "copyTranslation":
        handlers.copy(value, t("Đã sao chép bản dịch", "翻訳をコピーしました"));
        break;
      default:
        handlers.copy(value, t("Đã sao chép, dán vào ô chat bằng Ctrl+V", "コピーしました。Ctrl+V で入力欄に貼り付けてください"));
    }
    handlers.close();
  };


  const onReplyEnter = () => replyStep(replyEnter(replyState, user));
  const onReplyCtrlEnter = () => replyStep(replyCtrlEnter(replyState, user));
  const onKeyDown = (event: KeyboardEvent) =>
    handlePopupKey(
      event,
      root.current,
      { readingOnly, translation, error: error !== null, targetLanguage: target, keigoShown, role, done },
      {
        toggleAiMenu: () => setMenuOpen(!menuOpen),
        togglePin: () => setPinned(!pinned),
        toggleReadingOnlyDisplay: () => setReadingDisplay(readingDisplay === "furigana" ? "kana" : "furigana"),
        cycleReadingMode: () => changeReadingMode(nextInCycle(READING_CYCLE, readingMode)),
        cycleTarget: () => changeTarget(nextInCycle(otherTextLanguages(source), target)),
        cycleKeigo: () => changeKeigo(nextInCycle(KEIGO_CYCLE, keigo)),
        copyAnswer: () => handlers.copy(value, t("Đã sao chép bản dịch", "翻訳をコピーしました")),
        primary,
        openReply: () => setReplyMode(true),
        replyCheck: onReplyEnter,
        replyUse: onReplyCtrlEnter,
      },
    );

  return {
    user,
    source,
    translation,
    target,
    keigo,
    counter,
    setCounter,
    pinned,
    setPinned,
    menuOpen,
    setMenuOpen,
    readingOnly,
    readingDisplay,
    setReadingDisplay,
    confirmed,
    setConfirmed,
    replyMode,
    setReplyMode,
    replyText,
    setReplyText,
    replyRun,
    setReplyRun,
    keepOwn,
    setKeepOwn,
    setEdited,
    setTipDismissed,
    root,
    content,
    direction,
    review,
    role,
    keigoShown,
    origin,
    error,
    choices,
    current,
    run,
    done,
    reply,
    replyState,
    status,
    pasteReply,
    tipShown,
    rating,
    result,
    answerEditKey,
    value,
    readingMode,
    lookup,
    reading,
    changeTarget,
    changeReadingMode,
    changeKeigo,
    pick,
    manage,
    onReplyEnter,
    onReplyCtrlEnter,
    primary,
    onKeyDown,
  };
}
