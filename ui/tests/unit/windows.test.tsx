// @vitest-environment happy-dom
// Whole windows of the program against a stand-in program: the store's events, the AI choices' refreshes,
// the save notice in every window, and the error boundary.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { flush, installFakeProgram, type FakeProgram } from "./fakeProgram";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let mounted: Root | null = null;

async function mount(node: ReactNode): Promise<HTMLElement> {
  const container = document.createElement("div");
  document.body.append(container);
  mounted = createRoot(container);
  await act(async () => mounted!.render(node));
  await settle();
  return container;
}

async function settle(): Promise<void> {
  await act(flush);
}

/** Waits (boundedly) until `find` gives something: lazily loaded views take a while on a busy machine. */
async function until<T>(find: () => T | null | undefined): Promise<T> {
  for (let i = 0; i < 300; i++) {
    const found = find();
    if (found) return found;
    await act(() => new Promise((done) => setTimeout(done, 10)));
  }
  throw new Error("not shown in time");
}

/** Waits for the text, then fails with what is shown if it never came. */
async function expectText(container: HTMLElement, text: string): Promise<void> {
  await until(() => container.textContent === text || null).catch(() => {});
  expect(container.textContent).toBe(text);
}

async function event(program: FakeProgram, name: string, payload: unknown): Promise<void> {
  await act(async () => program.event(name, payload));
  await settle();
}

afterEach(async () => {
  if (mounted) await act(async () => mounted!.unmount());
  mounted = null;
  document.body.innerHTML = "";
  delete (window as { __TOLVENMARCH__?: unknown }).__TOLVENMARCH__;
  vi.doUnmock("../../src/popup/PopupWindow");
  vi.doUnmock("../../src/quickbar/QuickbarWindow");
  vi.doUnmock("../../src/subtitles/SubtitlesWindow");
  vi.restoreAllMocks();
});

describe("the main window's store", { timeout: 20_000 }, () => {
  it("opens the tab and the settings section that ui:open-tab names", async () => {
    const program = installFakeProgram("main", true, "dom");
    program.on("settings_get", () => ({ onboarded: true }));
    const { StoreProvider, useStore } = await import("../../src/shell/store");
    function Probe() {
      const { mainTab, settingsSection } = useStore();
      return <span>{`${mainTab}/${settingsSection}`}</span>;
    }
    const container = await mount(
      <StoreProvider initialScreen="main">
        <Probe />
      </StoreProvider>,
    );
    await expectText(container, "glossary/ai");
    await event(program, "ui:open-tab", "settings:subtitles");
    await expectText(container, "settings/subtitles");
    await event(program, "ui:open-tab", "meetings");
    await expectText(container, "meetings/subtitles");
  });
});

describe("AI choices", { timeout: 20_000 }, () => {
  it("asks the program again after a settings change of any window and after a key change", async () => {
    const program = installFakeProgram("popup", true, "dom");
    program.on("settings_get", () => ({ onboarded: true }));
    let version = 1;
    program.on("ai_choices", () => [{ provider: "claude", model: `list-${version}`, available: true, current: true }]);
    const { StoreProvider, useStore } = await import("../../src/shell/store");
    const { useAiChoices } = await import("../../src/shell/services/ai");
    function Probe() {
      const choices = useAiChoices(useStore().settings);
      return <span>{choices.map((choice) => choice.model).join(",")}</span>;
    }
    const container = await mount(
      <StoreProvider>
        <Probe />
      </StoreProvider>,
    );
    await expectText(container, "list-1");
    version = 2;
    await event(program, "settings:changed", { settings: { onboarded: true, aiProvider: "openai" }, from: "main" });
    await expectText(container, "list-2");
    version = 3;
    // This window's own save: its store ignores the echo, but the program's list may have changed.
    await event(program, "settings:changed", { settings: { onboarded: true }, from: "popup" });
    await expectText(container, "list-3");
    version = 4;
    await event(program, "ai:keys-changed", null);
    await expectText(container, "list-4");
  });
});

describe("program windows", { timeout: 20_000 }, () => {
  type Store = typeof import("../../src/shell/store");
  type Desktop = typeof import("../../src/shell/desktop");
  type Modules = { store: Store; desktop: Desktop };

  async function windowWith(
    label: string,
    viewPath: string,
    view: (modules: Modules) => () => ReactNode,
    settingsSet: () => unknown = () => ({ failedHotkeys: [], autostartBlocked: false }),
    setup: (program: FakeProgram) => void = () => {},
  ) {
    const program = installFakeProgram(label, true, "dom");
    program.on("settings_get", () => ({ onboarded: true }));
    program.on("settings_set", settingsSet);
    program.on("platform_info", () => ({ selectionTools: true, hotkeyOwner: null }));
    program.on("shell:emit", () => null);
    setup(program);
    const modules = { store: await import("../../src/shell/store"), desktop: await import("../../src/shell/desktop") };
    const component = view(modules);
    vi.doMock(viewPath, () => ({ default: component }));
    const { App } = await import("../../src/routes");
    const container = await mount(<App />);
    return { program, container };
  }

  it.each([
    ["popup", "../../src/popup/PopupWindow"],
    ["quickbar", "../../src/quickbar/QuickbarWindow"],
    ["subtitles", "../../src/subtitles/SubtitlesWindow"],
  ])("the %s window tells the user that a settings change was not saved", async (label, viewPath) => {
    const changesTheme = ({ store: { useStore } }: Modules) =>
      function ChangesTheme() {
        const { updateSettings } = useStore();
        return <button onClick={() => updateSettings({ theme: "dark" })}>change</button>;
      };
    const { container, program } = await windowWith(label, viewPath, changesTheme, () => {
      throw "disk full";
    });
    const button = await until(() => container.querySelector("button"));
    await act(async () => button.click());
    const status = await until(() => container.querySelector("[role=status]"));
    expect(program.calls("settings_set")).toHaveLength(1);
    expect(status.textContent).toBe("Không lưu được cài đặt: disk full");
  });

  it("says the page is ready once the view listens, so an event held back until then reaches it", async () => {
    const opened: string[] = [];
    const listens = ({ desktop }: Modules) =>
      function Listens() {
        desktop.useListen<{ id: string }>("popup:open", (payload) => opened.push(payload.id));
        return <span>{opened.join(",")}</span>;
      };
    const { program } = await windowWith("popup", "../../src/popup/PopupWindow", listens, undefined, (program) =>
      program.on("shell:ready", () => {
        // The program sends what it held back as soon as the page says it is ready.
        queueMicrotask(() => program.event("popup:open", { id: "first" }));
        return null;
      }),
    );
    await until(() => opened.length > 0 || null);
    expect(opened).toEqual(["first"]);
    expect(program.calls("shell:ready")).toEqual([{}]);
  });

  it("shows a message with a reload button when a view fails to render, instead of a blank window", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = await windowWith(
      "popup",
      "../../src/popup/PopupWindow",
      () => () => {
        throw new Error("broken view");
      },
    );
    const alert = await until(() => container.querySelector("[role=alert]"));
    expect(alert.textContent).toContain("Cửa sổ này gặp lỗi khi hiển thị.");
    expect(alert.querySelector("button")?.textContent).toBe("Tải lại");
  });

  // The bar lets clicks through its text area: the message asks for every click, so that its buttons
  // take them, and it can close the bar, which comes back drawn afresh for the next meeting.
  it("shows the subtitles bar's failure with buttons that take clicks, and closes the bar from it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    // The view fails until the meeting it drew has stopped.
    let broken = true;
    const { container, program } = await windowWith(
      "subtitles",
      "../../src/subtitles/SubtitlesWindow",
      () =>
        function FailsWhileBroken() {
          if (broken) throw new Error("broken bar");
          return <span data-bar="">bar</span>;
        },
      undefined,
      (program) => {
        for (const cmd of ["subtitles_interactive", "subtitles_hide"]) program.on(cmd, () => null);
        program.on("meeting_stop", () => {
          broken = false;
          return null;
        });
      },
    );
    const alert = await until(() => container.querySelector("[role=alert]"));
    expect(alert.textContent).toContain("Thanh phụ đề gặp lỗi khi hiển thị.");
    await until(() => program.calls("subtitles_interactive").length > 0 || null);
    expect(program.calls("subtitles_interactive")).toEqual([{ on: true }]);
    const buttons = [...alert.querySelectorAll("button")].map((button) => button.textContent);
    expect(buttons).toEqual(["Tải lại", "Tắt phụ đề"]);
    const close = [...alert.querySelectorAll("button")].find((button) => button.textContent === "Tắt phụ đề")!;
    await act(async () => close.click());
    await until(() => program.calls("subtitles_hide").length > 0 || null);
    const order = program.sent.map((m) => m.cmd).filter((cmd) => cmd === "meeting_stop" || cmd === "subtitles_hide");
    expect(order).toEqual(["meeting_stop", "subtitles_hide"]);
    expect(container.querySelector("[role=alert]")).toBeNull();
    expect(container.querySelector("[data-bar]")).not.toBeNull();
  });
});
