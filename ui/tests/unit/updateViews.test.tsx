// @vitest-environment happy-dom
// The update views against a stand-in program: the settings section's three forms, the check, the
// install's progress from the channel, a tray failure through update:failed, and the banner's rules.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { flush, installFakeProgram, NO_REPLY, type FakeProgram } from "./fakeProgram";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let mounted: Root | null = null;
let container: HTMLElement;

async function mount(node: ReactNode): Promise<void> {
  container = document.createElement("div");
  document.body.append(container);
  mounted = createRoot(container);
  await act(async () => mounted!.render(node));
  await act(flush);
}

async function until(test: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 300; i++) {
    if (test()) return;
    await act(() => new Promise((done) => setTimeout(done, 10)));
  }
  throw new Error(`not shown in time: ${what}; shown: ${container.textContent}`);
}

const shows = (text: string) => until(() => container.textContent?.includes(text) ?? false, text);

function button(text: string): HTMLButtonElement {
  const found = [...container.querySelectorAll("button")].find((b) => b.textContent?.includes(text));
  if (!found) throw new Error(`no button ${text} in ${container.textContent}`);
  return found;
}

afterEach(async () => {
  if (mounted) await act(async () => mounted!.unmount());
  mounted = null;
  document.body.innerHTML = "";
  delete (window as { __TOLVENMARCH__?: unknown }).__TOLVENMARCH__;
  vi.restoreAllMocks();
});

const status = (extra: Record<string, unknown> = {}) => ({
  current: "0.9.0",
  configured: true,
  store: false,
  available: null,
  checkedAt: null,
  error: null,
  ...extra,
});
const offer = { version: "1.0.0", notes: "Dòng một\nDòng hai", date: "2025-06-01 8:30:00.0 +00:00:00" };

async function mainWindow(program: FakeProgram, tab: "glossary" | "settings" = "settings", language = "vi"): Promise<void> {
  program.on("settings_get", () => ({ onboarded: true, language }));
  for (const cmd of ["glossary_list", "history_list", "writing_stats", "app_packaged", "platform_info"]) program.on(cmd, () => null);
  const { StoreProvider, useStore } = await import("../../src/shell/store");
  const { UpdateBanner, UpdateContext } = await import("../../src/main/UpdateViews");
  const { UpdatesSection } = await import("../../src/settings/UpdatesSection");
  const { useUpdate } = await import("../../src/shell/services/updates");
  // The main window's arrangement: one update instance, the banner off the settings tab.
  function Frame() {
    const update = useUpdate();
    const { mainTab, setMainTab } = useStore();
    return (
      <UpdateContext.Provider value={update}>
        <button type="button" onClick={() => setMainTab(mainTab === "settings" ? "glossary" : "settings")}>
          switch tab
        </button>
        {mainTab !== "settings" && <UpdateBanner />}
        {mainTab === "settings" && <UpdatesSection name="Cập nhật" />}
      </UpdateContext.Provider>
    );
  }
  await mount(
    <StoreProvider initialScreen="main" initialMainTab={tab}>
      <Frame />
    </StoreProvider>,
  );
}

describe("the updates section", { timeout: 20_000 }, () => {
  it("shows the switch and the check button before the status arrives, without a version", async () => {
    const program = installFakeProgram("main", true, "dom");
    program.on("update_status", () => NO_REPLY);
    await mainWindow(program);
    await shows("Tự kiểm tra cập nhật");
    expect(container.textContent).toContain("Kiểm tra ngay");
    expect(container.textContent).not.toContain("Phiên bản đang dùng");
  });

  it.each([
    [{ store: true, configured: false }, "Qua Microsoft Store"],
    [{ configured: false }, "Không có"],
  ])("has one row and no switch or check button in the form %o", async (form, value) => {
    const program = installFakeProgram("main", true, "dom");
    program.on("update_status", () => status(form));
    await mainWindow(program);
    await shows(value);
    expect(container.textContent).toContain("Phiên bản đang dùng: 0.9.0");
    expect(container.querySelector("[role=switch]")).toBeNull();
    expect(container.textContent).not.toContain("Kiểm tra ngay");
  });

  it.each([
    [{}, "Bản cài này không có nguồn cập nhật. Hãy cài bản do team phát hành."],
    [
      { error: "this copy of Tolvenmarch cannot replace itself" },
      "Bản cài này không tự cập nhật được (this copy of Tolvenmarch cannot replace itself). Hãy cài bản do team phát hành.",
    ],
    [
      { error: "updates are off in this build" },
      "Bản cài này không tự cập nhật được (updates are off in this build). Hãy cài bản do team phát hành.",
    ],
  ])("says why a copy without updates has none, in the form %o", async (form, hint) => {
    const program = installFakeProgram("main", true, "dom");
    program.on("update_status", () => status({ configured: false, ...form }));
    await mainWindow(program);
    await shows(hint);
    expect(container.textContent).not.toContain("Kiểm tra ngay");
  });

  it("turns an offer into the reason when the program finds the folder takes no updates", async () => {
    const refusal =
      "the file system of /mnt/share cannot swap two folders in one step (Invalid argument), which installing an update needs; " +
      "updates cannot be installed in this folder";
    const program = installFakeProgram("main", true, "dom");
    program.on("update_status", () => status({ available: offer, checkedAt: 1 }));
    await mainWindow(program, "glossary");
    await shows("Có phiên bản mới 1.0.0");
    await act(async () => program.event("update:status", status({ configured: false, checkedAt: 2, error: refusal })));
    await until(() => container.querySelector("[data-update-banner]") === null, "the banner to go");
    await act(async () => button("switch tab").click());
    await shows(`Bản cài này không tự cập nhật được (${refusal}). Hãy cài bản do team phát hành.`);
    expect(container.textContent).not.toContain("Cập nhật và khởi động lại");
    expect(container.textContent).not.toContain("Kiểm tra ngay");
  });

  it("checks, then offers the version with its notes and installs with progress", async () => {
    const program = installFakeProgram("main", true, "dom");
    program.on("update_status", () => status());
    program.on("update_check", () => status({ available: offer, checkedAt: 1 }));
    program.on("update_install", () => NO_REPLY);
    await mainWindow(program);
    await shows("Phiên bản đang dùng: 0.9.0");
    await act(async () => button("Kiểm tra ngay").click());
    await shows("Có phiên bản mới 1.0.0");
    expect(container.querySelector("[data-update-offer] p")?.textContent).toBe("Dòng một\nDòng hai");
    await act(async () => button("Cập nhật và khởi động lại").click());
    await until(() => program.calls("update_install").length === 1, "the install call");
    const channel = (program.calls("update_install")[0].onEvent as { channel: number }).channel;
    await act(async () => program.channel(channel, 0, { type: "progress", downloaded: 1_500_000, total: 3_000_000 }));
    await shows("Đang tải 1.5 MB / 3.0 MB");
    expect(button("Cập nhật và khởi động lại").disabled).toBe(true);
    await act(async () => program.channel(channel, 1, { type: "progress", downloaded: 2_000, total: null }));
    await shows("Đang tải…");
    expect(container.querySelector("[data-pulse]")).not.toBeNull();
    await act(async () => program.channel(channel, 2, { type: "installing" }));
    await shows("Đang cài, app sẽ tự mở lại…");
  });

  it("puts a failed check's error on the status row and the up-to-date line after a good one", async () => {
    const program = installFakeProgram("main", true, "dom");
    program.on("update_status", () => status({ checkedAt: 1_748_766_600_000, error: "mạng lỗi" }));
    await mainWindow(program);
    await shows("Lần kiểm tra trước bị lỗi: mạng lỗi");
    expect(container.querySelector("[data-up-to-date]")).toBeNull();
    await act(async () => program.event("update:status", status({ checkedAt: 1_748_766_600_000 })));
    await until(() => container.querySelector("[data-up-to-date]") !== null, "up to date");
    expect(container.querySelector("[data-up-to-date]")?.textContent).toMatch(/^Đang dùng bản mới nhất \(kiểm tra lúc \d\d:\d\d\)$/);
  });
});

describe("an update that could not be started", { timeout: 20_000 }, () => {
  it("says so under the status row, in place of the check's error, in either language", async () => {
    const failure = "version 1.0.1 could not be started (the new version ended at start with exit status 127); version 0.9.0 runs again";
    for (const [language, said, checkError] of [
      ["vi", `Không cập nhật được: ${failure}`, "Lần kiểm tra trước bị lỗi"],
      ["ja", `アップデートできません: ${failure}`, "前回の確認でエラー"],
    ]) {
      const program = installFakeProgram("main", true, "dom");
      program.on("update_status", () => status({ checkedAt: 1_748_766_600_000, error: failure }));
      await mainWindow(program, "settings", language);
      await shows(checkError);
      await act(async () => program.event("update:failed", failure));
      await shows(said);
      expect(container.textContent).not.toContain(checkError);
      await act(async () => mounted!.unmount());
      mounted = null;
      document.body.innerHTML = "";
    }
  });
});

describe("the update banner", { timeout: 20_000 }, () => {
  it("shows an offer on other tabs, stays dismissed until the settings tab, and shows a tray failure", async () => {
    const program = installFakeProgram("main", true, "dom");
    program.on("update_status", () => status({ available: offer }));
    await mainWindow(program, "glossary");
    await shows("Có phiên bản mới 1.0.0");
    expect(container.textContent).toContain("Dòng một");
    expect(container.textContent).not.toContain("Dòng hai");
    await act(async () => (container.querySelector("button[aria-label='Để sau']") as HTMLButtonElement).click());
    await until(() => container.querySelector("[data-update-banner]") === null, "dismissed");
    await act(async () => program.event("update:status", status({ available: offer })));
    expect(container.querySelector("[data-update-banner]")).toBeNull();
    await act(async () => button("switch tab").click());
    await shows("Tự kiểm tra cập nhật");
    await act(async () => button("switch tab").click());
    await until(() => container.querySelector("[data-update-banner]") !== null, "banner again");
    await act(async () => program.event("update:failed", "chữ ký sai"));
    await shows("Không cập nhật được: chữ ký sai");
  });

  it("shows a newer version at once after a dismissal", async () => {
    const program = installFakeProgram("main", true, "dom");
    program.on("update_status", () => status({ available: offer }));
    await mainWindow(program, "glossary");
    await shows("Có phiên bản mới 1.0.0");
    await act(async () => (container.querySelector("button[aria-label='Để sau']") as HTMLButtonElement).click());
    await act(async () => program.event("update:status", status({ available: { ...offer, version: "1.1.0" } })));
    await shows("Có phiên bản mới 1.1.0");
  });
});

describe("the prototype", { timeout: 20_000 }, () => {
  it("checks to 0.2.0 and walks a made-up download of 3,000,000 bytes", async () => {
    vi.resetModules();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { useUpdate, PROTOTYPE_NOTES } = await import("../../src/shell/services/updates");
    const seen: string[] = [];
    let api: ReturnType<typeof useUpdate> | null = null;
    function Probe() {
      api = useUpdate();
      const phase = api.phase;
      const line = `${api.status?.current}|${api.status?.store}|${api.status?.available?.version ?? "-"}|${phase.phase}|${
        phase.phase === "downloading" ? `${phase.downloaded}/${phase.total}` : ""
      }`;
      if (seen[seen.length - 1] !== line) seen.push(line);
      return <span>{api.status?.available?.notes}</span>;
    }
    await mount(<Probe />);
    await act(async () => api!.check());
    await act(async () => vi.advanceTimersByTime(700));
    expect(container.textContent).toBe(PROTOTYPE_NOTES);
    await act(async () => api!.installNow());
    for (let i = 0; i < 5; i++) await act(async () => vi.advanceTimersByTime(250));
    vi.useRealTimers();
    expect(seen).toEqual([
      "0.1.0|false|-|idle|",
      "0.1.0|false|0.2.0|idle|",
      "0.1.0|false|0.2.0|downloading|0/null",
      "0.1.0|false|0.2.0|downloading|750000/3000000",
      "0.1.0|false|0.2.0|downloading|1500000/3000000",
      "0.1.0|false|0.2.0|downloading|2250000/3000000",
      "0.1.0|false|0.2.0|downloading|3000000/3000000",
      "0.1.0|false|0.2.0|installing|",
    ]);
  });

  it("is a Store build exactly when the address has ?store", async () => {
    for (const [search, store] of [["?store", true], ["?other=1", false]] as const) {
      vi.resetModules();
      window.history.replaceState({}, "", `/${search}`);
      const { useUpdate } = await import("../../src/shell/services/updates");
      function Probe() {
        const { status } = useUpdate();
        return <span>{`${status?.store}/${status?.configured}`}</span>;
      }
      await mount(<Probe />);
      expect(container.textContent).toBe(`${store}/${!store}`);
      await act(async () => mounted!.unmount());
      mounted = null;
    }
    window.history.replaceState({}, "", "/");
  });
});
