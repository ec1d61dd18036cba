// The update state of one view: the program's `UpdateStatus` (kept current by `update:status`), the
// check, and the install with its phase. Outside the program a made-up status stands in: shared by
// every instance of the page, "0.1.0", a Store build exactly when the address has `?store` (on the Windows
// profile: Linux has no Store build).
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../connection";
import { pickText } from "../i18n";
import { inDesktopApp, invoke, makeChannel, platform, useListen } from "../desktop";
import { nextPhase, type InstallPhase, type UpdateEvent, type UpdateStatus } from "../updateRecords";

export interface UpdateApi {
  status: UpdateStatus | null;
  checking: boolean;
  check: () => void;
  phase: InstallPhase;
  installNow: () => void;
}

export const PROTOTYPE_NOTES = "Giao diện tiếng Nhật cho người dùng Nhật.";
const PROTOTYPE_NOTES_JA = "日本のユーザー向けに日本語の画面を用意しました。";

/** Release notes as the page shows them: the prototype's made-up notes in the page's language, others as sent. */
export function notesIn(notes: string, language: string): string {
  return !inDesktopApp && notes === PROTOTYPE_NOTES ? pickText(language, PROTOTYPE_NOTES, PROTOTYPE_NOTES_JA) : notes;
}
const PROTOTYPE_SIZE = 3_000_000;
const PROTOTYPE_STEP = 750_000;

type Listener = (status: UpdateStatus) => void;

// The prototype's status, shared by all instances of the page.
const prototype = {
  status: null as UpdateStatus | null,
  listeners: new Set<Listener>(),
  get(): UpdateStatus {
    if (!this.status) {
      const store = platform === "windows" && typeof location !== "undefined" && new URLSearchParams(location.search).has("store");
      this.status = { current: "0.1.0", configured: !store, store, available: null, checkedAt: null, error: null };
    }
    return this.status;
  },
  set(status: UpdateStatus): void {
    this.status = status;
    for (const listener of this.listeners) listener(status);
  },
};

function prototypeCheck(): Promise<UpdateStatus> {
  return new Promise((resolve) =>
    setTimeout(() => {
      prototype.set({
        ...prototype.get(),
        available: { version: "0.2.0", notes: PROTOTYPE_NOTES, date: null },
        checkedAt: Date.now(),
        error: null,
      });
      resolve(prototype.get());
    }, 700),
  );
}

// A made-up download of 3,000,000 bytes in steps of 750,000 every 250 ms, ending in installing.
function prototypeInstall(onEvent: (event: UpdateEvent) => void): void {
  let downloaded = 0;
  const timer = setInterval(() => {
    if (downloaded >= PROTOTYPE_SIZE) {
      clearInterval(timer);
      onEvent({ type: "installing" });
      return;
    }
    downloaded = Math.min(PROTOTYPE_SIZE, downloaded + PROTOTYPE_STEP);
    onEvent({ type: "progress", downloaded, total: PROTOTYPE_SIZE });
  }, 250);
}

export function useUpdate(): UpdateApi {
  const [status, setStatus] = useState<UpdateStatus | null>(() => (inDesktopApp ? null : prototype.get()));
  const [checking, setChecking] = useState(false);
  const [phase, setPhase] = useState<InstallPhase>({ phase: "idle" });
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    if (!inDesktopApp) {
      const listener: Listener = (next) => setStatus(next);
      prototype.listeners.add(listener);
      return () => {
        live.current = false;
        prototype.listeners.delete(listener);
      };
    }
    invoke<UpdateStatus>("update_status")
      .then((reply) => {
        if (live.current) setStatus(reply);
      })
      .catch(() => {});
    return () => {
      live.current = false;
    };
  }, []);

  useListen<UpdateStatus>("update:status", (payload) => setStatus(payload));
  useListen<string>("update:failed", (payload) => setPhase({ phase: "error", message: String(payload) }));

  const check = useCallback(() => {
    setChecking(true);
    const call = inDesktopApp ? invoke<UpdateStatus>("update_check") : prototypeCheck();
    call
      .then((reply) => {
        if (live.current) setStatus(reply);
      })
      .catch(() => {})
      .finally(() => {
        if (live.current) setChecking(false);
      });
  }, []);

  const installNow = useCallback(() => {
    setPhase({ phase: "downloading", downloaded: 0, total: null });
    const onEvent = (event: UpdateEvent) => {
      if (live.current) setPhase(nextPhase(event));
    };
    if (!inDesktopApp) return prototypeInstall(onEvent);
    invoke("update_install", { onEvent: makeChannel<UpdateEvent>(onEvent) }).catch((error: unknown) => {
      if (live.current) setPhase({ phase: "error", message: errorText(error) });
    });
  }, []);

  return { status, checking, check, phase, installNow };
}
