// The screen of one command-line tool: its install and sign-in checklist, and the test translation.
import { AlertCircle } from "lucide-react";
import { AccountCheck } from "../accounts/AccountCheck";
import { useT } from "../shell/store";
import { TOOLS, useIsPackaged } from "../shell/services/accounts";
import type { Account } from "../generated/wire";
import { ScreenHeader } from "./ScreenHeader";

export function ToolScreen({ account, onReady }: { account: Account; onReady: (ready: boolean) => void }) {
  const t = useT();
  const packaged = useIsPackaged();
  const { tool, name, maker } = TOOLS[account];
  const detail = packaged
    ? t(
        `Tolvenmarch dịch qua ${tool} (công cụ chính hãng của ${maker}) và tự kiểm tra; bạn cài ${tool} nếu máy chưa có, rồi đăng nhập ${name} khi trang đăng nhập mở ra. Lượt dịch tính vào gói ${name} bạn đang trả; Tolvenmarch không đọc và không lưu thông tin đăng nhập.`,
        `Tolvenmarch は ${maker} 公式の ${tool} を通して翻訳し、自動で確認します。${tool} がなければインストールし、ログインページが開いたら ${name} にログインしてください。翻訳はご契約中の ${name} プランの利用枠で行われ、ログイン情報を読み取ったり保存したりはしません。`,
      )
    : t(
        `Tolvenmarch tự cài ${tool} (công cụ chính hãng của ${maker}) và tự kiểm tra; bạn chỉ cần đăng nhập ${name} khi trang đăng nhập mở ra. Lượt dịch tính vào gói ${name} bạn đang trả; Tolvenmarch không đọc và không lưu thông tin đăng nhập.`,
        `Tolvenmarch が ${maker} 公式の ${tool} をインストールして確認します。ログインページが開いたら ${name} にログインするだけです。翻訳はご契約中の ${name} プランの利用枠で行われ、ログイン情報を読み取ったり保存したりはしません。`,
      );
  return (
    <>
      <ScreenHeader title={t(`Dùng tài khoản ${name}`, `${name} アカウントを使う`)} detail={detail} />
      <AccountCheck account={account} onReady={onReady} makeDefault />
      {account === "codex" && (
        <p className="mt-4 flex items-start gap-2 text-warn">
          <AlertCircle size={16} className="mt-0.5 shrink-0" aria-hidden />
          {t(
            "Gói ChatGPT miễn phí không dùng được Codex. Nếu chưa có gói trả phí, hãy dùng tài khoản Claude, đăng nhập Google hoặc API key.",
            "無料の ChatGPT プランでは Codex を使えません。有料プランがない場合は、Claude アカウント、Google ログイン、APIキーのいずれかをお使いください。",
          )}
        </p>
      )}
    </>
  );
}
