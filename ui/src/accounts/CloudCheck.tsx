// The cloud checklist: the Tolvenmarch account (opening the sign-in when there is none), today's usage and a
// test translation, run by itself once shown. Failures show the program's own words, also while the cloud
// commands are not available in this build.
import { useEffect, useRef, useState } from "react";
import { useStore } from "../shell/store";
import { cloudMe, cloudLogin, cloudLoginCancel } from "../shell/services/cloud";
import { aiTest } from "../onboarding/calls";
import { ChecklistRows } from "./ChecklistRows";
import { CloudChecklistRun, cloudRowTitles, cloudStartingRows } from "./cloudChecklist";
import type { Rows } from "./checklist";

const realCalls = {
  me: cloudMe,
  login: () => cloudLogin(null),
  loginCancel: cloudLoginCancel,
  test: () => aiTest("cloud", null),
};

export function CloudCheck({ onReady, makeDefault = true }: { onReady: (ready: boolean) => void; makeDefault?: boolean }) {
  const { settings, updateSettings } = useStore();
  const language = settings.language;
  const [rows, setRows] = useState<Rows>(() => cloudStartingRows(language));
  const [runNumber, setRunNumber] = useState(0);
  const hostReady = useRef(onReady);
  hostReady.current = onReady;

  useEffect(() => {
    const run = new CloudChecklistRun(
      language,
      realCalls,
      setRows,
      (ready) => hostReady.current(ready),
      () => {
        if (makeDefault) updateSettings({ aiProvider: "cloud" });
      },
    );
    void run.start();
    return () => run.stop();
    // The language is read at the start of a run; a change of it does not restart the run.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [runNumber]);

  const retry = () => {
    hostReady.current(false);
    setRunNumber((n) => n + 1);
  };
  return <ChecklistRows testId="cloud-check" titles={cloudRowTitles(language)} rows={rows} onRetry={retry} />;
}
