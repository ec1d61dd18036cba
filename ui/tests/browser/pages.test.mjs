// The built pages in Chromium: the building blocks in both themes, routing by window label, the settings
// store against a stand-in program, and the size of what the popup loads first.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { gzipSync } from "node:zlib";
import { join } from "node:path";
import { distDir, fakeProgramScript, launchBrowser, screenshot, serveDist } from "./harness.mjs";

let server;
let browser;

before(async () => {
  server = await serveDist();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage(options = {}, contextOptions = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 760 }, ...contextOptions });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  if (options.program) await page.addInitScript(fakeProgramScript(options.program));
  await page.goto(server.url + (options.search ?? ""));
  return { page, context, errors };
}

function style(page, selector, property) {
  return page.locator(selector).first().evaluate((element, name) => getComputedStyle(element)[name], property);
}

describe("prototype frame and building blocks", () => {
  it("shows the building blocks in the light and the dark theme", async () => {
    const { page, context, errors } = await openPage({}, { colorScheme: "light" });
    await page.getByTestId("blocks").waitFor();
    assert.equal(await page.title(), "Tolvenmarch Prototype");
    assert.equal(await page.locator("html").getAttribute("data-theme"), "light");
    assert.equal(await page.locator("html").getAttribute("lang"), "vi");
    assert.equal(await style(page, "body", "backgroundColor"), "rgb(223, 230, 240)");
    assert.equal(await style(page, "body", "fontSize"), "14px");
    assert.equal(await style(page, "[data-variant=accent]", "backgroundColor"), "rgb(43, 95, 217)");
    assert.equal(await style(page, "[data-variant=secondary]", "height"), "32px");
    assert.equal(await style(page, "button[role=switch]", "width"), "36px");
    assert.equal(await style(page, "button[role=switch]", "height"), "20px");
    assert.equal(await style(page, "kbd", "height"), "18px");
    assert.equal(await style(page, "section header", "height"), "36px");
    assert.equal(await style(page, "button:disabled", "opacity"), "0.5");
    assert.equal(await page.getByRole("button", { name: "Đóng cửa sổ" }).getAttribute("title"), "Đóng cửa sổ");
    assert.deepEqual(await page.locator("[role=radio][aria-checked=true]").allTextContents(), ["Tiếng Việt", "Trang trọng"]);
    assert.equal(await style(page, "[role=radio][aria-checked=true] >> nth=1", "backgroundColor"), "rgb(255, 255, 255)");
    assert.equal(await style(page, "span[lang=ja]", "fontFamily"), '"Yu Gothic UI", "Meiryo UI", "Segoe UI", sans-serif');
    await screenshot(page, "blocks-light");

    await page.getByTestId("theme-toggle").click();
    await page.waitForTimeout(400); // controls ease their colours over 150 ms
    assert.equal(await page.locator("html").getAttribute("data-theme"), "dark");
    assert.equal(await style(page, "body", "backgroundColor"), "rgb(18, 22, 30)");
    assert.equal(await style(page, "[data-variant=accent]", "backgroundColor"), "rgb(122, 162, 255)");
    assert.equal(await style(page, "html", "colorScheme"), "dark");
    await screenshot(page, "blocks-dark");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("follows the system theme and the user's language", async () => {
    const { page, context } = await openPage({}, { colorScheme: "dark", locale: "ja-JP" });
    await page.getByTestId("blocks").waitFor();
    assert.equal(await page.locator("html").getAttribute("data-theme"), "dark");
    assert.equal(await page.locator("html").getAttribute("lang"), "ja");
    assert.ok(await page.getByRole("button", { name: "ウィンドウを閉じる" }).isVisible());
    await page.getByRole("radio", { name: "Tiếng Việt" }).click();
    assert.equal(await page.locator("html").getAttribute("lang"), "vi");
    await context.close();
  });

  it("shows a notice as a status pill and switches animations off under reduced motion", async () => {
    const { page, context } = await openPage({}, { reducedMotion: "reduce", colorScheme: "light" });
    await page.getByRole("button", { name: "toast" }).click();
    const status = page.getByRole("status");
    assert.equal(await status.textContent(), "Đã lưu");
    assert.equal(await style(page, "[role=status]", "backgroundColor"), "rgb(27, 29, 34)");
    assert.equal(await style(page, "[role=status]", "animationName"), "none");
    assert.equal(await style(page, ".skeleton", "animationName"), "none");
    await context.close();
  });

  it("shows Super for the Windows key on the linux platform", async () => {
    const { page, context } = await openPage({ search: "?os=linux" });
    await page.getByTestId("blocks").waitFor();
    const caps = await page.getByTestId("blocks").locator("kbd").allTextContents();
    assert.deepEqual(caps, ["Esc", "Ctrl", "Alt", "J", "Ctrl", "Super", "K"]);
    await context.close();
  });
});

describe("program windows", () => {
  it("routes by window label", async () => {
    const cases = [
      ["quickbar", "QuickbarWindow", "rgb(249, 249, 251)"],
      ["popup", "PopupWindow", null],
      ["subtitles", "SubtitlesWindow", "rgba(0, 0, 0, 0)"],
      ["something-else", "Onboarding", null],
    ];
    for (const [label, view, background] of cases) {
      const { page, context, errors } = await openPage({ program: { label, settings: {} } });
      await page.locator(`[data-placeholder=${view}]`).waitFor();
      if (background) assert.equal(await style(page, "body", "backgroundColor"), background, label);
      if (label === "subtitles") assert.equal(await page.locator("html").getAttribute("data-theme"), null);
      else assert.ok(await page.locator("html").getAttribute("data-theme"), label);
      if (label !== "something-else") assert.equal(await style(page, "html", "overflow"), "hidden");
      await screenshot(page, `route-${label}`);
      assert.deepEqual(errors, [], label);
      await context.close();
    }
  });

  it("switches the main window to MainWindow when onboarding finishes elsewhere, ignoring its own echo", async () => {
    const { page, context } = await openPage({ program: { label: "main", settings: { theme: "dark" } } });
    await page.locator("[data-placeholder=Onboarding]").waitFor();
    assert.equal(await page.locator("html").getAttribute("data-theme"), "dark");
    await page.evaluate(() => window.__fakeProgram.event("settings:changed", { settings: { onboarded: true }, from: "main" }));
    await page.waitForTimeout(50);
    assert.ok(await page.locator("[data-placeholder=Onboarding]").isVisible());
    await page.evaluate(() => window.__fakeProgram.event("settings:changed", { settings: { onboarded: true }, from: "tray" }));
    await page.locator("[data-placeholder=MainWindow]").waitFor();
    await context.close();
  });

  it("shows Onboarding with the defaults when the settings cannot be read, and writes nothing", async () => {
    const { page, context } = await openPage({ program: { label: "main", settingsError: "Permission denied" } });
    await page.locator("[data-placeholder=Onboarding]").waitFor();
    const sent = await page.evaluate(() => window.__fakeProgram.sent.map((m) => m.cmd));
    assert.ok(sent.includes("settings_get"));
    assert.ok(!sent.includes("settings_set"));
    await context.close();
  });
});

describe("bundle size", () => {
  it("keeps the popup's first load under 150 KiB gzip", async () => {
    const { page, context } = await openPage({ program: { label: "popup", settings: {} } });
    const loaded = new Set();
    page.on("response", (response) => loaded.add(new URL(response.url()).pathname));
    await page.reload();
    await page.locator("[data-placeholder=PopupWindow]").waitFor();
    let total = 0;
    for (const path of loaded) {
      if (!/\.(js|css|html)$/.test(path) && path !== "/") continue;
      const body = await readFile(join(distDir, path === "/" ? "index.html" : path));
      total += gzipSync(body, { level: 9 }).length;
    }
    console.log(`popup route, first load: ${(total / 1024).toFixed(1)} KiB gzip in ${loaded.size} files`);
    assert.ok(total < 150 * 1024, `popup first load is ${total} bytes gzip`);
    await context.close();
  });
});
