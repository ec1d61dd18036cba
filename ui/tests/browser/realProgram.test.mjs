// The pages against the real program on the simulated desktop, through its test bridge: a settings
// change that another window saves reaches this window's store, and the file on disk holds it.
// The program must be built first (`cmake --build --preset default`, or TOLVENMARCH_PROGRAM names it):
// without it this check fails rather than passing unseen.
import { it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { recordMeetings } from "../../../tests/meeting/scripts/recorded_meetings.mjs";
import { browserChecks, connectAs, joinProgram, screenshot, startProgram } from "./harness.mjs";

let program;

const checks = browserChecks({
  setUp: async () => {
    program = await startProgram();
  },
  tearDown: () => program?.stop(),
});

it("a settings change saved by another window reaches this window", async () => {
  const context = await checks.newContext();
  const page = await context.newPage();
  await joinProgram(page, program, "main");
  await page.goto(checks.url);
  await page.locator("[data-testid=onboarding]").waitFor();

  const popup = await connectAs(program, "popup");
  const loaded = await popup.call("settings_get");
  assert.equal(loaded.ok, true, JSON.stringify(loaded));
  assert.equal(loaded.value.language, "vi");
  const saved = await popup.call("settings_set", { value: { ...loaded.value, onboarded: true, theme: "dark" } });
  assert.deepEqual(saved, { id: 2, ok: true, value: { failedHotkeys: [], autostartBlocked: false } });

  await page.locator("[data-testid=main-window]").waitFor();
  const stored = JSON.parse(readFileSync(join(program.home, "config", "com.tolvenmarch.desktop", "settings.json"), "utf8"));
  assert.equal(stored.onboarded, true);
  assert.equal(stored.theme, "dark");
  await screenshot(page, "real-program-main");
  popup.close();
});

it("the meetings tab lists, shows, saves and deletes the recorded meetings", async () => {
  const own = await startProgram();
  try {
    const popup = await connectAs(own, "popup");
    const loaded = await popup.call("settings_get");
    const saved = await popup.call("settings_set", { value: { ...loaded.value, onboarded: true, meetingSubtitles: true } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    recordMeetings(join(own.home, "data", "com.tolvenmarch.desktop", "history.db"));

    const context = await checks.newContext();
    const page = await context.newPage();
    await joinProgram(page, own, "main");
    await page.goto(checks.url);
    await page.getByRole("button", { name: "Cuộc họp" }).click();
    await page.locator("[data-testid=meetings-tab]").waitFor();
    await page.locator("[data-meeting='2'][aria-current=page]").waitFor();
    assert.match(await page.locator("[data-meeting='2']").textContent(), /Teams.*1 giờ 30 phút · 2 câu/);
    await page.locator("[data-sentence]").nth(1).waitFor();
    assert.deepEqual(await page.locator("[data-sentence] span").allTextContents(), ["0:04", "1:02:05"]);

    const target = join(own.home, "meeting.md");
    assert.equal((await popup.call("sim:file_choice", { path: target })).ok, true);
    await page.getByRole("button", { name: "Lưu Markdown" }).click();
    await page.getByText(`Đã lưu vào ${target}`).waitFor();
    const markdown = readFileSync(target, "utf8");
    assert.match(markdown, /^# Cuộc họp · Teams\n\n.+ 09:30\n\n\*\*0:04\*\* 確認します\n> Tôi sẽ kiểm tra\n\n\*\*1:02:05\*\* Dạ vâng\n$/);
    const dialogs = (await popup.call("sim:file_dialogs")).value;
    assert.equal(dialogs.at(-1).name, "meeting-2025-11-07-0930-teams.md");
    await screenshot(page, "real-program-meetings");

    await page.getByRole("button", { name: "Xóa", exact: true }).click();
    await page.getByText("Xóa cuộc họp này?").waitFor();
    await page.getByRole("button", { name: "Xóa", exact: true }).click();
    await page.getByText("Đã xóa cuộc họp").waitFor();
    await page.locator("[data-meeting='1'][aria-current=page]").waitFor();
    assert.equal(await page.locator("[data-meeting='2']").count(), 0);
    assert.equal((await popup.call("meeting_sentences", { id: 2 })).error, "no such meeting");
    popup.close();
  } finally {
    await own.stop();
  }
});
