// The rows of a checklist (the tool checklist and the cloud checklist): a state mark, the title, the text
// with its percentage and progress bar, the "open again" link of a waiting row and the error report of a
// failed row with its retry button. What else a row offers comes from `extra`.
import type { ReactNode } from "react";
import { AlertCircle, Check, Circle, Loader2, RotateCw } from "lucide-react";
import { ErrorReport } from "../shell/ErrorReport";
import { Button } from "../shell/components";
import { classNames } from "../shell/desktop";
import { useT } from "../shell/store";
import type { Row } from "./checklist";

function Mark({ state }: { state: Row["state"] }) {
  if (state === "running") return <Loader2 size={18} className="animate-spin text-accent" aria-hidden />;
  if (state === "ok")
    return (
      <span className="grid size-[18px] place-items-center rounded-full bg-accent text-white" aria-hidden>
        <Check size={12} strokeWidth={3} />
      </span>
    );
  if (state === "fail") return <AlertCircle size={18} className="text-bad" aria-hidden />;
  return <Circle size={18} className="text-ink-3" aria-hidden />;
}

export function ChecklistRows({
  testId,
  titles,
  rows,
  onRetry,
  extra,
}: {
  testId: string;
  titles: readonly string[];
  rows: readonly Row[];
  onRetry: () => void;
  extra?: (row: Row, index: number) => ReactNode;
}) {
  const t = useT();
  return (
    <ol className="flex flex-col gap-3" data-testid={testId}>
      {rows.map((row, index) => (
        <li key={index} className="flex gap-3" data-state={row.state}>
          <span className="mt-0.5">
            <Mark state={row.state} />
          </span>
          <div className="min-w-0 flex-1">
            <div className={classNames("font-semibold", row.state === "idle" && "text-ink-3")}>{titles[index]}</div>
            <div className={classNames(row.state === "fail" ? "text-bad" : row.waiting ? "font-semibold text-accent" : "text-ink-3")}>
              {row.text}
              {typeof row.percent === "number" ? ` ${row.percent}%` : ""}
            </div>
            {row.state === "running" && "percent" in row && (
              <div className="mt-1 h-1 w-64 overflow-hidden rounded bg-line">
                {typeof row.percent === "number" ? (
                  <div className="h-full bg-accent" style={{ width: `${row.percent}%` }} />
                ) : (
                  <div className="h-full w-1/3 animate-pulse bg-accent" />
                )}
              </div>
            )}
            {extra?.(row, index)}
            {row.waiting && !row.askCode && (
              <button type="button" className="text-accent underline" onClick={onRetry}>
                {t("Không thấy trang đăng nhập? Mở lại", "ログインページが見つからない場合は、もう一度開く")}
              </button>
            )}
            {row.state === "fail" && (
              <ErrorReport
                className="mt-2"
                failure={row.failure ?? { stage: "other", kind: "unknown", message: row.text }}
                details={row.failure?.stage === "onboarding_test"}
                before={
                  <Button size="sm" onClick={onRetry}>
                    <RotateCw size={14} aria-hidden />
                    {t("Thử lại", "再試行")}
                  </Button>
                }
              />
            )}
          </div>
        </li>
      ))}
    </ol>
  );
}
