// What every view uses to reach the program: the bridge flag, commands, events, channels, and the small
// page-wide helpers built on them. Outside the program the prototype's mock side answers instead.
import { useEffect, useRef, useState } from "react";
import { findBridge } from "./bridge";
import type { EventRecord, Unlisten } from "./connection";
import { comboFromKeyPress, WinKeyTracker, type KeyPress } from "./keys";
import { PastePermission } from "./paste";
import {
  detectPlatform,
  isValidProgramNameOn,
  keyLabelOn,
  PLATFORM_VALUES,
  secretStoreNameOn,
  type Platform,
} from "./platform";
import { prepareRequestId, startTranslationWith } from "./translate";
import type { Lang, StreamEvent, TranslateRequest } from "./wire";

export type { EventRecord, Unlisten };
export { stripExe } from "./platform";
export { hideQuickBarIn, quickBarAllowedFor } from "./quickActions";
export { EMPTY_SECTIONS, emptySections } from "./wire";

const pageWindow: Window | null = typeof window === "undefined" ? null : window;
const bridge = findBridge(pageWindow);

export const inDesktopApp: boolean = bridge !== null;

/** The label of this page's program window; "main" outside the program. */
export const windowLabel: string = bridge?.label ?? "main";

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!bridge) return Promise.reject("not inside the program");
  return bridge.invoke<T>(cmd, args);
}

/** Subscriptions asked for and not attached yet; the page says it is ready only once they are. */
const attaching = new Set<Promise<Unlisten>>();

export function listen<T>(event: string, handler: (record: EventRecord<T>) => void): Promise<Unlisten> {
  if (!bridge) return Promise.resolve(() => {});
  const subscribing = bridge.listen(event, handler);
  attaching.add(subscribing);
  const attached = () => attaching.delete(subscribing);
  subscribing.then(attached, attached);
  return subscribing;
}

let readyAnnounced = false;

/**
 * Tells the program once that this page listens (`shell:ready`), after every subscription asked for so far
 * is attached: events meant for this window that the program held back while the page loaded come now.
 */
export async function announceReady(): Promise<void> {
  if (!bridge || readyAnnounced) return;
  while (attaching.size > 0) await Promise.allSettled([...attaching]);
  if (readyAnnounced) return;
  readyAnnounced = true;
  await bridge.invoke("shell:ready", {}).catch(() => {});
}

/** Sends a page event to every program window. */
export function emit(event: string, payload: unknown): Promise<unknown> {
  if (!bridge) return Promise.resolve(null);
  return bridge.emit(event, payload);
}

/** A channel to pass as a command argument; its messages reach `onmessage` once each, in order. */
export function makeChannel<T>(onmessage: (message: T) => void): unknown {
  if (!bridge) throw new Error("not inside the program");
  return bridge.channel(onmessage);
}

/** Starts the window manager's resize drag of this page's window from an edge or corner. */
export function startResizeDragging(edge: string): Promise<unknown> {
  if (!bridge) return Promise.resolve(null);
  return bridge.invoke("shell:start_resize_dragging", { edge });
}

/** Starts the window manager's move drag of this page's window. */
export function startDragging(): Promise<unknown> {
  if (!bridge) return Promise.resolve(null);
  return bridge.invoke("shell:start_dragging");
}

/** Subscribes for the life of a view: unsubscribes on unmount, also when `listen` resolves after it. */
export function useListen<T>(event: string, handler: (payload: T) => void, enabled = true): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled || !inDesktopApp) return;
    let stop: Unlisten | null = null;
    let gone = false;
    listen<T>(event, (record) => {
      if (!gone) latest.current(record.payload);
    }).then((unlisten) => {
      if (gone) unlisten();
      else stop = unlisten;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, [event, enabled]);
}

/** Has the request id of the next `startTranslation` asked for ahead (inside the program). */
export function prepareTranslation(): void {
  if (bridge) prepareRequestId(bridge);
}

/** Runs one translate or review request; resolves with the function that cancels it. */
export async function startTranslation(
  request: TranslateRequest,
  onEvent: (event: StreamEvent) => void,
  language: Lang = "vi",
): Promise<() => void> {
  if (!bridge) {
    const { prototypeStream } = await import("../prototype/scenarios");
    return prototypeStream(request, onEvent, language);
  }
  return startTranslationWith(bridge, request, onEvent);
}

/**
 * Whether the store-rating ask is due; in the prototype, when the page address carries `rate` on the
 * Windows profile (Linux has no Store to rate in).
 */
export function ratingDue(): Promise<boolean> {
  if (!bridge) {
    return Promise.resolve(platform === "windows" && new URLSearchParams(pageWindow?.location?.search ?? "").has("rate"));
  }
  return bridge.invoke<boolean>("rating_due").then(
    (due) => due === true,
    () => false,
  );
}

/** Opens the Store's review page; the prototype has no Store to open and answers at once. */
export function openStoreReview(): Promise<void> {
  if (!bridge) return Promise.resolve();
  return bridge.invoke<void>("rating_open");
}

// Platform ------------------------------------------------------------------------------------------

export const platform: Platform = detectPlatform(
  pageWindow
    ? { inDesktopApp, userAgent: pageWindow.navigator?.userAgent, search: pageWindow.location?.search }
    : null,
);
export const platformName: string = PLATFORM_VALUES[platform].name;

export function byPlatform<T>(windowsValue: T, linuxValue: T): T {
  return platform === "linux" ? linuxValue : windowsValue;
}

/** The Japanese name of the notification area: the task tray on Windows, the system tray on Linux. */
export const trayName: string = byPlatform("タスクトレイ", "システムトレイ");

export function keyLabel(key: string): string {
  return keyLabelOn(platform, key);
}

export function isValidProgramName(name: string): boolean {
  return isValidProgramNameOn(platform, name);
}

export function secretStoreName(language: Lang | string): string {
  return secretStoreNameOn(platform, language);
}

export interface PlatformInfo {
  /** The program's platform profile; the page's own guess until the program has answered. */
  os: Platform;
  selectionTools: boolean;
  hotkeyOwner: string | null;
}

const DEFAULT_PLATFORM_INFO: PlatformInfo = { os: platform, selectionTools: true, hotkeyOwner: null };

export function prototypePlatformInfo(search: string): PlatformInfo {
  return new URLSearchParams(search).get("os") === "linux-wayland"
    ? { os: "linux", selectionTools: false, hotkeyOwner: "gnome" }
    : DEFAULT_PLATFORM_INFO;
}

let platformInfoPromise: Promise<PlatformInfo> | null = null;

export function loadPlatformInfo(): Promise<PlatformInfo> {
  if (!platformInfoPromise) {
    platformInfoPromise = bridge
      ? bridge.invoke<PlatformInfo>("platform_info").then(
          (info) => ({
            os: info?.os === "linux" || info?.os === "windows" ? info.os : platform,
            selectionTools: info?.selectionTools ?? true,
            hotkeyOwner: info?.hotkeyOwner ?? null,
          }),
          () => DEFAULT_PLATFORM_INFO,
        )
      : Promise.resolve(prototypePlatformInfo(pageWindow?.location?.search ?? ""));
  }
  return platformInfoPromise;
}

/** The answer of a page-wide shared request once it has come; `initial` before, and after a view is gone. */
export function useSharedAnswer<T>(load: () => Promise<T>, initial: T): T {
  const [answer, setAnswer] = useState<T>(initial);
  useEffect(() => {
    let gone = false;
    load().then((loaded) => {
      if (!gone) setAnswer(loaded);
    });
    return () => {
      gone = true;
    };
  }, [load]);
  return answer;
}

function usePlatformInfo(): PlatformInfo {
  return useSharedAnswer(loadPlatformInfo, DEFAULT_PLATFORM_INFO);
}

export function useSelectionTools(): boolean {
  return usePlatformInfo().selectionTools;
}

export function useHotkeyOwner(): string | null {
  return usePlatformInfo().hotkeyOwner;
}

/** Shortcuts the desktop itself owns, by action (this program's desktop owns none). */
export function useDesktopHotkeys(): Record<string, string> {
  const [hotkeys, setHotkeys] = useState<Record<string, string>>({});
  useEffect(() => {
    if (!bridge) return;
    let gone = false;
    bridge.invoke<Record<string, string>>("desktop_hotkeys").then(
      (reply) => {
        if (!gone && reply && typeof reply === "object") setHotkeys(reply);
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, []);
  useListen<Record<string, string>>("hotkeys:desktop", (payload) => {
    if (payload && typeof payload === "object") setHotkeys(payload);
  });
  return hotkeys;
}

// Keys ----------------------------------------------------------------------------------------------

const winKeyTracker = new WinKeyTracker();
if (pageWindow) winKeyTracker.attach(pageWindow);

export function comboFromKeyEvent(event: KeyPress): string | null {
  return comboFromKeyPress(event, winKeyTracker.held);
}

// Paste permission ----------------------------------------------------------------------------------

const pastePermission = new PastePermission({
  allowed: () => (bridge ? bridge.invoke<boolean>("paste_allowed") : Promise.resolve(false)),
  allow: () => (bridge ? bridge.invoke<void>("paste_allow") : Promise.resolve()),
  forget: () => (bridge ? bridge.invoke<void>("paste_forget") : Promise.resolve()),
});

export function usePasteAllowed(): boolean {
  const [allowed, setAllowed] = useState(pastePermission.allowed);
  useEffect(() => pastePermission.subscribe(setAllowed), []);
  return allowed;
}

export function allowPaste(): Promise<void> {
  return pastePermission.allow();
}

export function forgetPaste(): Promise<void> {
  return pastePermission.forget();
}

// Small helpers -------------------------------------------------------------------------------------

let nextId = 1000;

export function makeId(prefix: string): string {
  return `${prefix}-${nextId++}`;
}

export function classNames(...parts: unknown[]): string {
  return parts.filter(Boolean).join(" ");
}

