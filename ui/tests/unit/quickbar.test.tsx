// @vitest-environment happy-dom
// The quick-bar page against a stand-in program: which buttons it shows, its size reports, the
// actions and the hide-in-application menu; and the bar's tooltip timing.
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ariaShortcut, shortcutKeys, visibleActions } from "../../src/quickbar/actions";
import { mount, unmountAll } from "./domRoot";
import { flush, installFakeProgram, type FakeProgram } from "./fakeProgram";

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const all = [
  { id: "translate", enabled: true },
  { id: "review", enabled: true },
  { id: "reading", enabled: true },
];

describe("visible actions", () => {
  it("keeps the enabled items in order and drops reading only for a selection known not to be Japanese", () => {
    const ids = (items: typeof all, japanese: boolean | null) => visibleActions(items, japanese).map((a) => a.id);
    expect(ids(all, null)).toEqual(["translate", "review", "reading"]);
    expect(ids(all, true)).toEqual(["translate", "review", "reading"]);
    expect(ids(all, false)).toEqual(["translate", "review"]);
    const reordered = [
      { id: "reading", enabled: true },
      { id: "translate", enabled: false },
      { id: "review", enabled: true },
    ];
    expect(ids(reordered, null)).toEqual(["reading", "review"]);
    expect(ids(all.map((i) => ({ ...i, enabled: false })), null)).toEqual([]);
  });

  it("writes Ctrl as Control for the accessible shortcut and splits key caps at +", () => {
    expect(ariaShortcut("Ctrl+Alt+T")).toBe("Control+Alt+T");
    expect(shortcutKeys("Ctrl+Shift+J")).toEqual(["Ctrl", "Shift", "J"]);
  });
});

async function quickbarPage(settings: Record<string, unknown>): Promise<{ program: FakeProgram; container: HTMLElement }> {
  const program = installFakeProgram("quickbar", true, "dom");
  program.on("settings_get", () => settings);
  program.on("settings_set", () => ({ failedHotkeys: [], autostartBlocked: false }));
  program.on("quickbar_fit", () => null);
  program.on("quickbar_action", () => null);
  program.on("quickbar_hide", () => null);
  const { StoreProvider } = await import("../../src/shell/store");
  const { default: QuickbarWindow } = await import("../../src/quickbar/QuickbarWindow");
  const container = await mount(
    <StoreProvider initialScreen="main">
      <QuickbarWindow />
    </StoreProvider>,
  );
  return { program, container };
}

async function shown(program: FakeProgram, payload: unknown): Promise<void> {
  await act(async () => program.event("quickbar:shown", payload));
  await act(flush);
}

function buttons(container: HTMLElement): string[] {
  return [...container.querySelectorAll("[role=toolbar] button")].map((b) => b.getAttribute("data-action") ?? "close");
}

async function click(element: Element | null): Promise<void> {
  expect(element).not.toBeNull();
  await act(async () => (element as HTMLElement).click());
  await act(flush);
}

describe("the quick-bar page", { timeout: 20_000 }, () => {
  it("shows the buttons for the selection, reports its size and passes the picked action on", async () => {
    const { program, container } = await quickbarPage({ language: "ja", quickActions: { enabled: true, appScope: "all" } });
    expect(buttons(container)).toEqual(["translate", "review", "reading", "close"]);
    await shown(program, { exe: "slack", name: "Slack", japanese: false });
    expect(buttons(container)).toEqual(["translate", "review", "close"]);
    expect(container.textContent).toContain("翻訳");
    expect(program.calls("quickbar_fit").length).toBeGreaterThan(0);
    const fit = program.calls("quickbar_fit").at(-1)!;
    expect(Number.isInteger(fit.width) && Number.isInteger(fit.height)).toBe(true);
    const review = container.querySelector("[data-action=review]");
    expect(review?.getAttribute("aria-keyshortcuts")).toMatch(/^Control\+/);
    await click(review);
    expect(program.calls("quickbar_action")).toEqual([{ action: "review" }]);
  });

  it("hides itself in the application through its menu", async () => {
    const quickActions = { enabled: true, appScope: "all", apps: [], hiddenApps: [] };
    const { program, container } = await quickbarPage({ language: "vi", quickActions });
    await click(container.querySelector("[data-close]"));
    expect(program.calls("quickbar_hide")).toHaveLength(1);  // no application yet: the button just hides
    await shown(program, { exe: "Code", name: "Visual Studio Code", japanese: null });
    const close = container.querySelector("[data-close]");
    expect(close?.getAttribute("aria-haspopup")).toBe("menu");
    await click(close);
    expect(close?.getAttribute("aria-expanded")).toBe("true");
    const item = container.querySelector("[role=menuitem]");
    expect(item?.textContent).toBe("Tắt trong Visual Studio Code");
    expect(container.textContent).toContain("Bật lại trong Cài đặt > Thao tác nhanh");
    await click(item);
    const saved = program.calls("settings_set");
    expect(saved).toHaveLength(1);
    const value = saved[0].value as { quickActions: { hiddenApps: unknown[] } };
    expect(value.quickActions.hiddenApps).toEqual([{ exe: "Code", name: "Visual Studio Code" }]);
    expect(program.calls("quickbar_hide")).toHaveLength(2);
    // A new show starts the bar fresh: the menu is closed again.
    await shown(program, { exe: "Code", name: "Visual Studio Code", japanese: null });
    expect(container.querySelector("[role=menu]")).toBeNull();
  });

  it("shows the shortcut after 300 ms and switches between buttons without a new delay", async () => {
    const { container } = await quickbarPage({ language: "vi", hotkeys: { auto: "Ctrl+Alt+J", review: "Ctrl+Alt+R" } });
    vi.useFakeTimers();
    const hover = async (selector: string) =>
      act(async () => {
        container.querySelector(selector)!.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
      });
    await hover("[data-action=translate]");
    await act(async () => vi.advanceTimersByTime(299));
    expect(container.querySelector("[role=tooltip]")).toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(container.querySelector("[role=tooltip]")?.textContent).toBe("Phím tắtCtrlAltJ");
    await hover("[data-action=review]");
    expect(container.querySelector("[role=tooltip]")?.textContent).toBe("Phím tắtCtrlAltR");
    await act(async () => {
      container.querySelector("[data-quick-bar]")!.dispatchEvent(new MouseEvent("mouseout", { bubbles: true }));
    });
    expect(container.querySelector("[role=tooltip]")).toBeNull();
  });
});
