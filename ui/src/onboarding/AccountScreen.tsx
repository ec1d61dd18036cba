// The screen that picks a command-line tool of one's own (Claude Code or Codex).
import { useEffect, useState } from "react";
import { useT } from "../shell/store";
import { accountStatus } from "../shell/services/accounts";
import type { Account } from "../generated/wire";
import type { Screen } from "./guide";
import { ScreenHeader } from "./ScreenHeader";
import { WayCard } from "./WayCard";

export function AccountScreen({ onPick }: { onPick: (screen: Screen) => void }) {
  const t = useT();
  const [ready, setReady] = useState<Record<Account, boolean>>({ claude: false, codex: false });
  useEffect(() => {
    let gone = false;
    for (const account of ["claude", "codex"] as const) {
      accountStatus(account).then(
        (status) => !gone && setReady((now) => ({ ...now, [account]: status.installed && status.loggedIn === true })),
        () => {},
      );
    }
    return () => {
      gone = true;
    };
  }, []);
  const readyBadge = (account: Account) =>
    ready[account] ? (
      <span className="mt-2 inline-block rounded bg-good-soft px-2 py-0.5 text-good">{t("Sẵn sàng trên máy này", "このPCで使えます")}</span>
    ) : null;
  return (
    <>
      <ScreenHeader
        title={t("Dùng gói Claude hoặc ChatGPT đang trả", "ご契約中の Claude か ChatGPT のプランを使う")}
        detail={t(
          "Tolvenmarch dịch qua công cụ chính hãng của Anthropic hoặc OpenAI, tính vào gói bạn đang trả.",
          "Anthropic か OpenAI の公式ツールを通して翻訳し、ご契約中のプランの利用枠を使います。",
        )}
      />
      <div className="grid grid-cols-2 gap-4">
        <WayCard
          providers={["claude"]}
          title={t("Tài khoản Claude", "Claude アカウント")}
          detail={t("Dùng gói Pro, Max, Team bạn đang trả, không tốn thêm tiền.", "ご契約中の Pro、Max、Team プランで。追加料金なし。")}
          badge={readyBadge("claude")}
          onClick={() => onPick("claude")}
        />
        <WayCard
          providers={["openai"]}
          title={t("Tài khoản ChatGPT", "ChatGPT アカウント")}
          detail={t("Dùng gói Plus, Pro, Business bạn đang trả, không tốn thêm tiền.", "ご契約中の Plus、Pro、Business プランで。追加料金なし。")}
          badge={readyBadge("codex")}
          onClick={() => onPick("codex")}
        />
      </div>
    </>
  );
}
