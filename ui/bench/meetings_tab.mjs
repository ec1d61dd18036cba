// The open Meetings tab's cost per new sentence of a running meeting, by the meeting's length. The built
// main page runs in Chromium against a page-side stand-in for the program that holds the meeting's
// sentences and answers `meetings_list` and `meeting_sentences` (with `after`) from them. For each
// length the tab opens on the meeting, then, one burst at a time, a new sentence is filed with the
// translation of the one before, and the `sentence` and `translation` events go to the page; each step
// waits until the new row and the translation are drawn. The renderer's main-thread time over the steps
// (Chromium's TaskDuration, with its script and layout shares) and the calls' answer sizes give the
// figures per sentence.
//   node ui/bench/meetings_tab.mjs [dist folder] [steps]
import { resolve } from "node:path";
import { fakeProgramScript, launchBrowser, serveDist, distDir } from "../tests/browser/harness.mjs";

const dist = resolve(process.argv[2] ?? distDir);
const steps = Number(process.argv[3] ?? 20);
const lengths = [10, 300, 3000];

// The stand-in's meeting: id 5, running, with `length` sentences already filed.
function meetingScript(length) {
  return `
    (() => {
      const sentences = [];
      const add = (n, translated) => sentences.push({
        id: n, startMs: n * 3000, endMs: n * 3000 + 2500, lang: "ja",
        source: "明日の資料を送ってください " + n, translation: translated ? "Gửi giúp tài liệu ngày mai " + n : null,
      });
      for (let n = 1; n <= ${length}; n++) add(n, true);
      let answered = 0;
      window.__meeting = {
        sentences,
        answeredRows: () => answered,
        file(n) {
          add(n, false);
          sentences[sentences.length - 2].translation = "Gửi giúp tài liệu ngày mai " + (n - 1);
          window.__fakeProgram.event("meeting", { type: "sentence", id: n, lang: "ja", text: "", startMs: 0, endMs: 0, translate: true });
          window.__fakeProgram.event("meeting", { type: "translation", id: n - 1, text: "", provider: "soniox" });
        },
        list: () => [{ id: 5, app: "zoom", startedAt: Date.now() - 600000, endedAt: null, sentences: sentences.length }],
        read(args) {
          const rows = sentences.filter((s) => args.after === undefined || args.after === null || s.id > args.after);
          answered += rows.length;
          return rows.map((s) => ({ ...s }));
        },
      };
    })();
  `;
}

const handlers = `({
  meetings_list: () => window.__meeting.list(),
  meeting_sentences: (args) => window.__meeting.read(args),
})`;

async function metrics(cdp) {
  const { metrics: list } = await cdp.send("Performance.getMetrics");
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

async function measure(browser, url, length) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.addInitScript(meetingScript(length));
    await page.addInitScript(
      fakeProgramScript({
        label: "main",
        settings: { onboarded: true, meetingSubtitles: true, language: "vi" },
        onReady: [["ui:open-tab", "meetings"]],
        handlers,
      }),
    );
    await page.goto(url);
    await page.waitForFunction((n) => document.querySelectorAll("[data-sentence]").length === n, length, { timeout: 60_000 });
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    const rowsBefore = await page.evaluate(() => window.__meeting.answeredRows());
    const before = await metrics(cdp);
    for (let k = 1; k <= steps; k++) {
      const n = length + k;
      await page.evaluate((id) => window.__meeting.file(id), n);
      await page.waitForFunction(
        // The last two rows only, so that the waiting costs the same at every length.
        (id) => {
          // Rows sit in blocks, or (in earlier builds) right in the transcript.
          let row = document.querySelector("[data-testid=transcript]")?.lastElementChild;
          if (row && !row.hasAttribute("data-sentence")) row = row.lastElementChild;
          const previous = row?.previousElementSibling ?? row?.parentElement?.previousElementSibling?.lastElementChild;
          return row?.getAttribute("data-sentence") === String(id) && previous?.textContent?.includes(`Gửi giúp tài liệu ngày mai ${id - 1}`);
        },
        n,
        { timeout: 30_000, polling: 50 },
      );
    }
    const after = await metrics(cdp);
    const rows = (await page.evaluate(() => window.__meeting.answeredRows())) - rowsBefore;
    const per = (name) => ((after[name] - before[name]) * 1000) / steps;
    const count = await page.evaluate(() => document.querySelector("[data-meeting='5']")?.textContent ?? "");
    return { task: per("TaskDuration"), script: per("ScriptDuration"), layout: per("LayoutDuration") + per("RecalcStyleDuration"), rows: rows / steps, count };
  } finally {
    await context.close();
  }
}

const server = await serveDist(dist);
const browser = await launchBrowser();
try {
  console.log(`Meetings tab, per new sentence (${steps} sentences, each with the previous one's translation), pages from ${dist}:`);
  for (const length of lengths) {
    const m = await measure(browser, server.url, length);
    console.log(
      `  ${String(length).padStart(5)} sentences: main thread ${m.task.toFixed(2)} ms (script ${m.script.toFixed(2)} ms, ` +
        `style and layout ${m.layout.toFixed(2)} ms), ${m.rows.toFixed(1)} rows fetched; list shows "${m.count.trim()}"`,
    );
  }
} finally {
  await browser.close();
  await server.close();
}
