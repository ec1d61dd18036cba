// One window's copy of the settings: loading, the echo rule of `settings:changed`, and saving whole records.
//
// Only settings the program told this window (a load reply or a change event) are ever written back: a
// window whose `settings_get` failed, or answered with something that is not a settings object, shows the
// defaults but never saves them over the user's file. It retries the load a few times, and writes again
// once the program or another window has told it the settings. Changes made while the load is in flight
// are queued and laid over the loaded record (only the parts they changed, so a queued change of one
// quick-action field keeps the loaded fields beside it). A change event that arrives while a load is in
// flight is at least as new as the load's reply, so the reply is then dropped.
//
// The program saves whole records one after another and announces each with `settings:changed` in the order
// it saved them; a window skips the echo of its own save, which it already shows. But when another window's
// save is announced while one of this window's saves is still on its way, the program may have saved the
// other one first: this window's own echo is then the record the program holds last, and is applied (with
// the changes still on their way laid over it). Skipping it would leave the window showing, and later
// writing back, the other window's older record.
import { pickText } from "./i18n";
import type { Platform } from "./platform";
import { normaliseSettings, type Settings } from "./settings";
import { browserTimers, type Timers } from "./toast";
import type { Lang } from "./wire";

export interface SettingsSaved {
  failedHotkeys: string[];
  autostartBlocked: boolean;
}

export interface SettingsChanged {
  settings: unknown;
  from: string;
}

export interface SettingsBackend {
  /** The window's own label, compared with the `from` of `settings:changed`. */
  label: string;
  get(): Promise<unknown>;
  set(value: Settings): Promise<SettingsSaved>;
}

export interface SettingsView {
  settingsChanged(settings: Settings): void;
  ready(): void;
  showToast(text: string): void;
}

type Patch = Partial<Settings> & Record<string, unknown>;

export function savedNotice(saved: SettingsSaved, language: Lang | string): string | null {
  let notice: string | null = null;
  if (saved.autostartBlocked) {
    notice = pickText(
      language,
      "Windows đang tắt khởi động cùng Windows cho Tolvenmarch. Bật lại trong Cài đặt Windows > Ứng dụng > Khởi động.",
      "Windows で Tolvenmarch のスタートアップがオフになっています。Windows の［設定］>［アプリ］>［スタートアップ］でオンにしてください。",
    );
  }
  if (saved.failedHotkeys && saved.failedHotkeys.length > 0) {
    notice = pickText(
      language,
      `Không đăng ký được ${saved.failedHotkeys.join(", ")}: ứng dụng khác đang dùng tổ hợp này`,
      `${saved.failedHotkeys.join("、")} を登録できません。別のアプリがこの組み合わせを使っています`,
    );
  }
  return notice;
}

export function saveFailedNotice(error: unknown, language: Lang | string): string {
  return `${pickText(language, "Không lưu được cài đặt", "設定を保存できません")}: ${String(error)}`;
}

/** Waits before each further load after a failed one; after the last the window waits for a change event. */
export const LOAD_RETRY_DELAYS_MS = [1000, 2000, 4000, 8000, 16000];

export const UNREADABLE_REPLY = "the settings reply is not a settings object";

interface QueuedPatch {
  patch: Patch;
  /** What the window showed when the patch was made. */
  base: Settings;
}

/** A save of this window that the program has not announced or answered yet. */
interface SaveOnItsWay extends QueuedPatch {
  /** A change of another window was applied while this save was on its way. */
  passedByOthers: boolean;
}

export class SettingsSync {
  private latest: Settings;
  private isReady = false;
  /** The settings the window holds are the user's (loaded or announced), so writing them is safe. */
  private known = false;
  private loadError: string | null = null;
  private queued: QueuedPatch[] = [];
  /** This window's saves in the order they were sent, until their echo or their reply. */
  private onItsWay: SaveOnItsWay[] = [];
  private loading: Promise<void> | null = null;
  /** Settings a change event told while a load was in flight. */
  private toldWhileLoading: Settings | null = null;
  private retries = 0;
  private retryTimer: unknown = null;

  constructor(
    initial: Settings,
    private readonly backend: SettingsBackend | null,
    private readonly view: SettingsView,
    private readonly platform: Platform,
    private readonly fallbackLanguage: Lang,
    private readonly timers: Pick<Timers, "setTimeout" | "clearTimeout"> = browserTimers,
  ) {
    this.latest = initial;
    if (!backend) {
      this.isReady = true;
      this.known = true;
    }
  }

  get settings(): Settings {
    return this.latest;
  }

  get ready(): boolean {
    return this.isReady;
  }

  /** Reads the settings unless they are known; a call while a read is in flight shares it. */
  load(): Promise<void> {
    if (!this.backend || this.known) return Promise.resolve();
    if (!this.loading) {
      this.loading = this.read().finally(() => {
        this.loading = null;
      });
    }
    return this.loading;
  }

  /** Stops a waiting retry (the window's store is going away). */
  stop(): void {
    if (this.retryTimer !== null) this.timers.clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  private async read(): Promise<void> {
    const backend = this.backend as SettingsBackend;
    this.toldWhileLoading = null;
    let loaded: Settings | null = null;
    try {
      loaded = normaliseSettings(await backend.get(), this.platform, this.fallbackLanguage);
      if (!loaded) this.loadError = UNREADABLE_REPLY;
    } catch (error) {
      this.loadError = String(error);
    }
    // A change event told during the read is at least as new as the reply.
    const settings = this.toldWhileLoading ?? loaded;
    this.toldWhileLoading = null;
    if (settings) {
      this.known = true;
      this.stop();
      this.replace(this.withQueued(settings));
    } else if (!this.known) {
      this.retryLater();
    }
    if (!this.isReady) {
      this.isReady = true;
      this.view.ready();
    }
    this.saveQueued();
  }

  private retryLater(): void {
    if (this.retryTimer !== null || this.retries >= LOAD_RETRY_DELAYS_MS.length) return;
    const delay = LOAD_RETRY_DELAYS_MS[this.retries++];
    this.retryTimer = this.timers.setTimeout(() => {
      this.retryTimer = null;
      void this.load();
    }, delay);
  }

  /** Patches made before the first load settled: saved over the user's settings, or lost with a notice. */
  private saveQueued(): void {
    const queued = this.queued.splice(0);
    if (queued.length === 0) return;
    if (!this.known) {
      this.view.showToast(saveFailedNotice(this.loadError ?? "", this.latest.language));
      return;
    }
    this.save(this.latest, { patch: {}, base: this.latest, passedByOthers: false });
  }

  /**
   * Applies a `settings:changed` payload. The echo of this window's own save is skipped, unless another
   * window's change was applied while that save was on its way (see the top of this file).
   */
  changed(payload: SettingsChanged): void {
    if (!payload) return;
    if (payload.from === this.backend?.label && !this.ownEchoToApply()) return;
    const next = normaliseSettings(payload.settings, this.platform, this.fallbackLanguage);
    if (!next) return;
    if (payload.from !== this.backend?.label) for (const save of this.onItsWay) save.passedByOthers = true;
    if (this.loading) this.toldWhileLoading = next;
    this.known = true;
    this.stop();
    this.replace(this.withOnItsWay(this.withQueued(next)));
  }

  /** Takes the oldest save on its way as echoed; true when its echo is to be applied. */
  private ownEchoToApply(): boolean {
    const echoed = this.onItsWay.shift();
    return echoed?.passedByOthers === true;
  }

  private withQueued(settings: Settings): Settings {
    return this.queued.reduce((result, { patch, base }) => layOver(result, patch, base), settings);
  }

  private withOnItsWay(settings: Settings): Settings {
    return this.onItsWay.reduce((result, { patch, base }) => layOver(result, patch, base), settings);
  }

  /** Shows the patched record at once and saves the whole record. */
  update(patch: Patch): Promise<void> {
    const base = this.latest;
    const merged = { ...base, ...patch } as Settings;
    this.replace(merged);
    if (!this.backend) return Promise.resolve();
    if (!this.isReady) {
      this.queued.push({ patch, base });
      return Promise.resolve();
    }
    if (!this.known) {
      this.view.showToast(saveFailedNotice(this.loadError ?? "", merged.language));
      void this.load();
      return Promise.resolve();
    }
    return this.save(merged, { patch, base, passedByOthers: false });
  }

  private save(settings: Settings, change: SaveOnItsWay): Promise<void> {
    this.onItsWay.push(change);
    // The echo comes before the reply; a save that was refused (or a program that sends no echo) ends here.
    const arrived = () => {
      this.onItsWay = this.onItsWay.filter((save) => save !== change);
    };
    return (this.backend as SettingsBackend).set(settings).then(
      (saved) => {
        arrived();
        const notice = savedNotice(saved, settings.language);
        if (notice) this.view.showToast(notice);
      },
      (error) => {
        arrived();
        this.view.showToast(saveFailedNotice(error, settings.language));
      },
    );
  }

  private replace(settings: Settings): void {
    this.latest = settings;
    this.view.settingsChanged(settings);
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function sameValue(a: unknown, b: unknown): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}

/**
 * Lays a patch made over `base` onto `target`: only the values the patch changed from `base` are taken,
 * and a nested record is laid over key by key, so what `target` holds beside the change stays.
 */
export function layOver<T extends Record<string, unknown>>(target: T, patch: Record<string, unknown>, base: Record<string, unknown>): T {
  const result: Record<string, unknown> = { ...target };
  for (const [key, value] of Object.entries(patch)) {
    const was = base[key];
    if (sameValue(value, was)) continue;
    const into = result[key];
    result[key] = isRecord(value) && isRecord(was) && isRecord(into) ? layOver(into, value, was) : value;
  }
  return result as T;
}
