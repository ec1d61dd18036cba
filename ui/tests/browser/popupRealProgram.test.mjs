// The popup page against the real program on the simulated desktop, through its test bridge: the request
// reaches the page as the program's `popup:open` event, the translation streams from a stand-in for the
// Anthropic API on loopback through the program's router, readings come from the program's analyser, and
// a vendor's refusal shows its panel. A Japanese and a Vietnamese answer stream from the fake vendor
// program (`tolvenmarch_test_fake_vendor`) through each HTTP vendor's reader and show exactly as
// written. The program and the fake vendor must be built first (see realProgram.test.mjs;
// TOLVENMARCH_FAKE_VENDOR names the fake vendor).
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { createServer } from "node:http";
import { join, resolve } from "node:path";
import {
  browserChecks,
  bridgeReady,
  connectAs,
  distDir,
  firstLoad,
  joinProgram,
  pollFor,
  popupRequest,
  recordBridgeFrames,
  screenshot,
  startProgram,
  translateWithAnthropic,
  waitForLine,
} from "./harness.mjs";

const vendorProgram = process.env.TOLVENMARCH_FAKE_VENDOR ?? join(resolve(distDir, "../../build"), "tests/tolvenmarch_test_fake_vendor");

let vendor;
let program;
let control;

/** A stand-in for the Anthropic messages API: streams a tagged answer in pieces, or refuses the key. */
async function fakeAnthropic() {
  const state = { requests: [], refuse: false };
  const http = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      state.requests.push({ path: request.url, key: request.headers["x-api-key"], body: JSON.parse(body || "null") });
      if (state.refuse) {
        response.writeHead(401, { "content-type": "application/json" });
        response.end(JSON.stringify({ type: "error", error: { type: "authentication_error", message: "invalid x-api-key" } }));
        return;
      }
      response.writeHead(200, { "content-type": "text/event-stream" });
      // Into Japanese the answer is Japanese with a Vietnamese reading back (the program checks the language).
      const pieces = body.includes("translate_vi_ja")
        ? ["<translation>確認", "いたします</translation>", "<back_translation>Tôi sẽ kiểm tra</back_translation>"]
        : ["<translation>Tôi sẽ ", "kiểm tra ", "<b>ngay</b></translation>"];
      const send = (at) => {
        if (at === pieces.length) return response.end();
        const delta = { type: "content_block_delta", delta: { type: "text_delta", text: pieces[at] } };
        response.write(`data: ${JSON.stringify(delta)}\n\n`);
        setTimeout(() => send(at + 1), 30);
      };
      send(0);
    });
  });
  await new Promise((done) => http.listen(0, "127.0.0.1", done));
  return { state, url: `http://127.0.0.1:${http.address().port}`, close: () => new Promise((done) => http.close(done)) };
}

const checks = browserChecks({
  setUp: async () => {
    vendor = await fakeAnthropic();
    program = await startProgram({ TOLVENMARCH_TEST_API_ANTHROPIC: vendor.url });
    control = await connectAs(program, "main");
    await translateWithAnthropic(control);
  },
  tearDown: async () => {
    control?.close();
    await program?.stop();
    await vendor?.close();
  },
});

let nextId = 100;
function popupOpen(change) {
  return popupRequest({ id: nextId++, conversationId: null, ...change });
}

async function setLanguage(language) {
  const loaded = await control.call("settings_get");
  assert.equal((await control.call("settings_set", { value: { ...loaded.value, language } })).ok, true);
}

/** A browser page joined as the program's popup window; `open` loads it and waits until its listeners are attached. */
async function preparePopup(to = program) {
  const context = await checks.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await recordBridgeFrames(page);
  await joinProgram(page, to, "popup");
  const open = async () => {
    await page.goto(checks.url);
    await bridgeReady(page);
  };
  return { page, context, errors, open };
}

/** A browser page that is the program's popup window, once its listeners are attached. */
async function openPopup(to = program) {
  const { page, context, errors, open } = await preparePopup(to);
  await open();
  return { page, context, errors };
}

async function showPopup(request, through = control) {
  const sent = await through.call("shell:emit", { event: "popup:open", payload: request });
  assert.equal(sent.ok, true, JSON.stringify(sent));
}

describe("popup page on the real program", () => {
  it("streams the translation from the vendor through the program's router", async () => {
    await setLanguage("vi");
    const { page, context, errors } = await openPopup();
    const before = vendor.state.requests.length;
    await showPopup(popupOpen({}));
    const answer = page.locator("[data-answer]");
    await page.getByRole("button", { name: "Sao chép" }).and(page.locator(":not([disabled])")).waitFor();
    assert.equal(await answer.textContent(), "Tôi sẽ kiểm tra <b>ngay</b>");
    assert.equal(await answer.locator("b").count(), 0);
    assert.equal(vendor.state.requests.length, before + 1);
    assert.equal(vendor.state.requests.at(-1).path, "/v1/messages");
    assert.equal(vendor.state.requests.at(-1).key, "sk-test");
    await screenshot(page, "real-popup-translation-vi");
    assert.deepEqual(errors, []);
  });

  it("loads no prototype chunk as the program's popup, and its first load stays under 150 KiB gzip", async () => {
    await setLanguage("vi");
    const popup = await preparePopup();
    const load = await firstLoad(popup.page, async () => {
      await popup.open();
      await showPopup(popupOpen({}));
      await popup.page.getByRole("button", { name: "Sao chép" }).and(popup.page.locator(":not([disabled])")).waitFor();
    });
    console.log(`popup on the real program, first load: ${(load.gzip / 1024).toFixed(1)} KiB gzip in ${load.files} files`);
    assert.ok(load.files > 0);
    assert.ok(load.gzip < 150 * 1024, `first load is ${load.gzip} bytes gzip`);
    assert.deepEqual(load.prototype, []);
  });

  it("reads Japanese with the program's analyser", async () => {
    await setLanguage("ja");
    const { page, context, errors } = await openPopup();
    await showPopup(popupOpen({ text: "東京に行きます", readingOnly: true }));
    const ruby = page.locator("[data-ruby]");
    await ruby.waitFor();
    assert.equal(await ruby.textContent().then((text) => text.includes("東京")), true);
    assert.ok((await ruby.locator("rt").allTextContents()).includes("とうきょう"));
    await page.locator("[data-popup]").press("Control+h");
    await page.locator("[data-kana]").waitFor();
    assert.ok((await page.locator("[data-kana] p").textContent()).startsWith("とうきょう"));
    await screenshot(page, "real-popup-reading-ja");
    assert.deepEqual(errors, []);
  });

  it("cycles keigo with Tab and asks again for a rewrite to the partner; Ctrl+M picks another model", async () => {
    await setLanguage("vi");
    const { page, context, errors } = await openPopup();
    const before = vendor.state.requests.length;
    await showPopup(popupOpen({ direction: "vi_ja", text: "Tôi sẽ kiểm tra", origin: "composer", inMessageBox: true }));
    const box = page.getByRole("textbox", { name: "Bản tiếng Nhật, có thể sửa" });
    await box.waitFor();
    assert.equal(await box.inputValue(), "確認いたします");
    assert.ok((await page.textContent("[data-popup]")).includes("Tôi sẽ kiểm tra"));
    const keigo = page.getByRole("combobox", { name: "Mức kính ngữ" });
    assert.equal(await keigo.inputValue(), "formal");
    assert.equal(vendor.state.requests.length, before + 1, program.log());

    // A new run may be answered within one frame, so the vendor's count says that it ran.
    await page.locator("[data-popup]").press("Tab");
    assert.equal(await keigo.inputValue(), "casual");
    await pollFor(() => vendor.state.requests.length, (count) => count === before + 2);
    assert.equal(vendor.state.requests.length, before + 2);
    await box.waitFor();

    await page.locator("[data-popup]").press("Control+m");
    const menu = page.getByRole("menu", { name: "Chọn AI dịch" });
    await menu.waitFor();
    await screenshot(page, "real-popup-switcher-vi");
    await menu.getByRole("group", { name: "Claude API" }).getByRole("menuitemradio", { name: "Haiku 5.5" }).click();
    await pollFor(() => vendor.state.requests.length, (count) => count === before + 3);
    assert.equal(vendor.state.requests.length, before + 3);
    await box.waitFor();
    assert.equal(vendor.state.requests.at(-1).body.model, "claude-haiku-5-5");
    assert.equal(vendor.state.requests.at(-2).body.model, "claude-sonnet-5-5");
    assert.deepEqual(errors, []);
  });

  for (const [language, title] of [
    ["vi", "API key Claude API không đúng"],
    ["ja", "Claude API の APIキーが正しくありません"],
  ]) {
    it(`shows the panel of a key the vendor refuses (${language})`, async () => {
      await setLanguage(language);
      vendor.state.refuse = true;
      try {
        const { page, context } = await openPopup();
        await showPopup(popupOpen({}));
        await page.getByRole("alert").filter({ hasText: title }).waitFor();
        await screenshot(page, `real-popup-bad-key-${language}`);
        await context.close();
      } finally {
        vendor.state.refuse = false;
      }
    });
  }
});

describe("popup road on the simulated desktop", () => {
  const simulated = async (cmd, args) => {
    const answer = await control.call(cmd, args);
    assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
    return answer.value;
  };
  const clipboard = () => simulated("sim:clipboard", {});
  const windowContent = async (id) => (await simulated("sim:window", { id })).content;

  it("streams the translation of the hotkey's selection and copies it with Enter", async () => {
    await setLanguage("vi");
    const text = "すぐ確認します";
    await simulated("sim:clipboard", { text: "user's own" });
    await simulated("sim:open_window", { id: 7, title: "general | Acme - Slack", exe: "/usr/bin/slack", content: text, selection: text, editable: false });
    const { page, context, errors } = await openPopup();
    const pressed = performance.now();
    assert.equal(await simulated("sim:press_hotkey", { text: "Ctrl+Alt+J" }), true);
    await page.waitForFunction(() => (document.querySelector("[data-answer]")?.textContent ?? "") !== "");
    console.log(`hotkey press to the first piece painted in the popup page (Chromium): ${(performance.now() - pressed).toFixed(1)} ms`);
    await page.getByRole("button", { name: "Sao chép" }).and(page.locator(":not([disabled])")).waitFor();
    assert.equal(await page.locator("[data-answer]").textContent(), "Tôi sẽ kiểm tra <b>ngay</b>");
    assert.equal(vendor.state.requests.at(-1).body.messages[0].content.includes(text), true);
    assert.equal(await page.locator("header [data-app]").getAttribute("aria-label"), "Slack");
    await screenshot(page, "sim-popup-translation-vi");

    await page.locator("[data-popup]").press("Enter");
    assert.equal(await pollFor(clipboard, (value) => value === "Tôi sẽ kiểm tra <b>ngay</b>"), "Tôi sẽ kiểm tra <b>ngay</b>");
    assert.deepEqual(errors, []);
  });

  it("pastes a reply typed in the popup into the chat box with Ctrl+Enter", async () => {
    await setLanguage("vi");
    const text = "明日までに確認お願いします";
    await simulated("sim:open_window", { id: 8, title: "general | Acme - Slack", exe: "/usr/bin/slack", content: text, selection: text, editable: true });
    const { page, context, errors } = await openPopup();
    assert.equal(await simulated("sim:press_hotkey", { text: "Ctrl+Alt+J" }), true);
    await page.getByRole("button", { name: "Sao chép" }).and(page.locator(":not([disabled])")).waitFor();
    await page.locator("[data-popup]").press("Control+Enter");
    const reply = page.locator("[data-reply-box]");
    await reply.fill("承知しました");
    await reply.press("Control+Enter");
    assert.equal(await pollFor(() => windowContent(8), (value) => value === "承知しました"), "承知しました");
    assert.deepEqual(errors, []);
  });
});

describe("answers in Japanese and Vietnamese from every HTTP vendor", () => {
  // Each answer's pieces, cut by bytes, would split a character: the page must still show every one.
  const answers = [
    {
      language: "Vietnamese",
      answer: "<translation>Cuộc họp ngày mai bắt đầu lúc mười giờ. Rất mong được hợp tác.</translation>",
      request: {},
      shown: async (page) => {
        await page.getByRole("button", { name: "Sao chép" }).and(page.locator(":not([disabled])")).waitFor();
        return page.locator("[data-answer]").textContent();
      },
      want: "Cuộc họp ngày mai bắt đầu lúc mười giờ. Rất mong được hợp tác.",
    },
    {
      language: "Japanese",
      answer: "<translation>明日の会議は十時からです。よろしくお願いいたします。</translation>" +
        "<back_translation>Cuộc họp ngày mai bắt đầu lúc mười giờ.</back_translation>",
      request: { direction: "vi_ja", text: "Cuộc họp ngày mai bắt đầu lúc mười giờ.", origin: "composer", inMessageBox: true },
      shown: async (page) => {
        const box = page.getByRole("textbox", { name: "Bản tiếng Nhật, có thể sửa" });
        await box.waitFor();
        return box.inputValue();
      },
      want: "明日の会議は十時からです。よろしくお願いいたします。",
    },
  ];
  const providers = ["anthropic", "openai", "gemini", "openrouter"];

  for (const { language, answer, request, shown, want } of answers) {
    it(`shows the ${language} answer exactly, from each vendor`, async () => {
      assert.ok(existsSync(vendorProgram), `${vendorProgram} is not built: build it first (cmake --build --preset default)`);
      const fake = spawn(vendorProgram, ["--answer", answer], { stdio: ["pipe", "pipe", "inherit"] });
      let own;
      let through;
      try {
        const origin = `http://${await waitForLine(fake, /listening on (127\.0\.0\.1:\d+)/, "the fake vendor")}`;
        own = await startProgram({
          TOLVENMARCH_TEST_API_ANTHROPIC: origin,
          TOLVENMARCH_TEST_API_OPENAI: origin,
          TOLVENMARCH_TEST_API_GEMINI: origin,
          TOLVENMARCH_TEST_API_OPENROUTER: origin,
        });
        through = await connectAs(own, "main");
        await translateWithAnthropic(through, { language: "vi" });
        for (const provider of providers.slice(1)) {
          assert.equal((await through.call("ai_key_set", { provider, key: `key-${provider}` })).ok, true);
        }
        for (const provider of providers) {
          const loaded = await through.call("settings_get");
          assert.equal((await through.call("settings_set", { value: { ...loaded.value, aiProvider: provider } })).ok, true);
          const { page, context, errors } = await openPopup(own);
          await showPopup(popupOpen(request), through);
          assert.equal(await shown(page), want, `${language} from ${provider}`);
          assert.deepEqual(errors, []);
          await context.close();
        }
      } finally {
        through?.close();
        await own?.stop();
        fake.stdin.end();
      }
    });
  }
});
