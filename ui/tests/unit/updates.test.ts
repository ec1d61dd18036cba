import { describe, expect, it } from "vitest";
import {
  bannerShown,
  formatBytes,
  nextPhase,
  progressPercent,
  type UpdateStatus,
} from "../../src/shell/updateRecords";

const offering = (version: string | null): UpdateStatus => ({
  current: "0.9.0",
  configured: true,
  store: false,
  available: version ? { version, notes: "", date: null } : null,
  checkedAt: null,
  error: null,
});

describe("byte counts", () => {
  it.each([
    [0, "0 KB"],
    [499, "0 KB"],
    [500, "1 KB"],
    [750_000, "750 KB"],
    [999_499, "999 KB"],
    [999_999, "1000 KB"],
    [1_000_000, "1.0 MB"],
    [1_500_000, "1.5 MB"],
    [3_000_000, "3.0 MB"],
    [52_449_999, "52.4 MB"],
  ])("%d bytes read %s", (bytes, shown) => {
    expect(formatBytes(bytes)).toBe(shown);
  });
});

describe("install progress", () => {
  it("fills the bar only with a known, non-zero size while downloading", () => {
    expect(progressPercent(nextPhase({ type: "progress", downloaded: 750_000, total: 3_000_000 }))).toBe(25);
    expect(progressPercent(nextPhase({ type: "progress", downloaded: 5, total: 4 }))).toBe(100);
    expect(progressPercent(nextPhase({ type: "progress", downloaded: 5, total: null }))).toBeNull();
    expect(progressPercent(nextPhase({ type: "progress", downloaded: 5, total: 0 }))).toBeNull();
    expect(progressPercent(nextPhase({ type: "installing" }))).toBeNull();
  });
});

describe("update banner", () => {
  it("shows an offered version until it is dismissed or the settings tab is open", () => {
    expect(bannerShown(null, null, false)).toBe(false);
    expect(bannerShown(offering(null), null, false)).toBe(false);
    expect(bannerShown(offering("1.2.0"), null, false)).toBe(true);
    expect(bannerShown(offering("1.2.0"), "1.2.0", false)).toBe(false);
    expect(bannerShown(offering("1.3.0"), "1.2.0", false)).toBe(true);
    expect(bannerShown(offering("1.2.0"), null, true)).toBe(false);
  });
});
