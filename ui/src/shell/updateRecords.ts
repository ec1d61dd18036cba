// The update records as the program reports them, and the rules the update views share.

export interface UpdateInfo {
  version: string;
  notes: string;
  date: string | null;
}

export interface UpdateStatus {
  current: string;
  configured: boolean;
  store: boolean;
  available: UpdateInfo | null;
  checkedAt: number | null;
  error: string | null;
}

export type UpdateEvent =
  | { type: "progress"; downloaded: number; total: number | null }
  | { type: "installing" };

export type InstallPhase =
  | { phase: "idle" }
  | { phase: "downloading"; downloaded: number; total: number | null }
  | { phase: "installing" }
  | { phase: "error"; message: string };

// Decimal units: one decimal and " MB" from 1,000,000 bytes, else whole kilobytes rounded.
export function formatBytes(bytes: number): string {
  if (bytes >= 1_000_000) return `${(bytes / 1_000_000).toFixed(1)} MB`;
  return `${Math.round(bytes / 1_000)} KB`;
}

// How full the download bar is, in percent; null while it pulses (no known size, or installing).
export function progressPercent(phase: InstallPhase): number | null {
  if (phase.phase !== "downloading" || !phase.total) return null;
  return Math.min(100, (phase.downloaded / phase.total) * 100);
}

// The phase after one message of the install's channel.
export function nextPhase(event: UpdateEvent): InstallPhase {
  if (event.type === "installing") return { phase: "installing" };
  return { phase: "downloading", downloaded: event.downloaded, total: event.total };
}

export function busy(phase: InstallPhase): boolean {
  return phase.phase === "downloading" || phase.phase === "installing";
}

// The banner shows an offered version the user has not dismissed (the dismissal lives only as long
// as the banner: the settings tab removes it).
export function bannerShown(status: UpdateStatus | null, dismissed: string | null, onSettingsTab: boolean): boolean {
  if (onSettingsTab || !status?.available) return false;
  return status.available.version !== dismissed;
}
