// The first-run guide: choose a way of using AI, prove it with a test translation, then start.
import { useCallback, useEffect, useState } from "react";
import { ChevronLeft } from "lucide-react";
import { Button } from "../shell/components";
import { classNames, trayName } from "../shell/desktop";
import { useStore, useT } from "../shell/store";
import { telemetryOnboarding } from "../shell/services/accounts";
import type { CloudAccount } from "../shell/services/cloud";
import { meetingAvailable } from "./calls";
import { backTarget, offersContinue, type Screen } from "./guide";
import { ChooseScreen } from "./ChooseScreen";
import { ApiKeyScreen } from "./ApiKeyScreen";
import { AccountScreen } from "./AccountScreen";
import { ToolScreen } from "./ToolScreen";
import { ReadyScreen } from "./ReadyScreen";

export default function Onboarding({ onStart }: { onStart?: () => void } = {}) {
  const t = useT();
  const { settings, updateSettings } = useStore();
  const [screen, setScreenState] = useState<Screen>("choose");
  const [canContinue, setCanContinue] = useState(false);
  const [meetings, setMeetings] = useState(false);
  const [cloudAccount, setCloudAccount] = useState<CloudAccount | null>(null);

  useEffect(() => {
    telemetryOnboarding("connect");
    let gone = false;
    void meetingAvailable().then((available) => {
      if (!gone) setMeetings(available);
    });
    return () => {
      gone = true;
    };
  }, []);

  const setScreen = useCallback((next: Screen) => {
    setCanContinue(false);
    setScreenState(next);
  }, []);

  useEffect(() => {
    if (screen === "ready") telemetryOnboarding("ready", settings.aiProvider);
    // Sent once per arrival on the ready screen.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [screen]);

  const start = () => {
    telemetryOnboarding("done", settings.aiProvider);
    if (onStart) onStart();
    else updateSettings({ onboarded: true });
  };

  const back = backTarget(screen);
  return (
    <div className="flex h-full flex-col" data-testid="onboarding" data-screen={screen}>
      <div className="flex-1 overflow-y-auto">
        <div className={classNames("mx-auto max-w-[720px] px-6 py-8", screen === "ready" && "flex min-h-full flex-col justify-center")}>
          {screen === "choose" && (
            <ChooseScreen
              meetings={meetings}
              onPick={setScreen}
              onCloudReady={(account) => {
                setCloudAccount(account);
                updateSettings(meetings ? { aiProvider: "cloud", meetingSubtitles: true } : { aiProvider: "cloud" });
                setScreen("ready");
              }}
            />
          )}
          {screen === "apikey" && <ApiKeyScreen onReady={setCanContinue} />}
          {screen === "account" && <AccountScreen onPick={setScreen} />}
          {(screen === "claude" || screen === "codex") && <ToolScreen account={screen} onReady={setCanContinue} />}
          {screen === "ready" && <ReadyScreen meetings={meetings} cloudAccount={cloudAccount} />}
        </div>
      </div>
      <footer className="flex h-14 shrink-0 items-center gap-3 border-t border-line bg-surface px-6">
        {screen === "choose" && (
          <span className="text-ink-3">{t("Đổi cách dùng AI bất cứ lúc nào trong Cài đặt.", "AIの使い方はあとから設定でいつでも変更できます。")}</span>
        )}
        {screen === "ready" && (
          <>
            <span className="text-ink-3">{t("Tolvenmarch chạy dưới khay hệ thống.", `Tolvenmarch は${trayName}で動いています。`)}</span>
            <span className="flex-1" />
            <Button variant="accent" onClick={start}>
              {t("Bắt đầu dùng", "使い始める")}
            </Button>
          </>
        )}
        {back && (
          <Button variant="ghost" onClick={() => setScreen(back)}>
            <ChevronLeft size={16} aria-hidden />
            {t("Quay lại", "戻る")}
          </Button>
        )}
        {offersContinue(screen) && (
          <>
            <span className="flex-1" />
            <Button variant="accent" disabled={!canContinue} onClick={() => setScreen("ready")}>
              {t("Tiếp tục", "次へ")}
            </Button>
          </>
        )}
      </footer>
    </div>
  );
}
