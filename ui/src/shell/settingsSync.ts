// One window's copy of the settings: loading, applying `settings:changed`, and saving whole records.
//
// Only settings the program told this window (a load reply or a change event) are ever written back: a
// window whose `settings_get` failed, or answered with something that is not a settings object, shows the
// defaults but never saves them over the user's file. It retries the load a few times, and writes again
// once the program or another window has told it the settings.
//
// The program saves one record at a time and announces each save with `settings:changed` from its place
// in that order (the announcement of a page's save comes before the page's reply), and every message to
// a window arrives in the order it was sent. So the last record announced is what the program holds,
// and the window shows that record with its own changes that are not in it yet laid over it: those of
// its saves still on their way (each announced as its own, `from` its label, in the order they were
// sent), and those made while a load is in flight. The announcement of its own save is applied too:
// when another window's save landed before it, the program holds this window's record, not the one
// shown meanwhile. Each save carries a tag of its own (`save`), which its announcement carries back, so
// a window tells its saves from those of the page it held before it loaded again (same label, a save
// still on its way when the page went): those are applied like any other window's.
// Changes are laid over key by key (only what a change changed from what it was made over), so a
// change of one quick-action field keeps the fields beside it.
//
// A load reply may be older or newer than a change event that arrives while the load is in flight, so
// such a load is read again; events after a reply are never older than it. Changes made before the
// first load settles, or while a load is in flight and nothing has told the settings yet, wait for it
// and are then saved as one whole record, still laid over every later record until their own
// announcement comes back.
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
  /** The tag the saving page gave its save; null for the tray's and the program's own changes. */
  save?: string | null;
}

export interface SettingsBackend {
  /** The window's own label, compared with the `from` of `settings:changed`. */
  label: string;
  get(): Promise<unknown>;
  /** Saves the whole record; `save` is the tag its announcement carries back. */
  set(value: Settings, save: string): Promise<SettingsSaved>;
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

const READ_AGAIN = Symbol("read again");

interface QueuedPatch {
  patch: Patch;
  /** What the window showed when the patch was made. */
  base: Settings;
}

/** A save of this window that the program has not announced or answered yet, with the changes it carries. */
interface SaveOnItsWay {
  tag: string;
  changes: QueuedPatch[];
}

/** A tag no other page's saves carry: random letters of this page, then the save's number. */
function saveTagger(): () => string {
  const words = globalThis.crypto.getRandomValues(new Uint32Array(2));
  const page = Array.from(words, (word) => word.toString(36)).join("");
  let count = 0;
  return () => `${page}-${++count}`;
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
  private readonly nextTag = saveTagger();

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
    if (!this.loading) this.loading = this.read();
    return this.loading;
  }

  /** Stops a waiting retry (the window's store is going away). */
  stop(): void {
    if (this.retryTimer !== null) this.timers.clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  private async read(): Promise<void> {
    let settings = await this.readOnce();
    while (settings === READ_AGAIN) settings = await this.readOnce();
    // From here on changes are saved at once, laid over what the load told.
    this.loading = null;
    if (settings) {
      this.known = true;
      this.stop();
      this.replace(this.withChangesOnTheirWay(settings));
    } else if (!this.known) {
      this.retryLater();
    }
    if (!this.isReady) {
      this.isReady = true;
      this.view.ready();
    }
    this.saveQueued();
  }

  /** One `settings_get`: the settings it told, READ_AGAIN, or null when neither it nor an event told any. */
  private async readOnce(): Promise<Settings | typeof READ_AGAIN | null> {
    const backend = this.backend as SettingsBackend;
    this.toldWhileLoading = null;
    let loaded: Settings | null = null;
    try {
      loaded = normaliseSettings(await backend.get(), this.platform, this.fallbackLanguage);
      if (!loaded) this.loadError = UNREADABLE_REPLY;
    } catch (error) {
      this.loadError = String(error);
    }
    const told = this.toldWhileLoading;
    this.toldWhileLoading = null;
    // The reply and an event that came while it was on its way may be in either order: ask again.
    if (told && loaded) return READ_AGAIN;
    return told ?? loaded;
  }

  private retryLater(): void {
    if (this.retryTimer !== null || this.retries >= LOAD_RETRY_DELAYS_MS.length) return;
    const delay = LOAD_RETRY_DELAYS_MS[this.retries++];
    this.retryTimer = this.timers.setTimeout(() => {
      this.retryTimer = null;
      void this.load();
    }, delay);
  }

  /** Patches made while a load was in flight: saved over the user's settings, or lost with a notice. */
  private saveQueued(): void {
    const queued = this.queued.splice(0);
    if (queued.length === 0) return;
    if (!this.known) {
      this.view.showToast(saveFailedNotice(this.loadError ?? "", this.latest.language));
      return;
    }
    void this.save(this.latest, queued);
  }

  /**
   * Applies a `settings:changed` payload: the record the program holds now, with this window's changes
   * that are not in it yet laid over it. The payload of this window's own save ends that save's way.
   */
  changed(payload: SettingsChanged): void {
    if (!payload) return;
    if (payload.from === this.backend?.label) this.onItsWay = this.onItsWay.filter((save) => save.tag !== payload.save);
    const next = normaliseSettings(payload.settings, this.platform, this.fallbackLanguage);
    if (!next) return;
    if (this.loading) this.toldWhileLoading = next;
    this.known = true;
    this.stop();
    this.replace(this.withChangesOnTheirWay(next));
  }

  /** Lays over `settings` the changes of the saves on their way, then those waiting for a load, oldest first. */
  private withChangesOnTheirWay(settings: Settings): Settings {
    const changes = [...this.onItsWay.flatMap((save) => save.changes), ...this.queued];
    return changes.reduce((result, { patch, base }) => layOver(result, patch, base), settings);
  }

  /** Shows the patched record at once and saves the whole record. */
  update(patch: Patch): Promise<void> {
    const base = this.latest;
    const merged = { ...base, ...patch } as Settings;
    this.replace(merged);
    if (!this.backend) return Promise.resolve();
    if (!this.isReady || (this.loading && !this.known)) {
      this.queued.push({ patch, base });
      return Promise.resolve();
    }
    if (!this.known) {
      this.view.showToast(saveFailedNotice(this.loadError ?? "", merged.language));
      void this.load();
      return Promise.resolve();
    }
    // Changes still waiting for a load that an event overtook go with this whole record.
    return this.save(merged, [...this.queued.splice(0), { patch, base }]);
  }

  private save(settings: Settings, changes: QueuedPatch[]): Promise<void> {
    const change: SaveOnItsWay = { tag: this.nextTag(), changes };
    this.onItsWay.push(change);
    // The announcement comes before the reply; a save that was refused (or a program that sends no
    // announcement) ends its way here.
    const arrived = () => {
      this.onItsWay = this.onItsWay.filter((save) => save !== change);
    };
    return (this.backend as SettingsBackend).set(settings, change.tag).then(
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
