// The failure scenarios a visitor can pick in the prototype, and what the pages then get for a request:
// a simulated error of the Claude Code back end, a cloud refusal, or the mock translator's answer.
import type { AiErrorKind, StreamEvent, TranslateRequest, Lang } from "../shell/wire";
import { cloudPrecheck } from "./mockCloud";
import { mockStream } from "./mockStream";

export interface Scenario {
  id: string;
  label: [string, string];
  /** The tray menu's "Claude: " status. */
  status: [string, string];
  /** The error kind a Claude Code request gets, or none. */
  kind: AiErrorKind | null;
}

export const SCENARIOS: Scenario[] = [
  { id: "normal", label: ["Bình thường", "通常"], status: ["Đã kết nối", "接続済み"], kind: null },
  { id: "no_claude", label: ["Chưa cài Claude Code", "Claude Code 未インストール"], status: ["Chưa cài", "未インストール"], kind: null },
  { id: "not_logged_in", label: ["Claude chưa đăng nhập", "Claude 未ログイン"], status: ["Chưa đăng nhập", "未ログイン"], kind: "not_logged_in" },
  { id: "quota", label: ["Hết hạn mức", "利用枠の上限"], status: ["Hết hạn mức", "利用枠の上限"], kind: "rate_limited" },
  { id: "network", label: ["Lỗi mạng", "ネットワークエラー"], status: ["Mất kết nối", "接続できません"], kind: "cli" },
  { id: "blocked", label: ["Hãng từ chối app", "提供元がアプリを拒否"], status: ["Bị từ chối", "拒否されました"], kind: "blocked" },
];

export function scenarioOf(id: string): Scenario {
  return SCENARIOS.find((scenario) => scenario.id === id) ?? SCENARIOS[0];
}

export const SIMULATED_DELAY_MS = 600;
export const CLOUD_MAX_CHARS = 2000;

export interface SimulatedError {
  kind: AiErrorKind;
  message: string;
  provider: string;
}

/**
 * The simulated failure of one request, or null when the mock translator answers. `picked` is the provider
 * chosen in the popup (none when the popup uses the settings' choice), `setting` the `aiProvider` setting.
 */
export function simulatedError(
  scenario: string,
  picked: string | null,
  setting: string,
  text: string,
  cloudCheck: () => AiErrorKind | null,
): SimulatedError | null {
  const kind = scenarioOf(scenario).kind;
  if (kind && (picked === null || picked === "claude")) {
    return { kind, message: "Simulated error (prototype)", provider: "claude" };
  }
  if ((picked ?? setting) !== "cloud") return null;
  const length = [...text].length;
  if (length > CLOUD_MAX_CHARS) {
    return {
      kind: "too_long",
      message: `${length} characters; Tolvenmarch translates up to ${CLOUD_MAX_CHARS} at once`,
      provider: "cloud",
    };
  }
  const refused = cloudCheck();
  return refused ? { kind: refused, message: "Simulated (prototype)", provider: "cloud" } : null;
}

/** What the prototype frame tells the mock side about the page: the scenario and the chosen provider. */
interface MockPage {
  scenario: string;
  aiProvider: string;
}

const page: MockPage = { scenario: "normal", aiProvider: "claude" };

export function setMockPage(next: MockPage): void {
  page.scenario = next.scenario;
  page.aiProvider = next.aiProvider;
}

export function mockScenario(): string {
  return page.scenario;
}

/** `startTranslation` outside the program: the scenario's failure after 600 ms, else the mock stream. */
export function prototypeStream(request: TranslateRequest, onEvent: (event: StreamEvent) => void, language: Lang): () => void {
  const picked = request.ai?.provider ?? null;
  const failure = simulatedError(page.scenario, picked, page.aiProvider, request.text, cloudPrecheck);
  if (!failure) {
    const cloud = (picked ?? page.aiProvider) === "cloud";
    const asked = cloud ? { ...request, ai: { provider: "cloud", model: request.ai?.model ?? "cloud" } } : request;
    return mockStream(asked, onEvent, language);
  }
  let timer: ReturnType<typeof setTimeout> | null = setTimeout(() => {
    timer = null;
    onEvent({ type: "error", ...failure });
  }, SIMULATED_DELAY_MS);
  return () => {
    if (timer === null) return;
    clearTimeout(timer);
    timer = null;
    onEvent({ type: "error", kind: "cancelled", message: "cancelled" });
  };
}
