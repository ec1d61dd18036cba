// The AI page's rules: which providers are ready, and what a provider row says.
import { PROVIDERS, type ProviderName } from "../generated/providers";
import { pickText } from "../shell/i18n";

export type Readiness = Record<ProviderName, boolean>;

/** Readiness from the key status answer: claude always counts as ready, anything missing as not. */
export function readinessFrom(status: unknown): Readiness {
  const answer = status && typeof status === "object" ? (status as Record<string, unknown>) : {};
  const ready = {} as Readiness;
  for (const provider of PROVIDERS) ready[provider] = provider === "claude" || answer[provider] === true;
  return ready;
}

export function statusLine(provider: ProviderName, ready: boolean, language: string): string {
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  if (provider === "claude") return t("Claude Code trên máy này", "このPCの Claude Code");
  if (provider === "codex") return ready ? t("Tài khoản ChatGPT qua Codex", "Codex 経由の ChatGPT アカウント") : t("Chưa thiết lập", "未設定");
  if (provider === "cloud") return ready ? t("Đã đăng nhập Tolvenmarch", "Tolvenmarch にログイン済み") : t("Chưa đăng nhập", "未ログイン");
  return ready ? t("Đã có API key", "APIキー設定済み") : t("Chưa có API key", "APIキー未設定");
}

/** The tooltip of a disabled "use" button; null when the row is ready. */
export function useBlockedReason(provider: ProviderName, ready: boolean, language: string): string | null {
  if (ready) return null;
  return provider === "cloud"
    ? pickText(language, "Đăng nhập trước", "先にログインしてください")
    : pickText(language, "Thêm API key trước", "先にAPIキーを追加してください");
}
