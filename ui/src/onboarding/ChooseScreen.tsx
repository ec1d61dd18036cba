// The first screen of the first-run guide: the ways of using AI (the cloud account, an API key, or a
// command-line tool of one's own).
import { API_KEY_PROVIDERS } from "../generated/providers";
import { Combo } from "../shell/components";
import { useSelectionTools } from "../shell/desktop";
import { useStore, useT } from "../shell/store";
import type { CloudAccount } from "../shell/services/cloud";
import type { Screen } from "./guide";
import { ScreenHeader } from "./ScreenHeader";
import { CloudSignInCard } from "./CloudSignInCard";
import { WayCard } from "./WayCard";

export function ChooseScreen({
  meetings,
  onPick,
  onCloudReady,
}: {
  meetings: boolean;
  onPick: (screen: Screen) => void;
  onCloudReady: (account: CloudAccount) => void;
}) {
  const t = useT();
  const { settings } = useStore();
  const bar = useSelectionTools();
  const keys = <Combo combo={settings.hotkeys.auto} />;
  const meetingPart = meetings ? t("; khi họp, bật phụ đề dịch", "。会議中は翻訳字幕をオンにできます") : "";
  const title = meetings
    ? t("Dịch Nhật - Việt ngay trong ô chat và cuộc họp", "チャットと会議で、そのまま日越翻訳")
    : t("Dịch Nhật - Việt ngay trong ô chat", "チャット欄で、そのまま日越翻訳");
  const detail = bar ? (
    t(
      `Bôi đen tin nhắn trong Teams hoặc Slack rồi bấm Dịch${meetingPart}. Chọn cách dùng AI để bắt đầu.`,
      `Teams や Slack でメッセージを選択して「翻訳」をクリックするだけです${meetingPart}。AIの使い方を選んで始めましょう。`,
    )
  ) : settings.language === "ja" ? (
    <>
      Teams や Slack でメッセージを選択して {keys} を押すだけです{meetingPart}。AIの使い方を選んで始めましょう。
    </>
  ) : (
    <>
      Bôi đen tin nhắn trong Teams hoặc Slack rồi nhấn {keys}
      {meetingPart}. Chọn cách dùng AI để bắt đầu.
    </>
  );
  return (
    <>
      <ScreenHeader title={title} detail={detail} />
      <CloudSignInCard meetings={meetings} onReady={onCloudReady} />
      <div className="my-6 flex items-center gap-3 text-ink-3">
        <span className="h-px flex-1 bg-line" />
        {t("hoặc dùng AI của riêng bạn", "または、ご自身のAIを使う")}
        <span className="h-px flex-1 bg-line" />
      </div>
      <div className="grid grid-cols-2 gap-4">
        <WayCard
          providers={[...API_KEY_PROVIDERS]}
          title={t("Dùng API key của bạn", "ご自身の APIキーを使う")}
          detail={t(
            "Claude, ChatGPT, Gemini, OpenRouter. Không giới hạn lượt, trả theo lượng dùng cho hãng AI.",
            "Claude、ChatGPT、Gemini、OpenRouter。回数の制限なし、利用量に応じてAIの提供元に支払います。",
          )}
          onClick={() => onPick("apikey")}
        />
        <WayCard
          providers={["claude", "codex"]}
          title={t("Dùng gói Claude hoặc ChatGPT đang trả", "ご契約中の Claude か ChatGPT のプランを使う")}
          detail={t("Pro, Max, Plus, Team... không tốn thêm tiền.", "Pro、Max、Plus、Team など。追加料金なし。")}
          onClick={() => onPick("account")}
        />
      </div>
    </>
  );
}
