// The pages' settings store in several windows against a model of the program's order, with random timing.
//
// The model program: `settings_get` is answered when the call arrives, with the record held then; the
// `settings_set` calls of all windows run one at a time in the order they arrived; a save replaces the
// record, is announced to every window (`settings:changed`) from its place in the save order, and is
// answered after its announcement; the tray's pause toggle flips `hotkeysPaused` of the record the last
// save left, announced the same way with `from` "tray". Everything the program sends a window (replies
// and announcements) arrives in the order it was sent, each after a random delay; a window's calls reach
// the program in the order made. A save's record becomes what `settings_get` answers a moment before its
// announcement is sent, as the program replaces its value before it announces it.
//
// A window's page may load again (one window, or all at once as when the pages' web process ends): the
// old page is gone with its edits not yet sent and what was on its way to it; its calls already sent
// still reach the program, whose replies go nowhere, and its saves are announced to the new page, which
// starts with a load of its own.
//
// What is checked, for every seed:
// - Each save a window sends carries the newest record the program had told that window (a load reply
//   or an announcement), with the window's own edits that record does not hold yet laid over it: so no
//   save undoes an edit its window made or had been shown. Only a save whose window had not yet been
//   told the record it replaces (two saves crossing on their way) changes a value that window never saw.
// - Once nothing is on its way, every window shows the record the program holds.
import { describe, expect, it } from "vitest";
import { defaultSettings, normaliseSettings, type Settings } from "../../src/shell/settings";
import { SettingsSync, type SettingsSaved } from "../../src/shell/settingsSync";

const SEEDS = 2000;
const LABELS = ["main", "popup", "quickbar", "subtitles"];
const EDITED_KEYS = ["glossaryPath", "codexModel", "cloudModel", "geminiModel"];
const SAVED: SettingsSaved = { failedHotkeys: [], autostartBlocked: false };

/** A small seeded generator (mulberry32), so that a failing seed can be run again. */
function generator(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

type ToWindow =
  | { kind: "loaded"; revision: number; page: number }
  | { kind: "saved"; page: number }
  | { kind: "announced"; revision: number; from: string; save: Save | null };

interface Save {
  window: Win;
  /** The page of the window that sent it. */
  page: number;
  tag: string;
  record: Settings;
  /** The newest revision the program had told the window when it sent the save. */
  toldAtSend: number;
  revision?: number;
}

type ToProgram = { kind: "get"; page: number } | { kind: "set"; save: Save };

interface Edit {
  key: string;
  value: string;
  /** The first save that carried it. */
  save?: Save;
}

interface Win {
  label: string;
  /** Counts the times its page loaded. */
  page: number;
  sync: SettingsSync;
  inbox: ToWindow[];
  outbox: ToProgram[];
  gets: ((value: unknown) => void)[];
  sets: ((saved: SettingsSaved) => void)[];
  told: number;
  edits: Edit[];
  editsLeft: number;
  getsSent: number;
}

interface Counts {
  crossingSaves: number;
  readAgain: number;
  editsDuringLoad: number;
  togglesOverAPageSave: number;
  /** Announcements of a save of a window's earlier page that reached its new page. */
  earlierPageSaves: number;
}

interface Mix {
  tray: boolean;
  loadsAgain: boolean;
}

class Run {
  readonly records: Settings[];
  /** The revision `settings_get` answers (ahead of `announced` while a save is being announced). */
  private held = 0;
  private announced = 0;
  private waiting: Save[] = [];
  private running: Save | null = null;
  private announcing: { revision: number; from: string; save: Save | null } | null = null;
  readonly windows: Win[] = [];
  readonly faults: string[] = [];
  private togglesLeft: number;
  private windowsLeft: number;
  private reloadsLeft: number;
  private nextValue = 0;

  constructor(
    private readonly random: () => number,
    private readonly counts: Counts,
    mix: Mix,
  ) {
    this.records = [normaliseSettings({ onboarded: true, language: "vi", hotkeysPaused: false }, "windows", "vi")!];
    this.windowsLeft = 2 + Math.floor(random() * 3);
    this.togglesLeft = mix.tray ? Math.floor(random() * 4) : 0;
    this.reloadsLeft = mix.loadsAgain ? 1 + Math.floor(random() * 3) : 0;
  }

  private pick<T>(items: T[]): T {
    return items[Math.floor(this.random() * items.length)];
  }

  /** The steps that can be taken now; none once everything has arrived and nothing is left to do. */
  private steps(): (() => void)[] {
    const steps: (() => void)[] = [];
    if (this.windowsLeft > 0) steps.push(() => this.openWindow());
    if (this.togglesLeft > 0 && !this.announcing) steps.push(() => this.toggle());
    if (this.reloadsLeft > 0 && this.windows.length > 0) steps.push(() => this.reload());
    if (this.announcing) steps.push(() => this.announce());
    else if (this.running) steps.push(() => this.reply());
    else if (this.waiting.length > 0) steps.push(() => this.commit());
    for (const win of this.windows) {
      if (win.editsLeft > 0) steps.push(() => this.edit(win));
      if (win.outbox.length > 0) steps.push(() => this.arriveAtProgram(win));
      if (win.inbox.length > 0) steps.push(() => this.arriveAtWindow(win));
    }
    return steps;
  }

  async play(): Promise<void> {
    for (;;) {
      const steps = this.steps();
      if (steps.length === 0) return;
      this.pick(steps)();
      await new Promise((resolve) => setImmediate(resolve));
    }
  }

  private openWindow(): void {
    this.windowsLeft--;
    const win = { label: LABELS[this.windows.length], page: 0, inbox: [], outbox: [] } as unknown as Win;
    this.windows.push(win);
    this.loadPage(win);
  }

  /** The page of one window, or of every window at once, loads again. */
  private reload(): void {
    this.reloadsLeft--;
    const all = this.random() < 0.3;
    for (const win of all ? this.windows : [this.pick(this.windows)]) {
      win.sync.stop();
      win.inbox = [];
      this.loadPage(win);
    }
  }

  private loadPage(win: Win): void {
    const label = win.label;
    const page = ++win.page;
    Object.assign(win, { gets: [], sets: [], told: -1, edits: [], editsLeft: Math.floor(this.random() * 5), getsSent: 0 });
    win.sync = new SettingsSync(
      defaultSettings("windows", "vi"),
      {
        label,
        get: () =>
          new Promise((resolve) => {
            win.getsSent++;
            if (win.getsSent === 2) this.counts.readAgain++;
            win.gets.push(resolve);
            win.outbox.push({ kind: "get", page });
          }),
        set: (record, tag) =>
          new Promise((resolve) => {
            win.sets.push(resolve);
            const save: Save = { window: win, page, tag, record, toldAtSend: win.told };
            for (const edit of win.edits) edit.save ??= save;
            this.checkSent(save);
            win.outbox.push({ kind: "set", save });
          }),
      },
      { settingsChanged: () => {}, ready: () => {}, showToast: (text) => this.faults.push(`${label} showed "${text}"`) },
      "windows",
      "vi",
      { setTimeout: () => null, clearTimeout: () => {} },
    );
    void win.sync.load();
  }

  private edit(win: Win): void {
    win.editsLeft--;
    if (!win.sync.ready) this.counts.editsDuringLoad++;
    const edit: Edit = { key: this.pick(EDITED_KEYS), value: `${win.label}-${this.nextValue++}` };
    win.edits.push(edit);
    void win.sync.update({ [edit.key]: edit.value });
  }

  /** The tray's toggle: the flip of what the last save left, saved and announced in the save order. */
  private toggle(): void {
    this.togglesLeft--;
    if (this.running || this.waiting.length > 0) this.counts.togglesOverAPageSave++;
    const current = this.records[this.held];
    this.hold({ ...current, hotkeysPaused: !current.hotkeysPaused }, "tray", null);
  }

  private hold(record: Settings, from: string, save: Save | null): number {
    this.records.push(record);
    this.held = this.records.length - 1;
    this.announcing = { revision: this.held, from, save };
    return this.held;
  }

  private announce(): void {
    const { revision, from, save } = this.announcing!;
    this.announcing = null;
    this.announced = revision;
    for (const win of this.windows) win.inbox.push({ kind: "announced", revision, from, save });
  }

  private commit(): void {
    const save = (this.running = this.waiting.shift()!);
    if (this.held > save.toldAtSend) this.counts.crossingSaves++;
    save.revision = this.hold(save.record, save.window.label, save);
  }

  private reply(): void {
    const save = this.running!;
    this.running = null;
    save.window.inbox.push({ kind: "saved", page: save.page });
  }

  private arriveAtProgram(win: Win): void {
    const call = win.outbox.shift()!;
    if (call.kind === "get") win.inbox.push({ kind: "loaded", revision: this.held, page: call.page });
    else this.waiting.push(call.save);
  }

  private arriveAtWindow(win: Win): void {
    const message = win.inbox.shift()!;
    if (message.kind !== "announced" && message.page !== win.page) return; // the reply of a page that is gone
    if (message.kind === "saved") {
      win.sets.shift()!(SAVED);
      return;
    }
    win.told = Math.max(win.told, message.revision);
    const record = structuredClone(this.records[message.revision]);
    if (message.kind === "loaded") {
      win.gets.shift()!(record);
      return;
    }
    if (message.save?.window === win && message.save.page !== win.page) this.counts.earlierPageSaves++;
    win.sync.changed({ settings: record, from: message.from, save: message.save?.tag ?? null });
  }

  /** A save carries the newest record told to its window, with the window's edits not yet in it laid over. */
  private checkSent(save: Save): void {
    const win = save.window;
    if (save.toldAtSend < 0) {
      this.faults.push(`${win.label} saved before the program told it the settings`);
      return;
    }
    const expected: Record<string, unknown> = { ...this.records[save.toldAtSend] };
    for (const edit of win.edits) {
      const inTold = edit.save !== save && edit.save?.revision !== undefined && edit.save.revision <= save.toldAtSend;
      if (!inTold) expected[edit.key] = edit.value;
    }
    for (const key of new Set([...Object.keys(expected), ...Object.keys(save.record)])) {
      const sent = (save.record as Record<string, unknown>)[key];
      if (JSON.stringify(sent) !== JSON.stringify(expected[key]))
        this.faults.push(`${win.label} saved ${key}=${JSON.stringify(sent)} where it had ${JSON.stringify(expected[key])}`);
    }
  }

  /** At rest: every window shows the record the program holds. */
  checkAtRest(): void {
    const held = this.records[this.held];
    expect(this.announced).toBe(this.held);
    for (const win of this.windows) {
      if (!win.sync.ready) this.faults.push(`${win.label} never became ready`);
      if (JSON.stringify(sortKeys(win.sync.settings)) !== JSON.stringify(sortKeys(held)))
        this.faults.push(`${win.label} rests showing ${JSON.stringify(win.sync.settings)} while the program holds ${JSON.stringify(held)}`);
    }
  }
}

function sortKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sortKeys);
  if (typeof value !== "object" || value === null) return value;
  return Object.fromEntries(
    Object.keys(value)
      .sort()
      .map((key) => [key, sortKeys((value as Record<string, unknown>)[key])]),
  );
}

describe("settings in several windows against the program's save order", () => {
  const mixes: [string, Mix][] = [
    ["windows only", { tray: false, loadsAgain: false }],
    ["with the tray", { tray: true, loadsAgain: false }],
    ["with the tray and pages that load again", { tray: true, loadsAgain: true }],
  ];
  it.each(mixes)(`%s: keeps every edit a window made or was shown, and rests showing what the program holds, in ${SEEDS} seeds`, async (_, mix) => {
    const counts: Counts = { crossingSaves: 0, readAgain: 0, editsDuringLoad: 0, togglesOverAPageSave: 0, earlierPageSaves: 0 };
    const failed: string[] = [];
    for (let seed = 1; seed <= SEEDS; seed++) {
      const run = new Run(generator(seed), counts, mix);
      await run.play();
      run.checkAtRest();
      if (run.faults.length > 0) failed.push(`seed ${seed}: ${run.faults.join("; ")}`);
    }
    expect(failed.slice(0, 5)).toEqual([]);
    // The timings the runs are about were all reached.
    expect(counts.crossingSaves).toBeGreaterThan(0);
    expect(counts.readAgain).toBeGreaterThan(0);
    expect(counts.editsDuringLoad).toBeGreaterThan(0);
    expect(counts.togglesOverAPageSave > 0).toBe(mix.tray);
    expect(counts.earlierPageSaves > 0).toBe(mix.loadsAgain);
  }, 120_000);
});
