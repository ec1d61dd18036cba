// The update pages against the real program on the simulated desktop, through its test bridge, with the
// fake cloud's release storage on loopback (`tolvenmarch_test_fake_cloud`, signing with the key it prints):
// the settings section's check, the banner on the other tabs and its dismissal, a tray failure sent as
// `update:failed`, and the install's progress until the program installs and ends. The program and the
// fake cloud must be built first (TOLVENMARCH_PROGRAM and TOLVENMARCH_FAKE_CLOUD name them).
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join, resolve } from "node:path";
import { browserChecks, connectAs, distDir, joinProgram, pollFor, screenshot, startProgram } from "./harness.mjs";
import { startCloud } from "../../../tests/cloud/scripts/fake_cloud_program.mjs";

const buildDir = resolve(distDir, "../../build");
const cloudPath = process.env.TOLVENMARCH_FAKE_CLOUD ?? join(buildDir, "tests/tolvenmarch_test_fake_cloud");

let cloud;
let program;
let control;
let page;
const errors = [];

const checks = browserChecks({
  setUp: async () => {
    if (!existsSync(cloudPath)) throw new Error(`${cloudPath} is not built: build it first (cmake --build --preset default)`);
    cloud = startCloud(cloudPath);
    const origin = await cloud.origin;
    // 3,000,000 bytes in pieces of 750,000, 1.5 s apart: each step of the download stays on screen.
    await cloud.script("release 1.0.0");
    await cloud.script("package pieces 1500");
    program = await startProgram({ TOLVENMARCH_UPDATE_URL: `${origin}/updates/latest.json`, TOLVENMARCH_TEST_UPDATE_KEY: await cloud.updateKey });
    control = await connectAs(program, "popup");
    const loaded = await control.call("settings_get");
    assert.equal((await control.call("settings_set", { value: { ...loaded.value, onboarded: true, language: "vi" } })).ok, true);
  },
  // One main window for all the tests: each goes on from where the one before left it.
  started: async () => {
    const context = await checks.fileContext();
    page = await context.newPage();
    page.on("pageerror", (error) => errors.push(String(error)));
    await joinProgram(page, program, "main");
    await page.goto(checks.url);
    await page.locator("[data-testid=main-window]").waitFor();
  },
  tearDown: async () => {
    control?.close();
    await program?.stop();
    cloud?.child.stdin.end();
  },
});

const nav = () => page.getByRole("navigation", { name: "Điều hướng" });
const banner = () => page.locator("[data-update-banner]");

describe("update pages", () => {
  it("checks from the settings section and offers 1.0.0", async () => {
    await nav().getByRole("button", { name: "Cài đặt" }).click();
    await page.getByRole("navigation", { name: "Mục cài đặt" }).getByRole("button", { name: "Cập nhật" }).click();
    await page.getByText("Phiên bản đang dùng: 0.9.0").waitFor();
    await page.getByRole("button", { name: "Kiểm tra ngay" }).click();
    await page.getByText("Có phiên bản mới 1.0.0").waitFor();
    await screenshot(page, "updates-section-offer-vi");
  });

  it("shows the banner on the other tabs, dismissed until the settings tab is opened again", async () => {
    await nav().getByRole("button", { name: "Glossary" }).click();
    await banner().getByText("Có phiên bản mới 1.0.0").waitFor();
    await banner().getByRole("button", { name: "Để sau" }).click();
    await banner().waitFor({ state: "detached" });
    await nav().getByRole("button", { name: "Kỹ năng viết" }).click();
    await page.getByRole("heading").first().waitFor();
    assert.equal(await banner().count(), 0);
    await nav().getByRole("button", { name: "Cài đặt" }).click();
    await nav().getByRole("button", { name: "Glossary" }).click();
    await banner().getByText("Có phiên bản mới 1.0.0").waitFor();
  });

  it("shows a tray install's failure sent as update:failed", async () => {
    const sent = await control.call("shell:emit", { event: "update:failed", payload: "chữ ký không khớp" });
    assert.equal(sent.ok, true, JSON.stringify(sent));
    await banner().getByText("Không cập nhật được: chữ ký không khớp").waitFor();
    await screenshot(page, "update-banner-failed-vi");
  });

  it("downloads with progress, then installs and the program ends", async () => {
    await banner().getByRole("button", { name: "Cập nhật và khởi động lại" }).click();
    await banner().getByText("Đang tải 1.5 MB / 3.0 MB").waitFor();
    await screenshot(page, "update-banner-downloading-vi");
    await banner().getByText("Đang cài, app sẽ tự mở lại…").waitFor();
    const log = await pollFor(() => program.log(), (text) => text.includes("sim installer: restart"));
    assert.match(log, /sim installer: installed a package of 3000000 bytes/);
    assert.match(program.log(), /installing update 1\.0\.0/);
    assert.deepEqual(errors, []);
  });
});
