// The popup component: the captured text's translation or review as it streams in, with the keys and the
// buttons that copy or apply it. Every text from the model or the capture is drawn as text, never as markup.
import { useT } from "../shell/store";
import { keigoLabel } from "../shell/text";
import { KEIGO_CYCLE } from "./keys";
import { ReadingBar } from "./ReadingViews";
import type { PageRequest } from "./request";
import { wouldTranslate } from "./reply";
import { answerBoxLabel, tipText } from "./texts";
import { MainFooter, ReplyFooter } from "./Footers";
import { AnswerNotices, LongText, RequestError, RunError } from "./Notices";
import { UpdateStrip } from "../main/UpdateViews";
import { LanguageBar, PopupHeader, ResizeEdges, Select } from "./PopupHeader";
import { ReadingOnlyView, ReplyResult, ReviewView, reviewWaiting, TranslationView, Waiting } from "./RunViews";
import { usePopup, type PopupHandlers } from "./usePopup";

export { CLOSE_AFTER_ERROR_MS, LONG_TEXT, type PopupHandlers } from "./usePopup";

export function Popup({
  request,
  handlers,
  customized = false,
  embedded = false,
}: {
  request: PageRequest;
  handlers: PopupHandlers;
  customized?: boolean;
  /** Drawn on a prototype page instead of in the popup window. */
  embedded?: boolean;
}) {
  const popup = usePopup(request, handlers, embedded);
  const { user, target, readingOnly, error, replyMode, replyRun, status } = popup;
  const t = useT();
  const keigoSelect = (
    <Select
      label={t("Mức kính ngữ", "丁寧さ")}
      title={t("Tab để đổi mức kính ngữ", "Tab で丁寧さを切り替え")}
      value={popup.keigo}
      options={KEIGO_CYCLE.map((level) => [level, keigoLabel(level, user)])}
      onChange={popup.changeKeigo}
      className="h-7 rounded-[6px] border border-line bg-surface px-1 text-[12.5px]"
    />
  );

  return (
    <div
      ref={popup.root}
      tabIndex={-1}
      onKeyDown={popup.onKeyDown}
      className="relative flex h-full flex-col overflow-hidden bg-window text-ink outline-none"
      data-popup=""
    >
      {handlers.startResize && <ResizeEdges startResize={handlers.startResize} />}
      <div ref={popup.content} className="flex flex-col">
        <PopupHeader
          popup={popup}
          app={request.app}
          workspace={request.window.workspace}
          conversation={request.window.conversation}
          handlers={handlers}
          customized={customized}
        />
        {popup.translation && !error && !readingOnly && (
          <LanguageBar
            user={user}
            source={popup.source}
            target={target}
            readingMode={popup.readingMode}
            onTarget={popup.changeTarget}
            onReadingMode={popup.changeReadingMode}
          />
        )}
        {readingOnly && !error && <ReadingBar display={popup.readingDisplay} onChange={popup.setReadingDisplay} />}
        <div className="px-3 py-3 text-[14px] leading-relaxed">
          <PopupBody popup={popup} request={request} handlers={handlers} embedded={embedded} />
          {replyMode && replyRun && (
            <ReplyResult
              run={replyRun}
              state={popup.reply}
              edited={status.edited}
              keepOwn={popup.keepOwn}
              onKeepOwn={popup.setKeepOwn}
              onRetry={() => popup.setReplyRun({ ...replyRun, seq: replyRun.seq + 1 })}
              onManage={popup.manage}
            />
          )}
        </div>
        {!error && replyMode && (
          <ReplyFooter
            text={popup.replyText}
            onText={popup.setReplyText}
            keigo={keigoSelect}
            status={status}
            pasteReply={popup.pasteReply}
            translates={wouldTranslate(popup.replyText, user)}
            onEnter={popup.onReplyEnter}
            onCtrlEnter={popup.onReplyCtrlEnter}
          />
        )}
        {!error && !replyMode && (
          <MainFooter
            keigo={keigoSelect}
            keigoShown={popup.keigoShown}
            readingOnly={readingOnly}
            role={popup.role}
            origin={popup.origin}
            done={popup.done}
            onReply={() => popup.setReplyMode(true)}
            onKeep={handlers.close}
            onPrimary={popup.primary}
          />
        )}
      </div>
    </div>
  );
}

/** The request's error, the long-text confirmation, the reading, the run's failure, or the answer. */
function PopupBody({
  popup,
  request,
  handlers,
  embedded,
}: {
  popup: ReturnType<typeof usePopup>;
  request: PageRequest;
  handlers: PopupHandlers;
  embedded: boolean;
}) {
  const t = useT();
  const { run, done, direction, review, role, target, user, error } = popup;
  return (
    <>
      {error ? (
        <RequestError error={error} />
      ) : !popup.confirmed ? (
        <LongText length={request.source.length} onGo={() => popup.setConfirmed(true)} onCancel={handlers.close} />
      ) : popup.readingOnly ? (
        <ReadingOnlyView source={request.source} display={popup.readingDisplay} reading={popup.reading} failed={popup.lookup.failed} />
      ) : run.phase === "error" && run.error ? (
        <RunError
          error={run.error}
          onRetry={() => popup.setCounter(popup.counter + 1)}
          onManage={popup.manage}
          choices={popup.choices}
          onPick={popup.pick}
        />
      ) : run.phase === "waiting" || run.phase === "thinking" ? (
        <Waiting text={review ? reviewWaiting(direction, t) : t("Đang dịch…", "翻訳中…")} />
      ) : review ? (
        <ReviewView result={popup.result} streaming={run.sections.suggestion} textLanguage={direction === "review_ja" ? "ja" : "vi"} />
      ) : (
        <TranslationView
          text={run.sections.translation}
          back={role === "write" ? run.sections.backTranslation : ""}
          streaming={!done}
          lang={target}
          reading={done ? popup.reading : null}
          mode={popup.readingMode}
          edit={
            role === "write" && done
              ? { value: popup.value, label: answerBoxLabel(target, user), onChange: (text) => popup.setEdited({ key: popup.answerEditKey, text }) }
              : null
          }
        />
      )}
      {done && !error && (
        <AnswerNotices
          answeredBy={run.answeredBy}
          rateLimit={run.rateLimit}
          tip={popup.tipShown ? tipText(role, popup.origin, user) : null}
          rating={popup.rating}
          onTipDone={() => {
            popup.setTipDismissed(true);
            popup.root.current?.focus();
          }}
        />
      )}
      {done && !embedded && <UpdateStrip />}
    </>
  );
}
