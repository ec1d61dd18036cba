// The box under a failed step: copy the problem details, send them as a report, show the message.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Check, ChevronDown, ChevronUp, Copy, Loader2, Send } from "lucide-react";
import { Button } from "./components";
import { classNames } from "./desktop";
import { clipboardWrite } from "./services/meetings";
import { problemDetails, sendReport, type Failure } from "./services/accounts";
import { useT } from "./store";

/** How long the copy button says it copied. */
export const COPIED_MS = 1600;

export function ErrorReport({
  failure,
  before,
  details = true,
  className,
}: {
  failure: Failure;
  before?: ReactNode;
  details?: boolean;
  className?: string;
}) {
  const t = useT();
  const [copied, setCopied] = useState(false);
  const [sending, setSending] = useState(false);
  const [reportId, setReportId] = useState<string | null>(null);
  const [sendError, setSendError] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  // Set at the click itself, so that a second click before the button shows its busy state sends nothing.
  const busy = useRef(false);
  const message = failure.message.trim();

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = () => {
    problemDetails(failure)
      .then((text) => clipboardWrite(text))
      .then(
        () => setCopied(true),
        () => {},
      );
  };

  const send = () => {
    if (busy.current) return;
    busy.current = true;
    setSending(true);
    setSendError(null);
    sendReport(failure).then(
      (id) => {
        setSending(false);
        setReportId(String(id));
      },
      (error: unknown) => {
        busy.current = false;
        setSending(false);
        setSendError(String(error));
      },
    );
  };

  return (
    <div className={classNames("flex flex-col gap-2 text-[12.5px]", className)}>
      <div className="flex flex-wrap items-center gap-1.5">
        {before}
        <Button size="sm" onClick={copy}>
          {copied ? <Check size={13} aria-hidden="true" /> : <Copy size={13} aria-hidden="true" />}
          {copied ? t("Đã sao chép", "コピーしました") : t("Sao chép thông tin lỗi", "エラー情報をコピー")}
        </Button>
        {reportId === null && (
          <Button size="sm" onClick={send} disabled={sending}>
            {sending ? <Loader2 size={13} className="animate-spin" aria-hidden="true" /> : <Send size={13} aria-hidden="true" />}
            {t("Gửi báo cáo", "報告を送信")}
          </Button>
        )}
        {details && message !== "" && (
          <Button size="sm" variant="ghost" aria-expanded={open} onClick={() => setOpen(!open)}>
            {t("Chi tiết", "詳細")}
            {open ? <ChevronUp size={13} aria-hidden="true" /> : <ChevronDown size={13} aria-hidden="true" />}
          </Button>
        )}
      </div>
      {reportId !== null && (
        <p className="text-ink-2" data-report-sent="">
          {t("Đã gửi báo cáo, mã ", "レポートを送信しました。番号 ")}
          <b className="font-mono select-all">{reportId}</b>
          {t(". Khi cần hỗ trợ, hãy gửi kèm mã này.", "。お問い合わせの際はこの番号をお知らせください。")}
        </p>
      )}
      {sendError !== null && <p className="text-bad">{sendError}</p>}
      {open && message !== "" && (
        <pre className="scroll-thin max-h-40 overflow-auto rounded-[6px] bg-subtle p-2 font-mono text-[12px] break-all whitespace-pre-wrap select-text">
          {message}
        </pre>
      )}
    </div>
  );
}
