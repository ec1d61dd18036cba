// The last screen of the first-run guide: what the chosen AI allows, and the first steps with the hotkeys.
import { useEffect, useState, type ReactNode } from "react";
import { Check } from "lucide-react";
import { Combo, Switch } from "../shell/components";
import { useSelectionTools } from "../shell/desktop";
import { useStore, useT } from "../shell/store";
import { choiceLabel, currentChoice } from "../shell/services/ai";
import { cloudMe, type CloudAccount } from "../shell/services/cloud";
import { CloudUsageCards } from "./CloudUsageCards";

export function ReadyScreen({ meetings, cloudAccount: handed }: { meetings: boolean; cloudAccount: CloudAccount | null }) {
  const t = useT();
  const { settings, updateSettings } = useStore();
  const language = settings.language;
  const bar = useSelectionTools();
  const cloud = settings.aiProvider === "cloud";
  // The account is asked afresh when the screen shows (a failure keeps what the sign-in handed over).
  const [cloudAccount, setCloudAccount] = useState(handed);
  useEffect(() => {
    if (!cloud) return;
    let shown = true;
    cloudMe().then(
      (answer) => shown && answer && setCloudAccount(answer),
      () => {},
    );
    return () => {
      shown = false;
    };
  }, [cloud]);
  const subtitle = cloud
    ? cloudAccount
      ? t(`${cloudAccount.email} · Gói Free`, `${cloudAccount.email}・Free プラン`)
      : t("Dịch bằng AI của Tolvenmarch", "Tolvenmarch のAIで翻訳します")
    : t(`Dịch bằng ${choiceLabel(currentChoice(settings))}`, `${choiceLabel(currentChoice(settings))} で翻訳します`);
  const keys = <Combo combo={settings.hotkeys.auto} />;
  const subtitleKeys = <Combo combo={settings.hotkeys.subtitles} />;
  const ja = language === "ja";
  return (
    <div data-testid="ready">
      <div className="flex flex-col items-center text-center">
        <span className="grid size-12 place-items-center rounded-full bg-good text-white">
          <Check size={28} strokeWidth={3} aria-hidden />
        </span>
        <h1 className="mt-3 text-[22px] font-semibold">{t("Đã sẵn sàng", "準備ができました")}</h1>
        <p className="mt-1 text-ink-2">{subtitle}</p>
      </div>
      {cloud && cloudAccount && <CloudUsageCards account={cloudAccount} meetings={meetings} />}
      <div className="mt-6 flex gap-4">
        <StepCard n={1} title={t("Dịch tin nhắn", "メッセージを翻訳")}>
          {bar ? (
            ja ? (
              <>Teams や Slack でメッセージを選択し、表示される小さなツールバーの「翻訳」をクリックするか {keys} を押します。</>
            ) : (
              <>Bôi đen tin nhắn trong Teams, Slack… rồi bấm Dịch trên thanh nhỏ hiện ra, hoặc nhấn {keys}.</>
            )
          ) : ja ? (
            <>Teams や Slack でメッセージを選択して {keys} を押します。</>
          ) : (
            <>Bôi đen tin nhắn trong Teams, Slack… rồi nhấn {keys}.</>
          )}
        </StepCard>
        {meetings && (
          <StepCard n={2} title={t("Phụ đề cuộc họp", "会議字幕")}>
            <div className="mb-2">
              <Switch
                checked={settings.meetingSubtitles}
                onChange={(meetingSubtitles) => updateSettings({ meetingSubtitles })}
                label={t("Dùng phụ đề cuộc họp", "会議字幕を使う")}
              />
            </div>
            {settings.meetingSubtitles ? (
              <>
                {ja ? (
                  <>会議中に {subtitleKeys} を押すと翻訳字幕がオンになり、もう一度押すとオフになります。</>
                ) : (
                  <>Khi đang họp, nhấn {subtitleKeys} để bật phụ đề dịch, nhấn lần nữa để tắt.</>
                )}
                {!cloud && t(" Cần key Soniox, nhập trong Cài đặt > Phụ đề cuộc họp.", " Soniox のキーを［設定］>［会議字幕］で入力してください。")}
              </>
            ) : (
              t(
                "Bật để dùng khi họp. Sau này vẫn bật, tắt được trong Cài đặt > Phụ đề cuộc họp.",
                "オンにすると会議で使えます。あとから［設定］>［会議字幕］で変更できます。",
              )
            )}
          </StepCard>
        )}
      </div>
    </div>
  );
}

function StepCard({ n, title, children }: { n: number; title: string; children: ReactNode }) {
  return (
    <div className="flex flex-1 gap-3 rounded-lg border border-line bg-surface p-4">
      <span className="grid size-6 shrink-0 place-items-center rounded-full bg-accent-soft font-semibold text-accent">{n}</span>
      <div>
        <div className="font-semibold">{title}</div>
        <div className="mt-1 text-ink-2">{children}</div>
      </div>
    </div>
  );
}
