// AI choices: provider labels, model labels, the list of choices to offer, and the words for failures.
import { startTransition, useEffect, useState } from "react";
import { inDesktopApp, invoke, listen } from "../desktop";
import { pickText } from "../i18n";
import { HELP_PAGE_URLS } from "../../generated/helpPages";
import { API_KEY_PROVIDERS, PROVIDER_INFO, type ApiKeyProvider, type ProviderName } from "../../generated/providers";
import type { Settings } from "../settings";
import type { AiChoice, Lang } from "../wire";
import { useCloudSignedIn } from "./cloud";

export const CLOUD_MODEL = "tolvenmarch";

/** Where each API vendor makes keys (the page `open_help_page` opens), and what its keys look like. */
export const KEY_PAGES: Record<ApiKeyProvider, { url: string; placeholder: string }> = {
  anthropic: { url: HELP_PAGE_URLS.anthropic_keys, placeholder: "sk-ant-..." },
  openai: { url: HELP_PAGE_URLS.openai_keys, placeholder: "sk-..." },
  gemini: { url: HELP_PAGE_URLS.gemini_keys, placeholder: "AIza..." },
  openrouter: { url: HELP_PAGE_URLS.openrouter_keys, placeholder: "sk-or-..." },
};

export interface AiChoiceEntry extends AiChoice {
  model: string;
  available: boolean;
  current: boolean;
}

function info(provider: string) {
  return (PROVIDER_INFO as Record<string, (typeof PROVIDER_INFO)[ProviderName] | undefined>)[provider];
}

export function providerLabel(provider: string): string {
  return info(provider)?.label ?? provider;
}

export function providerShortLabel(provider: string): string {
  return info(provider)?.shortName ?? provider;
}

export function modelSettingKey(provider: string): string {
  return info(provider)?.modelSettingKey ?? `${provider}Model`;
}

/** The provider's model setting, or its default model when the setting is empty. */
function providerModel(settings: Settings, provider: string): string {
  const value = settings[modelSettingKey(provider)];
  return typeof value === "string" && value !== "" ? value : (info(provider)?.defaultModel ?? "");
}

export function currentChoice(settings: Settings): AiChoice & { model: string } {
  const provider = settings.aiProvider;
  if (provider === "claude") return { provider, model: settings.model };
  if (provider === "cloud") return { provider, model: CLOUD_MODEL };
  return { provider, model: providerModel(settings, provider) };
}

function capitalise(part: string): string {
  return part.charAt(0).toUpperCase() + part.slice(1);
}

function dashParts(text: string): string[] {
  return text.split("-").filter((part) => part !== "");
}

export function modelLabel(provider: string, model: string | null | undefined): string {
  const name = model ?? "";
  if (provider === "claude") return name === "haiku" ? "Haiku" : "Sonnet";
  if (provider === "cloud") return "Tolvenmarch";
  if (provider === "openrouter") {
    const slash = name.indexOf("/");
    const tail = (slash >= 0 ? name.slice(slash + 1) : name).split(":")[0];
    return dashParts(tail)
      .map((part) => (part === "gpt" ? "GPT" : capitalise(part)))
      .join(" ");
  }
  const parts = dashParts(name);
  if (provider === "anthropic" && parts[0] === "claude") {
    const version = parts.slice(2).filter((part) => /^[0-9]{1,2}$/.test(part));
    return [capitalise(parts[1] ?? ""), version.join(".")].filter(Boolean).join(" ");
  }
  if ((provider === "openai" || provider === "codex") && parts[0]?.toLowerCase() === "gpt") {
    const head = parts[1] ? `GPT-${parts[1]}` : "GPT";
    return [head, ...parts.slice(2).map(capitalise)].join(" ");
  }
  return parts.map((part) => (/^[0-9]/.test(part) ? part : capitalise(part))).join(" ");
}

export function choiceLabel(choice: AiChoice): string {
  if (choice.provider === "cloud") return "Tolvenmarch";
  if (choice.provider === "claude") return `Claude ${modelLabel("claude", choice.model)}`;
  return `${providerLabel(choice.provider)} · ${modelLabel(choice.provider, choice.model)}`;
}

export function sameChoice(a: AiChoice | null | undefined, b: AiChoice | null | undefined): boolean {
  return !!a && !!b && a.provider === b.provider && (a.model ?? null) === (b.model ?? null);
}

/** The choices offered before (or without) the program's own list. */
export function fallbackChoices(settings: Settings, cloudSignedIn: boolean): AiChoiceEntry[] {
  const current = currentChoice(settings);
  const entries: Omit<AiChoiceEntry, "current">[] = [
    { provider: "claude", model: "sonnet", available: true },
    { provider: "claude", model: "haiku", available: true },
    { provider: "codex", model: providerModel(settings, "codex"), available: false },
    { provider: "cloud", model: CLOUD_MODEL, available: cloudSignedIn },
  ];
  for (const provider of API_KEY_PROVIDERS) {
    const models = [providerModel(settings, provider), ...(settings.aiQuickModels?.[provider] ?? [])];
    const unique = models.filter((model, index) => models.indexOf(model) === index);
    for (const model of unique) entries.push({ provider, model, available: provider === "openai" });
  }
  return entries.map((entry) => ({ ...entry, current: sameChoice(entry, current) }));
}

export function useAiChoices(settings: Settings): AiChoiceEntry[] {
  const cloudSignedIn = useCloudSignedIn();
  const [reply, setReply] = useState<AiChoiceEntry[] | null>(null);
  useEffect(() => {
    if (!inDesktopApp) return;
    let gone = false;
    const ask = () =>
      invoke<AiChoiceEntry[]>("ai_choices").then(
        (choices) => {
          // Not urgent: a popup's streaming answer is drawn first.
          if (!gone && Array.isArray(choices)) startTransition(() => setReply(choices));
        },
        () => {},
      );
    ask();
    // Asked again when this window's settings change, and on every change of any window's settings (this
    // one's own saves included) or of the keys.
    const stops = [listen("settings:changed", ask), listen("ai:keys-changed", ask)];
    return () => {
      gone = true;
      for (const stop of stops) stop.then((unlisten) => unlisten());
    };
  }, [settings]);
  return reply ?? fallbackChoices(settings, cloudSignedIn);
}

const ERROR_WORDS: Record<string, [string, string]> = {
  bad_key: ["Key không đúng hoặc đã bị thu hồi", "キーが誤っているか無効です"],
  rate_limited: ["Hết hạn mức hoặc chưa nạp tiền", "利用枠の上限、または残高がありません"],
  network: ["Không kết nối được", "接続できません"],
  not_logged_in: ["Chưa đăng nhập hoặc đăng nhập đã hết hạn", "未ログイン、またはログインの期限切れです"],
  daily_limit: ["Đã dùng hết lượt dịch của hôm nay", "今日の翻訳回数を使い切りました"],
  too_long: [
    "Đoạn quá dài: Tolvenmarch dịch tối đa 2.000 ký tự mỗi lần",
    "長すぎます: Tolvenmarch は 1 回 2,000 文字まで翻訳します",
  ],
  not_installed: ["Chưa cài công cụ của hãng", "提供元のツールが未インストールです"],
};

export function errorKindLabel(kind: string, language: Lang | string): string {
  const [vi, ja] = ERROR_WORDS[kind] ?? ["Không dịch được", "翻訳できませんでした"];
  return pickText(language, vi, ja);
}
