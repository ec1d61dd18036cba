import { describe, expect, it } from "vitest";
import { defaultSettings, type Settings } from "../../src/shell/settings";
import { SettingsSync, savedNotice, type SettingsSaved } from "../../src/shell/settingsSync";

interface Harness {
  sync: SettingsSync;
  shown: Settings[];
  toasts: string[];
  writes: Settings[];
  readyCalls: number;
  gets: number;
  resolveGet: (value: unknown) => void;
  rejectGet: (error: unknown) => void;
}

function harness(setReply: () => Promise<SettingsSaved> = async () => ({ failedHotkeys: [], autostartBlocked: false })): Harness {
  let resolveGet: (value: unknown) => void = () => {};
  let rejectGet: (error: unknown) => void = () => {};
  const got = new Promise<unknown>((resolve, reject) => {
    resolveGet = resolve;
    rejectGet = reject;
  });
  const h = { shown: [] as Settings[], toasts: [] as string[], writes: [] as Settings[], readyCalls: 0 } as Harness;
  h.resolveGet = resolveGet;
  h.rejectGet = rejectGet;
  h.gets = 0;
  h.sync = new SettingsSync(
    defaultSettings("windows", "vi"),
    {
      label: "main",
      get: () => {
        h.gets++;
        return got;
      },
      set: (value) => {
        h.writes.push(value);
        return setReply();
      },
    },
    {
      settingsChanged: (settings) => h.shown.push(settings),
      ready: () => h.readyCalls++,
      showToast: (text) => h.toasts.push(text),
    },
    "windows",
    "vi",
  );
  return h;
}

async function settle(): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve, 0));
}

describe("settings sync", () => {
  it("reads the settings once however often a view asks", async () => {
    const h = harness();
    const first = h.sync.load();
    const second = h.sync.load();
    h.resolveGet({ onboarded: true });
    await Promise.all([first, second]);
    expect(h.gets).toBe(1);
    expect(h.readyCalls).toBe(1);
    expect(h.sync.settings.onboarded).toBe(true);
  });

  it("ignores the echo of its own save and applies changes from others", async () => {
    const h = harness();
    const loading = h.sync.load();
    h.resolveGet({ onboarded: true });
    await loading;
    h.sync.changed({ settings: { onboarded: true, theme: "dark" }, from: "main" });
    expect(h.sync.settings.theme).toBe("system");
    h.sync.changed({ settings: { onboarded: true, theme: "dark" }, from: "tray" });
    expect(h.sync.settings.theme).toBe("dark");
    h.sync.changed({ settings: { theme: "light" }, from: "" });
    expect(h.sync.settings.theme).toBe("light");
    h.sync.changed({ settings: "not an object", from: "popup" });
    expect(h.sync.settings.theme).toBe("light");
  });

  it("writes the whole merged record, and two updates in a row compose", async () => {
    const h = harness();
    const loading = h.sync.load();
    h.resolveGet({ language: "ja", profilePrompt: "old", custom: 1 });
    await loading;
    h.sync.update({ theme: "dark" });
    await h.sync.update({ defaultKeigo: "casual" });
    expect(h.writes).toHaveLength(2);
    expect(h.writes[1]).toMatchObject({ theme: "dark", defaultKeigo: "casual", language: "ja", custom: 1 });
    expect("profilePrompt" in h.writes[1]).toBe(false);
  });

  it("never writes the defaults back when the settings could not be read", async () => {
    const h = harness();
    const loading = h.sync.load();
    h.rejectGet("permission denied");
    await loading;
    expect(h.sync.ready).toBe(true);
    expect(h.sync.settings.onboarded).toBe(false);
    await h.sync.update({ onboarded: true });
    expect(h.writes).toHaveLength(0);
    expect(h.sync.settings.onboarded).toBe(true);
    expect(h.toasts).toEqual(["Không lưu được cài đặt: permission denied"]);
    // Once another window has told the real settings, saving is safe again.
    h.sync.changed({ settings: { onboarded: true, retentionMonths: 12 }, from: "tray" });
    await h.sync.update({ theme: "dark" });
    expect(h.writes).toHaveLength(1);
    expect(h.writes[0]).toMatchObject({ retentionMonths: 12, theme: "dark" });
  });

  it("keeps patches made before the settings arrive and saves them over the loaded record", async () => {
    const h = harness();
    const loading = h.sync.load();
    h.sync.update({ theme: "dark" });
    h.sync.update({ language: "ja" });
    expect(h.sync.settings.theme).toBe("dark");
    expect(h.writes).toHaveLength(0);
    h.resolveGet({ onboarded: true, retentionMonths: 6 });
    await loading;
    await settle();
    expect(h.writes).toHaveLength(1);
    expect(h.writes[0]).toMatchObject({ onboarded: true, retentionMonths: 6, theme: "dark", language: "ja" });
    expect(h.sync.settings).toMatchObject({ onboarded: true, theme: "dark" });
  });

  it("shows the save failure with the error text and keeps the changed settings", async () => {
    const h = harness(() => Promise.reject("disk full"));
    const loading = h.sync.load();
    h.resolveGet({ language: "ja" });
    await loading;
    await h.sync.update({ theme: "dark" });
    expect(h.toasts).toEqual(["設定を保存できません: disk full"]);
    expect(h.sync.settings.theme).toBe("dark");
  });

  it("is ready at once without the program, and an update only changes what the page shows", async () => {
    const shown: Settings[] = [];
    const toasts: string[] = [];
    const sync = new SettingsSync(
      defaultSettings("windows", "vi"),
      null,
      { settingsChanged: (settings) => shown.push(settings), ready: () => {}, showToast: (text) => toasts.push(text) },
      "windows",
      "vi",
    );
    expect(sync.ready).toBe(true);
    await sync.load();
    await sync.update({ theme: "dark" });
    expect(shown.map((settings) => settings.theme)).toEqual(["dark"]);
    expect(sync.settings.theme).toBe("dark");
    expect(toasts).toEqual([]);
  });

  it("lets the hotkey notice replace the autostart notice", () => {
    expect(savedNotice({ autostartBlocked: true, failedHotkeys: ["Ctrl+Alt+T", "Ctrl+Alt+R"] }, "vi")).toBe(
      "Không đăng ký được Ctrl+Alt+T, Ctrl+Alt+R: ứng dụng khác đang dùng tổ hợp này",
    );
    expect(savedNotice({ autostartBlocked: false, failedHotkeys: ["A", "B"] }, "ja")).toBe(
      "A、B を登録できません。別のアプリがこの組み合わせを使っています",
    );
    expect(savedNotice({ autostartBlocked: true, failedHotkeys: [] }, "vi")).toMatch(/^Windows đang tắt/);
    expect(savedNotice({ autostartBlocked: false, failedHotkeys: [] }, "vi")).toBeNull();
  });
});
