// The tool checklist: three rows (the tool, the account, a test translation) that run by themselves once
// shown and tell the host whether the tool is ready.
import { useEffect, useRef, useState } from "react";
import { ExternalLink } from "lucide-react";
import type { Account } from "../generated/wire";
import { LoginCodeForm } from "../shell/LoginCodeForm";
import { Button } from "../shell/components";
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
import { ChecklistRows } from "./ChecklistRows";
import { ChecklistRun, rowTitles, startingRows, type Rows } from "./checklist";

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
    <ChecklistRows
      testId="account-check"
      titles={titles}
      rows={rows}
      onRetry={retry}
      extra={(row) => (
        <>
          {row.askCode && <LoginCodeForm name={tool.name} said={row.said} />}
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
        </>
      )}
    />
  );
}
