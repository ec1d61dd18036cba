// @vitest-environment happy-dom
// The shared account and AI components against a stand-in program, in a DOM.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { problemDetailsText } from "../../src/shell/services/accounts";
import { flush, installFakeProgram, type FakeProgram } from "./fakeProgram";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let mounted: Root | null = null;
let container: HTMLElement;

async function render(node: ReactNode): Promise<void> {
  if (!mounted) {
    container = document.createElement("div");
    document.body.append(container);
    mounted = createRoot(container);
  }
  await act(async () => mounted!.render(node));
  await act(flush);
}

afterEach(async () => {
  if (mounted) await act(async () => mounted!.unmount());
  mounted = null;
  document.body.innerHTML = "";
  delete (window as { __TOLVENMARCH__?: unknown }).__TOLVENMARCH__;
  vi.useRealTimers();
});

async function setup(language: "vi" | "ja" = "vi") {
  const program = installFakeProgram("popup", true, "dom");
  program.on("settings_get", () => ({ language, onboarded: true }));
  const store = await import("../../src/shell/store");
  return { program, store };
}

function button(text: string): HTMLButtonElement {
  const found = [...container.querySelectorAll("button")].find((b) => b.textContent?.includes(text));
  if (!found) throw new Error(`no button "${text}" in ${container.innerHTML}`);
  return found;
}

async function click(element: HTMLElement): Promise<void> {
  await act(async () => element.click());
  await act(flush);
}

async function type(input: HTMLInputElement, value: string): Promise<void> {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("problem details", () => {
  const failure = { stage: "translate", kind: "network", message: "  connect refused \n" };
  const tools = { claude: "2.1.296 (Claude Code)", codex: "codex-cli 0.50.0" };

  it.each([
    [
      "stable with both tools, on Windows",
      { app: "1.2.0", channel: "stable", os: "10.0.26100", ...tools },
      failure,
      "windows",
      "Tolvenmarch 1.2.0, Windows 10.0.26100\nClaude Code: 2.1.296 (Claude Code)\nCodex: codex-cli 0.50.0\ntranslate: network\nconnect refused",
    ],
    [
      "staging in parentheses, only Codex",
      { app: "1.2.0", channel: "staging", os: "10", claude: null, codex: "0.4" },
      failure,
      "windows",
      "Tolvenmarch 1.2.0 (staging), Windows 10\nCodex: 0.4\ntranslate: network\nconnect refused",
    ],
    [
      "no tools and a blank message: three lines",
      { app: "0.9.0", channel: "stable", os: "10", claude: null, codex: null },
      { ...failure, message: " \n\t " },
      "windows",
      "Tolvenmarch 0.9.0, Windows 10\ntranslate: network",
    ],
    [
      "a blank message with both tools: four lines",
      { app: "0.9.0", channel: "stable", os: "10", ...tools },
      { stage: "login", kind: "login", message: "" },
      "windows",
      "Tolvenmarch 0.9.0, Windows 10\nClaude Code: 2.1.296 (Claude Code)\nCodex: codex-cli 0.50.0\nlogin: login",
    ],
    [
      "Linux names no Windows",
      { app: "0.9.0", channel: "stable", os: "6.1.0", claude: null, codex: null },
      failure,
      "linux",
      "Tolvenmarch 0.9.0, 6.1.0\ntranslate: network\nconnect refused",
    ],
  ] as const)("%s", (_name, info, given, os, text) => {
    expect(problemDetailsText(info, given, os)).toBe(text);
  });
});

describe("LoginCodeForm", { timeout: 20_000 }, () => {
  async function form(program: FakeProgram, store: Awaited<ReturnType<typeof setup>>["store"], said?: { n: number; message: string }) {
    const { LoginCodeForm } = await import("../../src/shell/LoginCodeForm");
    await render(
      <store.StoreProvider>
        <LoginCodeForm name="Claude" said={said} />
      </store.StoreProvider>,
    );
    return program;
  }

  it("sends the code as typed, waits for the tool's next line, then lets the user paste again", async () => {
    const { program, store } = await setup();
    program.on("account_login_code", () => null);
    await form(program, store);
    expect(container.textContent).toContain("Nếu sau khi đăng nhập, trang Claude hiện một mã");
    const confirm = button("Xác nhận");
    expect(confirm.disabled).toBe(true);
    const input = container.querySelector("input")!;
    expect(input.getAttribute("aria-label")).toBe("Mã đăng nhập");
    await type(input, "  ab-12  ");
    expect(confirm.disabled).toBe(false);
    await click(confirm);
    expect(program.calls("account_login_code")).toEqual([{ code: "  ab-12  " }]);
    expect(container.textContent).toContain("Đang kiểm tra mã…");
    expect(button("Xác nhận").disabled).toBe(true);
    await form(program, store, { n: 1, message: "Error: Invalid code, try again" });
    expect(container.querySelector("[role=alert]")?.textContent).toBe(
      "Mã chưa đúng. Hãy sao chép đủ cả mã trên trang rồi dán lại.",
    );
    expect(button("Xác nhận").disabled).toBe(false);
    await click(button("Xác nhận"));
    expect(program.calls("account_login_code")).toHaveLength(2);
    await form(program, store, { n: 2, message: "Login successful" });
    expect(container.querySelector("[role=alert]")?.textContent).toBe("Login successful");
  });

  it("says when the code could not be sent, and unlocks", async () => {
    const { program, store } = await setup("ja");
    program.on("account_login_code", () => {
      throw "no sign-in is waiting";
    });
    await form(program, store);
    await type(container.querySelector("input")!, "code");
    await click(button("確定"));
    expect(container.querySelector("[role=alert]")?.textContent).toBe("コードを送信できませんでした。もう一度お試しください。");
    expect(button("確定").disabled).toBe(false);
    program.on("account_login_open", () => null);
    await click(button("ログインページをもう一度開く"));
    expect(program.calls("account_login_open")).toHaveLength(1);
  });
});

describe("ErrorReport", { timeout: 20_000 }, () => {
  async function report(
    failure: { stage: string; kind: string; message: string },
    language: "vi" | "ja" = "vi",
    props: { details?: boolean; os?: string } = {},
  ) {
    const { program, store } = await setup(language);
    program.on("app_info", () => ({ app: "1.0.0", channel: "stable", os: "11", claude: null, codex: null }));
    program.on("platform_info", () => ({ os: props.os ?? "windows", selectionTools: true, hotkeyOwner: null }));
    program.on("clipboard_write", () => null);
    const { ErrorReport } = await import("../../src/shell/ErrorReport");
    await render(
      <store.StoreProvider>
        <ErrorReport failure={failure} details={props.details} before={<button type="button">retry</button>} />
      </store.StoreProvider>,
    );
    return program;
  }

  const labels = () => [...container.querySelectorAll("button")].map((b) => b.textContent);

  it("copies the problem details and says so for 1,600 ms", async () => {
    const program = await report({ stage: "translate", kind: "cli", message: "exit 3" });
    expect(labels()).toEqual(["retry", "Sao chép thông tin lỗi", "Gửi báo cáo", "Chi tiết"]);
    vi.useFakeTimers();
    const copy = button("Sao chép thông tin lỗi");
    await act(async () => {
      copy.click();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(program.calls("clipboard_write")).toEqual([{ text: "Tolvenmarch 1.0.0, Windows 11\ntranslate: cli\nexit 3" }]);
    expect(button("Đã sao chép")).toBeDefined();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1599);
    });
    expect(labels()).toContain("Đã sao chép");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(labels()).toContain("Sao chép thông tin lỗi");
    expect(labels()).not.toContain("Đã sao chép");
  });

  it("writes no Windows before the system version on the Linux profile", async () => {
    const program = await report({ stage: "translate", kind: "cli", message: "exit 3" }, "vi", { os: "linux" });
    await click(button("Sao chép thông tin lỗi"));
    expect(program.calls("clipboard_write")).toEqual([{ text: "Tolvenmarch 1.0.0, 11\ntranslate: cli\nexit 3" }]);
  });

  it("copies nothing and says nothing when the information or the clipboard fails", async () => {
    const program = await report({ stage: "translate", kind: "cli", message: "exit 3" });
    program.on("clipboard_write", () => {
      throw "clipboard: busy";
    });
    await click(button("Sao chép thông tin lỗi"));
    expect(program.calls("clipboard_write")).toHaveLength(1);
    program.on("app_info", () => {
      throw "no program";
    });
    await click(button("Sao chép thông tin lỗi"));
    expect(program.calls("clipboard_write")).toHaveLength(1);
    expect(labels()).toEqual(["retry", "Sao chép thông tin lỗi", "Gửi báo cáo", "Chi tiết"]);
    expect(container.textContent).not.toContain("busy");
  });

  it("offers the details only when allowed and the message is not blank, and tells whether they are open", async () => {
    await report({ stage: "translate", kind: "timeout", message: "  took too long \n" }, "vi", { details: false });
    expect(labels()).not.toContain("Chi tiết");
    await report({ stage: "translate", kind: "network", message: " \n " });
    expect(labels()).not.toContain("Chi tiết");
    await report({ stage: "translate", kind: "network", message: "  refused  " });
    const toggle = button("Chi tiết");
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    await click(toggle);
    expect(button("Chi tiết").getAttribute("aria-expanded")).toBe("true");
    const block = container.querySelector("pre")!;
    expect(block.textContent).toBe("refused");
    expect(block.className).toContain("font-mono");
    expect(block.className).toContain("text-[12px]");
    await click(button("Chi tiết"));
    expect(container.querySelector("pre")).toBeNull();
  });

  it("sends once while busy, shows the spinner, then the id; a failure offers the button again", async () => {
    const program = await report({ stage: "login", kind: "login", message: "" }, "ja");
    expect(container.textContent).not.toContain("詳細");
    program.on("report_send", () => {
      throw "offline";
    });
    await click(button("報告を送信"));
    expect(program.calls("report_send")).toEqual([{ stage: "login", kind: "login", message: "" }]);
    const failed = [...container.querySelectorAll("p")].find((p) => p.textContent === "offline");
    expect(failed?.className).toContain("text-bad");
    expect(button("報告を送信").disabled).toBe(false);

    program.on("report_send", () => "R7K2QX");
    const sendButton = button("報告を送信");
    await act(async () => {
      sendButton.click();
      sendButton.click();
    });
    expect(program.calls("report_send")).toHaveLength(2);
    await act(flush);
    const sent = container.querySelector("[data-report-sent]");
    expect(sent?.textContent).toBe("レポートを送信しました。番号 R7K2QX。お問い合わせの際はこの番号をお知らせください。");
    const id = sent?.querySelector("b");
    expect(id?.textContent).toBe("R7K2QX");
    expect(id?.className).toContain("font-mono");
    expect(id?.className).toContain("select-all");
    expect(container.textContent).not.toContain("報告を送信");
    expect(container.textContent).not.toContain("offline");
  });

  it("shows the spinner and a disabled button while the report is under way", async () => {
    const program = installFakeProgram("popup", false, "dom");
    const store = await import("../../src/shell/store");
    const { ErrorReport } = await import("../../src/shell/ErrorReport");
    await render(
      <store.StoreProvider>
        <ErrorReport failure={{ stage: "translate", kind: "network", message: "refused" }} />
      </store.StoreProvider>,
    );
    await click(button("Gửi báo cáo"));
    const call = program.sent.find((m) => m.cmd === "report_send")!;
    expect(call.args).toEqual({ stage: "translate", kind: "network", message: "refused" });
    expect(button("Gửi báo cáo").disabled).toBe(true);
    expect(button("Gửi báo cáo").querySelector(".animate-spin")).not.toBeNull();
    await act(async () => program.reply(call.id as number, true, "R7K2QX"));
    await act(flush);
    expect(container.querySelector("[data-report-sent]")?.textContent).toBe(
      "Đã gửi báo cáo, mã R7K2QX. Khi cần hỗ trợ, hãy gửi kèm mã này.",
    );
  });
});

describe("AiSwitcher", { timeout: 20_000 }, () => {
  const choices = [
    { provider: "claude", model: "sonnet", available: true, current: true },
    { provider: "claude", model: "haiku", available: true, current: false },
    { provider: "codex", model: "gpt-5.6-luna", available: false, current: false },
    { provider: "openai", model: "gpt-5.6-luna", available: false, current: false },
    { provider: "openai", model: "o9", available: true, current: false },
  ];

  async function switcher(props: { open: boolean; answeredBy?: { provider: string; model: string } | null }) {
    const { program, store } = await setup();
    const { AiSwitcher } = await import("../../src/shell/AiSwitcher");
    const picks: unknown[] = [];
    const opens: boolean[] = [];
    let managed = 0;
    await render(
      <store.StoreProvider>
        <AiSwitcher
          choices={choices}
          current={{ provider: "claude", model: "sonnet" }}
          answeredBy={props.answeredBy}
          open={props.open}
          onOpenChange={(open) => opens.push(open)}
          onPick={(choice) => picks.push(choice)}
          onManage={() => managed++}
        />
      </store.StoreProvider>,
    );
    return { program, picks, opens, managed: () => managed };
  }

  it("shows the current choice, or the provider that answered in warning colours", async () => {
    const plain = await switcher({ open: false, answeredBy: { provider: "claude", model: "sonnet" } });
    const trigger = container.querySelector<HTMLButtonElement>("button[aria-haspopup]")!;
    expect(trigger.getAttribute("aria-label")).toBe("AI dịch: Claude Sonnet. Đổi AI (Ctrl+M)");
    expect(trigger.title).toBe("Đổi AI dịch (Ctrl+M)");
    expect(trigger.hasAttribute("data-warning")).toBe(false);
    await click(trigger);
    expect(plain.opens).toEqual([true]);
    await act(async () => mounted!.unmount());
    mounted = null;

    await switcher({ open: false, answeredBy: { provider: "claude", model: "haiku" } });
    expect(container.querySelector("button[aria-haspopup]")!.textContent).toBe("CHaiku");
    expect(container.querySelector("button[aria-haspopup]")!.hasAttribute("data-warning")).toBe(false);
    await act(async () => mounted!.unmount());
    mounted = null;

    await switcher({ open: false, answeredBy: { provider: "openai", model: "o9" } });
    const warned = container.querySelector<HTMLButtonElement>("button[aria-haspopup]")!;
    expect(warned.hasAttribute("data-warning")).toBe(true);
    expect(warned.title).toBe("Claude không dịch được, đã dùng ChatGPT API");
  });

  it("groups the choices by provider, notes groups not set up, and moves focus round with the arrows", async () => {
    const { picks, managed } = await switcher({ open: true });
    const menu = container.querySelector("[role=menu]")!;
    expect(menu.getAttribute("aria-label")).toBe("Chọn AI dịch");
    const groups = [...menu.querySelectorAll("[role=group]")].map((group) => group.firstElementChild!.textContent);
    expect(groups).toEqual(["CClaude", "GChatGPT· chưa thiết lập", "GChatGPT API· chưa có API key"]);
    const items = [...menu.querySelectorAll<HTMLButtonElement>("button")];
    expect(items.map((item) => [item.textContent, item.disabled])).toEqual([
      ["Sonnet", false],
      ["Haiku", false],
      ["GPT-5.6 Luna", true],
      ["GPT-5.6 Luna", true],
      ["O9", false],
      ["Thêm AI hoặc model…", false],
    ]);
    expect(document.activeElement).toBe(items[0]);
    const arrow = async (key: string) =>
      act(async () => {
        document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
      });
    await arrow("ArrowUp");
    expect(document.activeElement).toBe(items[5]);
    await arrow("ArrowDown");
    expect(document.activeElement).toBe(items[0]);
    await arrow("ArrowDown");
    await arrow("ArrowDown");
    expect(document.activeElement).toBe(items[4]);
    await click(items[4]);
    expect(picks).toEqual([{ provider: "openai", model: "o9" }]);
    await click(items[5]);
    expect(managed()).toBe(1);
  });
});
