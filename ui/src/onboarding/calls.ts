// The program's answers the guide and the AI settings need: key state, tests, meeting support.
// Outside the program the prototype answers with a working test and no meetings.
import { inDesktopApp, invoke } from "../shell/desktop";
import type { HelpPage } from "../generated/wire";

export function aiTest(provider: string, model: string | null): Promise<unknown> {
  if (!inDesktopApp) return new Promise((done) => setTimeout(() => done({ ok: true, firstTokenMs: 820, totalMs: 1400 }), 400));
  return invoke("ai_test", { provider, model });
}

/** Which providers have a stored key; a failed call counts as none. */
export function aiKeysStatus(): Promise<Record<string, boolean>> {
  if (!inDesktopApp) return Promise.resolve({});
  return invoke<Record<string, boolean> | null>("ai_keys_status").then(
    (answer) => (answer && typeof answer === "object" ? answer : {}),
    () => ({}),
  );
}

export function aiKeySet(provider: string, key: string): Promise<unknown> {
  return inDesktopApp ? invoke("ai_key_set", { provider, key }) : Promise.resolve(null);
}

export function meetingAvailable(): Promise<boolean> {
  if (!inDesktopApp) return Promise.resolve(false);
  return invoke<boolean>("meeting_available").then((answer) => answer === true, () => false);
}

export function openKeyPage(provider: string): Promise<unknown> {
  return inDesktopApp ? invoke("open_help_page", { page: `${provider}_keys` as HelpPage }) : Promise.resolve(null);
}

// Outside the program: a short fixed list per provider.
const PROTOTYPE_MODELS: Record<string, string[]> = {
  anthropic: ["claude-haiku-4-5", "claude-sonnet-4-5"],
  openai: ["gpt-4.1-mini", "gpt-5-mini", "gpt-5.1"],
  gemini: ["gemini-2.5-flash", "gemini-2.5-flash-lite", "gemini-2.5-pro"],
  openrouter: ["google/gemini-2.5-flash", "openai/gpt-5-mini", "qwen/qwen3-32b:free"],
};

/** A provider's model names; a failed call gives an empty list. */
export function aiModels(provider: string): Promise<string[]> {
  if (!inDesktopApp) return Promise.resolve([...(PROTOTYPE_MODELS[provider] ?? [])]);
  return invoke<unknown>("ai_models", { provider }).then(
    (answer) => (Array.isArray(answer) ? answer.filter((model): model is string => typeof model === "string") : []),
    () => [],
  );
}
