// Page-side rules of the quick-action bar's app lists; program names compare with ASCII case ignored.
import type { AppEntry } from "./platform";

export interface QuickActionItem {
  id: string;
  enabled: boolean;
}

export interface QuickActionSettings {
  enabled: boolean;
  appScope: string;
  apps: AppEntry[];
  hiddenApps: AppEntry[];
  display?: string;
  items?: QuickActionItem[];
  [key: string]: unknown;
}

function asciiLower(text: string): string {
  return text.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

function sameProgram(a: string, b: string): boolean {
  return asciiLower(a) === asciiLower(b);
}

function listed(apps: AppEntry[] | undefined, exe: string): boolean {
  return (apps ?? []).some((app) => sameProgram(app.exe, exe));
}

/** Hides the bar in one app: drops it from the chosen apps, or adds it to the hidden ones. */
export function hideQuickBarIn(settings: QuickActionSettings, app: AppEntry): QuickActionSettings {
  if (settings.appScope === "selected") {
    return { ...settings, apps: (settings.apps ?? []).filter((entry) => !sameProgram(entry.exe, app.exe)) };
  }
  if (listed(settings.hiddenApps, app.exe)) return settings;
  return { ...settings, hiddenApps: [...(settings.hiddenApps ?? []), app] };
}

export function quickBarAllowedFor(settings: QuickActionSettings, exe: string): boolean {
  if (!settings.enabled || listed(settings.hiddenApps, exe)) return false;
  return settings.appScope === "all" || listed(settings.apps, exe);
}
