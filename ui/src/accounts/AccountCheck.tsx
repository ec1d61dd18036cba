// The tool checklist: three rows (the tool, the account, a test translation) that run by themselves once
// shown and tell the host whether the tool is ready.
import { useEffect, useRef, useState } from "react";
import { AlertCircle, Check, Circle, ExternalLink, Loader2, RotateCw } from "lucide-react";
import type { Account } from "../generated/wire";
import { ErrorReport } from "../shell/ErrorReport";
import { LoginCodeForm } from "../shell/LoginCodeForm";
import { Button } from "../shell/components";
import { classNames } from "../shell/desktop";
import { useStore, useT } from "../shell/store";
import {
  TOOLS,
  accountInstall,
  accountLogin,
  accountLoginCancel,
  accountStatus,
  isPackaged,
  openHelpPage,
} from "../shell/services/accounts";
import { aiTest } from "../onboarding/calls";
import { ChecklistRun, rowTitles, startingRows, type Row, type Rows } from "./checklist";

const realCalls = {
  status: accountStatus,
  install: accountInstall,
  login: accountLogin,
  loginCancel: accountLoginCancel,
  test: (provider: string) => aiTest(provider, null),
  packaged: isPackaged,
  sleep: (ms: number) => new Promise<void>((done) => setTimeout(done, ms)),
  setTimer: (run: () => void, ms: number) => {
    const timer = setTimeout(run, ms);
    return () => clearTimeout(timer);
  },
};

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

export function AccountCheck({
  account,
  onReady,
  makeDefault = true,
}: {
  account: Account;
  onReady: (ready: boolean) => void;
  makeDefault?: boolean;
}) {
  const t = useT();
  const { settings, updateSettings, showToast } = useStore();
  const language = settings.language;
  const tool = TOOLS[account];
  const [rows, setRows] = useState<Rows>(() => startingRows(tool, language));
  const [runNumber, setRunNumber] = useState(0);
  const hostReady = useRef(onReady);
  hostReady.current = onReady;

  useEffect(() => {
    const run = new ChecklistRun(
      account,
      tool,
      language,
      realCalls,
      setRows,
      (ready) => hostReady.current(ready),
      () => {
        if (makeDefault) updateSettings({ aiProvider: tool.provider });
      },
    );
    void run.start();
    return () => run.stop();
    // The language is read at the start of a run; a change of it does not restart the run.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [account, runNumber]);

  const retry = () => {
    hostReady.current(false);
    setRunNumber((n) => n + 1);
  };
  const titles = rowTitles(tool, language);

  return (
    <ol className="flex flex-col gap-3" data-testid="account-check">
      {rows.map((row, index) => (
        <li key={index} className="flex gap-3" data-state={row.state}>
          <span className="mt-0.5">
            <Mark state={row.state} />
          </span>
          <div className="min-w-0 flex-1">
            <div className={classNames("font-semibold", row.state === "idle" && "text-ink-3")}>{titles[index]}</div>
            <div
              className={classNames(
                row.state === "fail" ? "text-bad" : row.waiting ? "font-semibold text-accent" : "text-ink-3",
              )}
            >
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
            {row.askCode && <LoginCodeForm name={tool.name} said={row.said} />}
            {row.waiting && !row.askCode && (
              <button type="button" className="text-accent underline" onClick={retry}>
                {t("Không thấy trang đăng nhập? Mở lại", "ログインページが見つからない場合は、もう一度開く")}
              </button>
            )}
            {row.setup && (
              <Button
                size="sm"
                onClick={() =>
                  openHelpPage(account).catch((error) =>
                    showToast(`${t("Không mở được trình duyệt", "ブラウザを開けません")}: ${String(error)}`),
                  )
                }
              >
                <ExternalLink size={14} aria-hidden />
                {t(`Mở trang cài ${tool.tool}`, `${tool.tool} のインストール方法を開く`)}
              </Button>
            )}
            {row.state === "fail" && (
              <ErrorReport
                className="mt-2"
                failure={row.failure ?? { stage: "other", kind: "unknown", message: row.text }}
                details={row.failure?.stage === "onboarding_test"}
                before={
                  <Button size="sm" onClick={retry}>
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
