// The open Meetings tab's cost per new sentence of a running meeting, by the meeting's length and by
// the history's size. The built main page runs in Chromium against a page-side stand-in for the
// program that holds the meetings and answers `meetings_list` and `meeting_sentences` (with `after`)
// from them. For each case the tab opens, then, one burst at a time, a new sentence is filed with the
// translation of the one before, and the `sentence` and `translation` events go to the page; each step
// waits until what the tab shows of it is drawn: the new row and the translation when the tab is on
// the running meeting, the running meeting's count in the list when it is on an ended one. The
// renderer's main-thread time over the steps (Chromium's TaskDuration, with its script and layout
// shares), the rows of transcript and the list entries the calls answered give the figures per
// sentence. The cases: the running meeting of 10, 300 and 3,000 sentences alone; one of 50 sentences
// with no earlier meeting and with 200 earlier meetings of 1,000 sentences each (200,050 sentences);
// and the tab on an ended meeting of 1,000 sentences while that running meeting goes on, with one and
// with 200 earlier meetings.
//   node ui/bench/meetings_tab.mjs [dist folder] [steps]
import { resolve } from "node:path";
import { fakeProgramScript, launchBrowser, serveDist, distDir } from "../tests/browser/harness.mjs";

const dist = resolve(process.argv[2] ?? distDir);
const steps = Number(process.argv[3] ?? 20);
const RUNNING = 5;
const OLDEST = 100;
const EACH = 1000;
const cases = [
  { length: 10, earlier: 0, shown: "running" },
  { length: 300, earlier: 0, shown: "running" },
  { length: 3000, earlier: 0, shown: "running" },
  { length: 50, earlier: 0, shown: "running" },
  { length: 50, earlier: 200, shown: "running" },
  { length: 50, earlier: 1, shown: "ended" },
  { length: 50, earlier: 200, shown: "ended" },
];

// The stand-in's meetings: the running one (id 5) with `length` sentences already filed, and `earlier`
// ended meetings (ids from 100, the oldest first) of EACH sentences, whose rows are made when asked for.
function meetingScript({ length, earlier }) {
  return `
    (() => {
      const row = (n, translated) => ({
        id: n, startMs: n * 3000, endMs: n * 3000 + 2500, lang: "ja",
        source: "明日の資料を送ってください " + n, translation: translated ? "Gửi giúp tài liệu ngày mai " + n : null,
      });
      const sentences = [];
      const add = (n, translated) => sentences.push(row(n, translated));
      // The running meeting's sentence ids come after every earlier one's.
      const first = ${earlier} * ${EACH} + 1;
      for (let n = first; n < first + ${length}; n++) add(n, true);
      let answered = 0;
      let listed = 0;
      const now = Date.now();
      const earlier = [];
      for (let k = 0; k < ${earlier}; k++) {
        const startedAt = now - (${earlier} - k) * 86_400_000;
        earlier.push({ id: ${OLDEST} + k, app: "ms-teams.exe", startedAt, endedAt: startedAt + 3_600_000, sentences: ${EACH} });
      }
      window.__meeting = {
        sentences,
        last: () => sentences[sentences.length - 1].id,
        answered: () => answered,
        listed: () => listed,
        file(n) {
          add(n, false);
          sentences[sentences.length - 2].translation = "Gửi giúp tài liệu ngày mai " + (n - 1);
          window.__fakeProgram.event("meeting", { type: "sentence", id: n, lang: "ja", text: "", startMs: 0, endMs: 0, translate: true });
          window.__fakeProgram.event("meeting", { type: "translation", id: n - 1, text: "", provider: "soniox" });
        },
        list() {
          const all = [{ id: ${RUNNING}, app: "zoom", startedAt: now - 600000, endedAt: null, sentences: sentences.length }, ...[...earlier].reverse()];
          listed += all.length;
          return all.map((m) => ({ ...m }));
        },
        read(args) {
          const after = args.after === undefined || args.after === null ? -1 : args.after;
          let rows;
          if (args.id === ${RUNNING}) {
            rows = sentences.filter((s) => s.id > after).map((s) => ({ ...s }));
          } else {
            const base = (args.id - ${OLDEST}) * ${EACH};
            rows = [];
            for (let n = base + 1; n <= base + ${EACH}; n++) if (n > after) rows.push(row(n, true));
          }
          answered += rows.length;
          return rows;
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

// Waits until the last two transcript rows are the new sentence and the previous one's translation
// (the last two rows only, so that the waiting costs the same at every length).
function rowsDrawn(page, n) {
  return page.waitForFunction(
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

// Waits until the running meeting's entry in the list counts `count` sentences.
function countDrawn(page, count) {
  return page.waitForFunction(
    ({ id, count }) => document.querySelector(`[data-meeting='${id}']`)?.textContent?.includes(` ${count} câu`),
    { id: RUNNING, count },
    { timeout: 30_000, polling: 50 },
  );
}

async function measure(browser, url, { length, earlier, shown }) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.addInitScript(meetingScript({ length, earlier }));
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
    if (shown === "ended") {
      await page.click(`[data-meeting='${OLDEST}']`);
      await page.waitForFunction(
        (n) => document.querySelector("[data-sentence]")?.getAttribute("data-sentence") === "1" && document.querySelectorAll("[data-sentence]").length === n,
        EACH,
        { timeout: 60_000 },
      );
    }
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    const rowsBefore = await page.evaluate(() => window.__meeting.answered());
    const listedBefore = await page.evaluate(() => window.__meeting.listed());
    const before = await metrics(cdp);
    for (let k = 1; k <= steps; k++) {
      const n = await page.evaluate(() => window.__meeting.last() + 1);
      await page.evaluate((id) => window.__meeting.file(id), n);
      if (shown === "running") await rowsDrawn(page, n);
      else await countDrawn(page, length + k);
    }
    const after = await metrics(cdp);
    const rows = (await page.evaluate(() => window.__meeting.answered())) - rowsBefore;
    const listed = (await page.evaluate(() => window.__meeting.listed())) - listedBefore;
    const per = (name) => ((after[name] - before[name]) * 1000) / steps;
    const count = await page.evaluate((id) => document.querySelector(`[data-meeting='${id}']`)?.textContent ?? "", RUNNING);
    return {
      task: per("TaskDuration"),
      script: per("ScriptDuration"),
      layout: per("LayoutDuration") + per("RecalcStyleDuration"),
      rows: rows / steps,
      listed: listed / steps,
      count,
    };
  } finally {
    await context.close();
  }
}

const server = await serveDist(dist);
const browser = await launchBrowser();
try {
  console.log(`Meetings tab, per new sentence (${steps} sentences, each with the previous one's translation), pages from ${dist}:`);
  for (const c of cases) {
    const m = await measure(browser, server.url, c);
    const history = c.earlier === 0 ? "no earlier meeting" : `${c.earlier} earlier meeting${c.earlier > 1 ? "s" : ""} of ${EACH}`;
    console.log(
      `  on the ${c.shown.padEnd(7)} meeting, running meeting of ${String(c.length).padStart(4)} sentences, ${history.padEnd(29)}: ` +
        `main thread ${m.task.toFixed(2)} ms (script ${m.script.toFixed(2)} ms, style and layout ${m.layout.toFixed(2)} ms), ` +
        `${m.rows.toFixed(1)} rows and ${m.listed.toFixed(1)} list entries fetched; list shows "${m.count.trim()}"`,
    );
  }
} finally {
  await browser.close();
  await server.close();
}
