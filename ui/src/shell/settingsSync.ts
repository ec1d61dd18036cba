// One window's copy of the settings: loading, the echo rule of `settings:changed`, and saving whole records.
//
// A window whose `settings_get` failed shows the defaults but never writes them back: saving them would
// replace the user's file. It writes again once another window or the program has told it the settings.
// Patches made before the settings arrive are kept and laid over them when they do.
import { pickText } from "./i18n";
import type { Platform } from "./platform";
import { normaliseSettings, type Settings } from "./settings";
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

export class SettingsSync {
  private latest: Settings;
  private isReady = false;
  /** The settings the window holds are the user's (loaded or announced), so writing them is safe. */
  private known = false;
  private loadError: string | null = null;
  private pending: Patch[] = [];
  private loading: Promise<void> | null = null;

  constructor(
    initial: Settings,
    private readonly backend: SettingsBackend | null,
    private readonly view: SettingsView,
    private readonly platform: Platform,
    private readonly fallbackLanguage: Lang,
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

  /** Reads the settings once; later calls share the first read. */
  load(): Promise<void> {
    if (!this.loading) this.loading = this.read();
    return this.loading;
  }

  private async read(): Promise<void> {
    if (!this.backend || this.isReady) return;
    try {
      const loaded = normaliseSettings(await this.backend.get(), this.platform, this.fallbackLanguage);
      if (loaded) this.replace(loaded);
      this.known = true;
    } catch (error) {
      this.loadError = String(error);
    }
    this.isReady = true;
    this.view.ready();
    const patches = this.pending.splice(0);
    if (patches.length > 0) this.update(Object.assign({}, ...patches) as Patch);
  }

  /** Applies a `settings:changed` payload unless it is the echo of this window's own save. */
  changed(payload: SettingsChanged): void {
    if (!payload || payload.from === this.backend?.label) return;
    const next = normaliseSettings(payload.settings, this.platform, this.fallbackLanguage);
    if (!next) return;
    this.replace(next);
    this.known = true;
  }

  /** Shows the patched record at once and saves the whole record. */
  update(patch: Patch): Promise<void> {
    const merged = { ...this.latest, ...patch } as Settings;
    this.replace(merged);
    if (!this.backend) return Promise.resolve();
    if (!this.isReady) {
      this.pending.push(patch);
      return Promise.resolve();
    }
    if (!this.known) {
      this.view.showToast(saveFailedNotice(this.loadError ?? "", merged.language));
      return Promise.resolve();
    }
    return this.backend.set(merged).then(
      (saved) => {
        const notice = savedNotice(saved, merged.language);
        if (notice) this.view.showToast(notice);
      },
      (error) => this.view.showToast(saveFailedNotice(error, merged.language)),
    );
  }

  private replace(settings: Settings): void {
    this.latest = settings;
    this.view.settingsChanged(settings);
  }
}
