// @vitest-environment happy-dom
// The usage-statistics settings part: its texts, the install id and the switch.
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { UsageStatsSection, usageStatsRows } from "../../src/settings/UsageStatsSection";
import { mount, unmountAll } from "./domRoot";

afterEach(unmountAll);

describe("usage statistics", () => {
  it("names the platform in the switch's explanation", () => {
    const [send] = usageStatsRows("vi", "Linux");
    expect(send.hint).toBe(
      "Số lần dịch và số phút dùng mỗi ngày, tốc độ của AI, loại lỗi kèm mã lỗi đã lược bỏ thông tin cá nhân, phiên bản app và Linux.",
    );
    expect(usageStatsRows("ja", "Linux")[0].hint).toBe(
      "1日の翻訳回数と利用時間（分）、AIの速度、個人情報を除いたエラーの種類とコード、アプリと Linux のバージョン。",
    );
  });

  it("shows the install id, or a dash while none is known", async () => {
    const id = "0f8c6a2e-3b1d-4c5e-9a7f-1234567890ab";
    const shown = await mount(
      <UsageStatsSection sectionName="Dữ liệu" language="vi" telemetry onChange={() => {}} loadId={async () => id} />,
    );
    const value = shown.querySelector("[data-install-id]")!;
    expect(value.textContent).toBe(id);
    expect(value.className).toContain("select-all");
    expect(value.className).toContain("font-mono");
    await unmountAll();
    for (const answer of [async () => null, async () => Promise.reject(new Error("no"))]) {
      const dash = await mount(<UsageStatsSection sectionName="x" language="vi" telemetry onChange={() => {}} loadId={answer} />);
      expect(dash.querySelector("[data-install-id]")!.textContent).toBe("-");
      await unmountAll();
    }
  });

  it("switches the setting", async () => {
    const changes: boolean[] = [];
    const shown = await mount(
      <UsageStatsSection sectionName="x" language="ja" telemetry onChange={(on) => changes.push(on)} loadId={async () => null} />,
    );
    expect(shown.textContent).toContain("利用統計を送信");
    const toggle = shown.querySelector<HTMLButtonElement>('button[aria-label="利用統計を送信"]')!;
    await act(async () => toggle.click());
    expect(changes).toEqual([false]);
  });
});
