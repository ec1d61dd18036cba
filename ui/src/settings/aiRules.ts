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

/** More models than this get a search field. */
export const MODEL_SEARCH_FROM = 9;

/** The models offered: the fetched list with the current model first when it is missing; just the current one while the list is empty. */
export function modelChoices(fetched: readonly string[] | null, current: string): string[] {
  const list = fetched ?? [];
  if (list.length === 0) return [current];
  return list.includes(current) ? [...list] : [current, ...list];
}

export function showsModelSearch(models: readonly string[]): boolean {
  return models.length >= MODEL_SEARCH_FROM;
}

/** The models whose lower-cased id or label holds the lower-cased query. */
export function filterModels(models: readonly string[], query: string, label: (model: string) => string): string[] {
  const wanted = query.toLowerCase();
  if (wanted === "") return [...models];
  return models.filter((model) => model.toLowerCase().includes(wanted) || label(model).toLowerCase().includes(wanted));
}

/** A star click: removes the model from the quick models when present, else appends it. */
export function toggleQuickModel(quick: readonly string[], model: string): string[] {
  return quick.includes(model) ? quick.filter((entry) => entry !== model) : [...quick, model];
}

/** Whether a model's star is filled: the current model always is. */
export function isStarred(model: string, current: string, quick: readonly string[]): boolean {
  return model === current || quick.includes(model);
}

/** The star's tooltip and accessible name. */
export function starWords(model: string, current: string, quick: readonly string[], language: string): { tip: string; name: string } {
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  if (model === current) {
    const tip = t("Model mặc định luôn có trong menu chọn nhanh", "既定のモデルは常にクイック切り替えに表示されます");
    return { tip, name: tip };
  }
  if (quick.includes(model)) {
    return { tip: t("Bỏ khỏi menu chọn nhanh", "クイック切り替えから外す"), name: t(`Bỏ ${model} khỏi menu chọn nhanh`, `${model} をクイック切り替えから外す`) };
  }
  return { tip: t("Thêm vào menu chọn nhanh", "クイック切り替えに追加"), name: t(`Thêm ${model} vào menu chọn nhanh`, `${model} をクイック切り替えに追加`) };
}

/** The key panel's test time: first-token time, else total, in seconds with one decimal and a decimal point in both languages. */
export function keyTestSeconds(firstTokenMs: number | null | undefined, totalMs: number | null | undefined): string {
  return ((firstTokenMs ?? totalMs ?? 0) / 1000).toFixed(1);
}
