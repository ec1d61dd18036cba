// The real program's settings pages as a new Linux user reads them, in Vietnamese and Japanese, through the
// test bridge on the simulated desktop: the pages name Linux and its forms, never Windows, and a Wayland
// session's shortcut notice names the desktop by its own name. The program must be built first (see
// realProgram.test.mjs).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { browserChecks, connectAs, joinProgram, openProgramSettings, startProgram } from "./harness.mjs";

const checks = browserChecks();

/** A running program with an onboarded user of `language`; `env` adds variables. Stop it when done. */
async function onboardedProgram(language, env = {}) {
  const program = await startProgram(env);
  const control = await connectAs(program, "popup");
  try {
    const loaded = await control.call("settings_get");
    assert.equal(loaded.ok, true, JSON.stringify(loaded));
    const saved = await control.call("settings_set", { value: { ...loaded.value, onboarded: true, language } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
  } finally {
    control.close();
  }
  return program;
}

const general = {
  vi: { section: "Chung", autostart: "Khởi động cùng Linux", windows: /Windows/, example: "vd: bitwarden" },
  ja: { section: "一般", autostart: "Linux 起動時に開始", windows: /Windows/, example: "例: bitwarden" },
};

for (const language of ["vi", "ja"]) {
  const w = general[language];
  describe(`general section of the real Linux program (${language})`, () => {
    let program;
    before(async () => {
      program = await onboardedProgram(language);
    });
    after(() => program?.stop());

    it("names Linux on the autostart row and its switch, and a Linux program as the blocked example", async () => {
      const context = await checks.newContext();
      try {
        const { page, errors } = await openProgramSettings(context, program, checks.url, w.section);
        const row = page.locator(`[data-row="${w.autostart}"]`);
        await row.waitFor();
        await row.getByRole("switch", { name: w.autostart }).waitFor();
        const text = await page.locator("main, body").first().innerText();
        assert.doesNotMatch(text, w.windows);
        const placeholders = await page.locator("input[placeholder]").evaluateAll((inputs) => inputs.map((input) => input.placeholder));
        assert.ok(placeholders.includes(w.example), JSON.stringify(placeholders));
        assert.ok(!placeholders.some((placeholder) => /\.exe\b/i.test(placeholder)), JSON.stringify(placeholders));
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  });
}

const wayland = {
  vi: {
    section: "Thao tác nhanh",
    named: "Phiên này dùng Wayland: phím tắt do GNOME quản lý. Hãy đổi chúng trong phần cài đặt bàn phím của GNOME.",
    unnamed: "Phiên này dùng Wayland: phím tắt do môi trường desktop quản lý. Hãy đổi chúng trong phần cài đặt bàn phím của desktop.",
    hint: "Phím tắt hoạt động trong mọi ứng dụng.",
    change: "Bấm vào một tổ hợp để đổi",
  },
  ja: {
    section: "クイック操作",
    named: "このセッションは Wayland のため、ショートカットは GNOME が管理しています。GNOME のキーボード設定で変更してください。",
    unnamed: "このセッションは Wayland のため、ショートカットはデスクトップ環境が管理しています。デスクトップのキーボード設定で変更してください。",
    hint: "どのアプリでも使えます。",
    change: "組み合わせをクリックすると変更できます",
  },
};

for (const language of ["vi", "ja"]) {
  const w = wayland[language];
  for (const [desktop, notice] of [["ubuntu:GNOME", w.named], ["", w.unnamed]]) {
    describe(`shortcuts of a Wayland session with XDG_CURRENT_DESKTOP=${JSON.stringify(desktop)} (${language})`, () => {
      let program;
      before(async () => {
        program = await onboardedProgram(language, { XDG_SESSION_TYPE: "wayland", XDG_CURRENT_DESKTOP: desktop });
      });
      after(() => program?.stop());

      it("names the desktop by its own name, or by none, and offers no change of the shortcuts", async () => {
        const context = await checks.newContext();
        try {
          const { page, errors } = await openProgramSettings(context, program, checks.url, w.section);
          const shown = page.locator("[data-notice=hotkey-owner]");
          await shown.waitFor();
          assert.equal((await shown.innerText()).trim(), notice);
          const text = await page.locator("body").innerText();
          assert.ok(text.includes(w.hint), text);
          assert.ok(!text.includes(w.change), text);
          assert.doesNotMatch(text, /do desktop quản lý|do ubuntu|ubuntu が|は desktop が/);
          assert.deepEqual(errors, []);
        } finally {
          await context.close();
        }
      });
    });
  }
}
