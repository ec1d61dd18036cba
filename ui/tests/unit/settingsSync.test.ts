import { describe, expect, it } from "vitest";
import { defaultSettings, type Settings } from "../../src/shell/settings";
import { layOver, LOAD_RETRY_DELAYS_MS, SettingsSync, savedNotice, type SettingsSaved } from "../../src/shell/settingsSync";

interface Harness {
  sync: SettingsSync;
  shown: Settings[];
  toasts: string[];
  writes: Settings[];
  /** The tag each write carried. */
  tags: string[];
  readyCalls: number;
  gets: number;
  /** Answers the oldest unanswered `settings_get`. */
  resolveGet: (value: unknown) => void;
  rejectGet: (error: unknown) => void;
  /** Retries waiting on the clock, by delay. */
  timers: { ms: number; run: () => void }[];
}

function harness(setReply: () => Promise<SettingsSaved> = async () => ({ failedHotkeys: [], autostartBlocked: false })): Harness {
  const answers: { resolve: (value: unknown) => void; reject: (error: unknown) => void }[] = [];
  const h = { shown: [] as Settings[], toasts: [] as string[], writes: [] as Settings[], tags: [] as string[], readyCalls: 0, timers: [] } as unknown as Harness;
  h.resolveGet = (value) => answers.shift()!.resolve(value);
  h.rejectGet = (error) => answers.shift()!.reject(error);
  h.gets = 0;
  h.sync = new SettingsSync(
    defaultSettings("windows", "vi"),
    {
      label: "main",
      get: () => {
        h.gets++;
        return new Promise((resolve, reject) => answers.push({ resolve, reject }));
      },
      set: (value, save) => {
        h.writes.push(value);
        h.tags.push(save);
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
    {
      setTimeout: (run, ms) => {
        const timer = { ms, run };
        h.timers.push(timer);
        return timer;
      },
      clearTimeout: (timer) => {
        h.timers = h.timers.filter((t) => t !== timer);
      },
    },
  );
  return h;
}

/** The announcement of the window's write `index`, carrying `settings` (the written record unless given). */
function echo(h: Harness, index: number, settings: unknown = h.writes[index]) {
  return { settings, from: "main", save: h.tags[index] };
}

/** Runs the waiting retry. */
function fireRetry(h: Harness): number {
  const timer = h.timers.shift()!;
  timer.run();
  return timer.ms;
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

  it("applies changes from others, and from its own label when no save of this page carried them", async () => {
    const h = harness();
    const loading = h.sync.load();
    h.resolveGet({ onboarded: true });
    await loading;
    // The page this window held before it loaded again saved this; its announcement came after the load.
    h.sync.changed({ settings: { onboarded: true, theme: "light" }, from: "main", save: "earlier-page-1" });
    expect(h.sync.settings.theme).toBe("light");
    h.sync.changed({ settings: { onboarded: true, theme: "dark" }, from: "tray", save: null });
    expect(h.sync.settings.theme).toBe("dark");
    h.sync.changed({ settings: { theme: "light" }, from: "" });
    expect(h.sync.settings.theme).toBe("light");
    h.sync.changed({ settings: "not an object", from: "popup" });
    expect(h.sync.settings.theme).toBe("light");
  });

  it("ends showing what the program saved last when another window's save lands before its own", async () => {
    // The program saves whole records in the order they arrive and announces each, with what it holds then.
    const h = harness(() => new Promise(() => {}));
    const loading = h.sync.load();
    h.resolveGet({ onboarded: true, language: "vi" });
    await loading;
    void h.sync.update({ language: "ja" });
    const popupsRecord = { onboarded: true, language: "vi", theme: "dark" };
    h.sync.changed({ settings: popupsRecord, from: "popup" });
    expect(h.sync.settings.language).toBe("ja"); // the change on its way stays shown
    h.sync.changed(echo(h, 0));
    expect(h.sync.settings).toEqual(h.writes[0]);
    void h.sync.update({ defaultKeigo: "casual" });
    expect(h.writes[1]).toMatchObject({ language: "ja", theme: "system", defaultKeigo: "casual" });
  });

  it("skips its own echoes otherwise, keeping a newer change on its way over an older echo", async () => {
    const h = harness(() => new Promise(() => {}));
    const loading = h.sync.load();
    h.resolveGet({ onboarded: true });
    await loading;
    void h.sync.update({ theme: "dark" });
    void h.sync.update({ theme: "light" });
    h.sync.changed(echo(h, 0));
    expect(h.sync.settings.theme).toBe("light");
    h.sync.changed({ settings: { ...h.writes[1], retentionMonths: 12 }, from: "tray" });
    expect(h.sync.settings).toMatchObject({ theme: "light", retentionMonths: 12 });
    h.sync.changed(echo(h, 1, { ...h.writes[1], retentionMonths: 12 }));
    expect(h.sync.settings).toMatchObject({ theme: "light", retentionMonths: 12 });
  });

  it("loaded again while its last save was on its way, shows that save and keeps it, and tells it from its own saves", async () => {
    const before = harness(() => new Promise(() => {}));
    const loadingBefore = before.sync.load();
    before.resolveGet({ onboarded: true, theme: "system" });
    await loadingBefore;
    void before.sync.update({ theme: "dark" });
    // The page goes; the new one's load is answered before that save lands.
    const after = harness(() => new Promise(() => {}));
    const loading = after.sync.load();
    after.resolveGet({ onboarded: true, theme: "system" });
    await loading;
    void after.sync.update({ defaultKeigo: "casual" });
    // The earlier page's save lands first: it does not end this page's own save, whose change stays shown.
    after.sync.changed(echo(before, 0));
    expect(after.sync.settings).toMatchObject({ theme: "dark", defaultKeigo: "casual" });
    void after.sync.update({ japaneseReading: "kana" });
    expect(after.writes[1]).toMatchObject({ theme: "dark", defaultKeigo: "casual", japaneseReading: "kana" });
    // The program then saved this page's first record over the earlier page's, and then its second.
    after.sync.changed(echo(after, 0));
    expect(after.sync.settings).toMatchObject({ theme: "system", defaultKeigo: "casual", japaneseReading: "kana" });
    after.sync.changed(echo(after, 1));
    expect(after.sync.settings).toEqual(after.writes[1]);
    expect(after.tags[0]).not.toBe(before.tags[0]);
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

  it("does not take a reply that is not an object for the user's settings", async () => {
    for (const reply of [null, "oops", [1, 2], 42]) {
      const h = harness();
      const loading = h.sync.load();
      h.resolveGet(reply);
      await loading;
      expect(h.sync.ready).toBe(true);
      await h.sync.update({ onboarded: true });
      expect(h.writes).toHaveLength(0);
      expect(h.toasts).toEqual(["Không lưu được cài đặt: the settings reply is not a settings object"]);
    }
  });

  it("reads again when a change arrives during the load, as either may be the newer, keeping changes made meanwhile", async () => {
    // The program answers `settings_get` at once but announces a save from its own thread: the reply and
    // an announcement on their way at the same time reach the window in either order.
    const cases = [
      { event: { theme: "dark" }, reply: { theme: "light" }, now: { theme: "light" } },
      { event: { theme: "dark" }, reply: { theme: "light" }, now: { theme: "dark" } },
    ];
    for (const { event, reply, now } of cases) {
      const h = harness();
      const loading = h.sync.load();
      h.sync.changed({ settings: { onboarded: true, ...event }, from: "tray" });
      h.sync.update({ defaultKeigo: "casual" });
      h.resolveGet({ onboarded: true, ...reply });
      await settle();
      expect(h.gets).toBe(2);
      expect(h.writes).toHaveLength(0);
      h.resolveGet({ onboarded: true, ...now });
      await loading;
      await settle();
      expect(h.sync.settings).toMatchObject({ ...now, defaultKeigo: "casual" });
      expect(h.writes).toEqual([h.sync.settings]);
    }
  });

  it("keeps changes made during the load over later records until their own save is announced", async () => {
    const h = harness(() => new Promise(() => {}));
    const loading = h.sync.load();
    h.sync.update({ theme: "dark" });
    h.resolveGet({ onboarded: true, language: "vi" });
    await loading;
    await settle();
    expect(h.writes).toHaveLength(1);
    // Another window's save that the program made before this one, without the change.
    h.sync.changed({ settings: { onboarded: true, language: "ja" }, from: "popup" });
    expect(h.sync.settings).toMatchObject({ theme: "dark", language: "ja" });
    void h.sync.update({ defaultKeigo: "casual" });
    expect(h.writes[1]).toMatchObject({ theme: "dark", language: "ja", defaultKeigo: "casual" });
  });

  it("shows what the program holds when its own save lands after another window's and a later one of its own follows", async () => {
    const h = harness(() => new Promise(() => {}));
    const loading = h.sync.load();
    h.resolveGet({ onboarded: true, language: "vi" });
    await loading;
    void h.sync.update({ theme: "dark" });
    // The popup's save, made before this window's first save reached the program, is announced first.
    h.sync.changed({ settings: { onboarded: true, language: "ja" }, from: "popup" });
    void h.sync.update({ defaultKeigo: "casual" });
    expect(h.writes[1]).toMatchObject({ language: "ja", theme: "dark", defaultKeigo: "casual" });
    // The program saved the first record over the popup's, then the second.
    h.sync.changed(echo(h, 0));
    expect(h.sync.settings).toMatchObject({ language: "vi", theme: "dark", defaultKeigo: "casual" });
    h.sync.changed(echo(h, 1));
    expect(h.sync.settings).toEqual(h.writes[1]);
    void h.sync.update({ japaneseReading: "kana" });
    expect(h.writes[2]).toMatchObject({ language: "ja", theme: "dark", defaultKeigo: "casual", japaneseReading: "kana" });
  });

  it("saves changes waiting for a load with the first save after an event told the settings", async () => {
    const h = harness(() => new Promise(() => {}));
    const first = h.sync.load();
    h.rejectGet("busy");
    await first;
    void h.sync.update({ defaultKeigo: "casual" }); // not saved, with a notice: asks for the settings again
    expect(h.toasts).toEqual(["Không lưu được cài đặt: busy"]);
    void h.sync.update({ theme: "dark" }); // waits for that load
    h.sync.changed({ settings: { onboarded: true, retentionMonths: 12 }, from: "tray" });
    void h.sync.update({ theme: "light" });
    expect(h.writes).toHaveLength(1);
    expect(h.writes[0]).toMatchObject({ retentionMonths: 12, theme: "light" });
    h.sync.changed(echo(h, 0));
    expect(h.sync.settings).toEqual(h.writes[0]);
    // The load's reply came after the event: read again.
    h.resolveGet({ onboarded: true });
    await settle();
    h.resolveGet(h.writes[0]);
    await settle();
    expect(h.sync.settings).toEqual(h.writes[0]);
    expect(h.writes).toHaveLength(1);
  });

  it("lays queued changes of a nested record over the loaded record, keeping its other fields", async () => {
    const h = harness();
    const loading = h.sync.load();
    // The view changes one field of the record it shows, which is still the defaults.
    const shown = h.sync.settings.quickActions;
    h.sync.update({ quickActions: { ...shown, display: "iconOnly" } });
    h.sync.update({ hotkeys: { ...h.sync.settings.hotkeys, review: "Ctrl+Alt+V" } });
    h.resolveGet({
      onboarded: true,
      quickActions: { enabled: false, appScope: "selected", apps: [{ exe: "zoom.exe", name: "Zoom" }] },
      hotkeys: { auto: "Ctrl+Shift+T" },
    });
    await loading;
    await settle();
    expect(h.writes).toHaveLength(1);
    expect(h.writes[0].quickActions).toMatchObject({
      enabled: false,
      appScope: "selected",
      apps: [{ exe: "zoom.exe", name: "Zoom" }],
      display: "iconOnly",
    });
    expect(h.writes[0].hotkeys).toMatchObject({ auto: "Ctrl+Shift+T", review: "Ctrl+Alt+V" });
    expect(h.sync.settings).toEqual(h.writes[0]);
  });

  it("retries a failed load and saves again once it succeeds", async () => {
    const h = harness();
    const first = h.sync.load();
    h.rejectGet("busy");
    await first;
    expect(h.sync.ready).toBe(true);
    expect(fireRetry(h)).toBe(LOAD_RETRY_DELAYS_MS[0]);
    expect(h.gets).toBe(2);
    h.rejectGet("busy");
    await settle();
    expect(fireRetry(h)).toBe(LOAD_RETRY_DELAYS_MS[1]);
    h.resolveGet({ onboarded: true, retentionMonths: 12 });
    await settle();
    expect(h.sync.settings).toMatchObject({ onboarded: true, retentionMonths: 12 });
    expect(h.timers).toHaveLength(0);
    await h.sync.update({ theme: "dark" });
    expect(h.writes).toHaveLength(1);
    expect(h.writes[0]).toMatchObject({ retentionMonths: 12, theme: "dark" });
  });

  it("stops retrying after the last delay", async () => {
    const h = harness();
    const first = h.sync.load();
    h.rejectGet("gone");
    await first;
    const delays: number[] = [];
    while (h.timers.length > 0) {
      delays.push(fireRetry(h));
      h.rejectGet("gone");
      await settle();
    }
    expect(delays).toEqual(LOAD_RETRY_DELAYS_MS);
    expect(h.gets).toBe(1 + LOAD_RETRY_DELAYS_MS.length);
  });

  it("tells of queued changes that are lost when the load fails", async () => {
    const h = harness();
    const loading = h.sync.load();
    h.sync.update({ theme: "dark" });
    h.rejectGet("permission denied");
    await loading;
    expect(h.writes).toHaveLength(0);
    expect(h.toasts).toEqual(["Không lưu được cài đặt: permission denied"]);
  });

  it("lays a patch over a record by what it changed", () => {
    const base = { a: 1, nested: { x: 1, y: 1 }, list: [1] };
    const target = { a: 2, nested: { x: 5, y: 5, z: 5 }, list: [9] };
    expect(layOver(target, { a: 1, nested: { x: 1, y: 2 }, list: [1, 2] }, base)).toEqual({
      a: 2,
      nested: { x: 5, y: 2, z: 5 },
      list: [1, 2],
    });
    expect(layOver(target, { nested: null }, base)).toEqual({ ...target, nested: null });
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
