// The subtitles bar on a real display with the real WebKitGTK page (run it on a virtual one:
// `bash tests/scripts/virtual_display.sh node --experimental-websocket bench/subtitles_x11.mjs`).
// A meeting start that fails for want of a key shows the bar; the meeting's events then come from a
// test-bridge connection through `shell:emit`, which the program hands to the pages as it hands them
// the meeting's own (the listener's side up to the event is `BM_FinalLineToSentenceEvent`).
// - a sentence to its text painted in the bar: from the moment the event is sent to the page's own
//   mark of the first frame drawn with it (`subtitles:marks`, system clock), median and p95;
// - CPU of the program and of its web process while a partial line arrives every 200 ms and a
//   sentence with its translation every 2 s: the share of a core in each second, median over the run;
// - the web process's memory (PSS and anonymous PSS) before and after 2,400 sentences with their
//   translations, after 100 to warm it: 5 s after the last one and again 30 s later, once the web
//   process has had its round of giving freed memory back.
//   node --experimental-websocket bench/subtitles_x11.mjs [tolvenmarch] [seconds] [sentences]
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { check, connect, startOpenbox, startProgram } from "../tests/shell/scripts/program.mjs";
import { treePids } from "./tree_memory.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const programPath = process.argv[2] ?? resolve(here, "../build/src/tolvenmarch");
const seconds = Number(process.argv[3] ?? 60);
const sentenceCount = Number(process.argv[4] ?? 2400);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

const running = {
  running: true, meetingId: 7, ready: true, waiting: false, reconnecting: false, paused: false, app: "zoom",
  mode: "process", device: null, silent: false, error: null, errorCode: null, needsKey: false, muted: false,
  cloud: false, minutesUsedUp: false, monthUsedUp: false, cloudProblem: null,
};

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function cpuSeconds(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return (Number(fields[11]) + Number(fields[12])) / 100;
  } catch {
    return 0;
  }
}

const command = (pid) => { try { return readFileSync(`/proc/${pid}/comm`, "utf8").trim(); } catch { return ""; } };

// "Pss" and "Pss_Anon" of a process, in kB.
function pss(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+)`, "m"))?.[1] ?? 0);
  return { pss: field("Pss"), anon: field("Pss_Anon") };
}

const wm = await startOpenbox();
const program = startProgram(programPath, {}, { settings: { onboarded: true, meetingSubtitles: true } });
try {
  const port = await program.port;
  const main = await connect(port, { token: program.token, label: "main" });
  const bar = await connect(port, { token: program.token, label: "subtitles" });
  await bar.call("shell:ready");
  await main.call("meeting_start", { target: null });
  // The page has loaded once it has asked for its own size (149 high).
  for (let i = 0; i < 600; i++) {
    const frame = (await bar.call("shell:window_frame", { label: "subtitles" })).value;
    if (frame.visible && frame.height === 149) break;
    await sleep(50);
  }
  const emit = (payload) => bar.call("shell:emit", { event: "meeting", payload });
  await emit({ type: "state", state: running });
  let id = 0;
  const sentence = (text) => emit({ type: "sentence", id: ++id, lang: "ja", text, startMs: id * 2000, endMs: id * 2000 + 1500, translate: true });
  const translation = (text) => emit({ type: "translation", id, text, provider: "soniox" });

  // 1. A sentence to its painted text.
  const toPainted = [];
  const toHeard = [];
  for (let n = 0; n < 100; n++) {
    const sent = Date.now();
    await sentence(`明日の資料を送ってください、よろしくお願いします ${n}`);
    const wanted = id;
    let mark = null;
    for (let i = 0; i < 400 && !(mark?.painted); i++) {
      const asked = bar.messages.length;
      await bar.call("shell:emit", { event: "subtitles:marks-query", payload: null });
      const marks = (await bar.waitFor((m) => m.event === "subtitles:marks" && bar.messages.indexOf(m) >= asked)).payload;
      mark = marks.find((m) => m.id === wanted);
      if (!mark?.painted) await sleep(5);
    }
    check(mark?.painted, `sentence ${wanted} painted`);
    toPainted.push(mark.painted - sent);
    toHeard.push(mark.heard - sent);
    await translation(`Gửi giúp tài liệu ngày mai ${n}`);
    await sleep(100);
  }
  toPainted.sort((a, b) => a - b);
  toHeard.sort((a, b) => a - b);
  console.log(`sentence sent -> painted in the bar: median ${percentile(toPainted, 50).toFixed(1)} ms, ` +
              `p95 ${percentile(toPainted, 95).toFixed(1)} ms, max ${toPainted.at(-1).toFixed(1)} ms ` +
              `(sent -> reached the page: median ${percentile(toHeard, 50).toFixed(1)} ms, p95 ${percentile(toHeard, 95).toFixed(1)} ms; ${toPainted.length} sentences)`);

  // 2. CPU with a partial every 200 ms and a sentence every 2 s.
  const pids = treePids(program.child.pid);
  const web = pids.filter((pid) => command(pid).startsWith("WebKitWebProces"));
  const sample = () => ({ program: cpuSeconds(program.child.pid), web: web.reduce((sum, pid) => sum + cpuSeconds(pid), 0), at: performance.now() });
  const idleFrom = sample();
  await sleep(5000);
  const idleTo = sample();
  const idleWall = (idleTo.at - idleFrom.at) / 1000;
  console.log(`CPU with the bar shown and no event for ${idleWall.toFixed(1)} s: program ${((100 * (idleTo.program - idleFrom.program)) / idleWall).toFixed(2)} %, ` +
              `web process ${((100 * (idleTo.web - idleFrom.web)) / idleWall).toFixed(2)} % of a core`);
  const shares = { program: [], web: [], both: [] };
  let last = sample();
  const start = performance.now();
  let tick = 0;
  while (performance.now() - start < seconds * 1000) {
    tick++;
    if (tick % 10 === 0) {
      await sentence(`今日の会議の議事録を共有します ${tick}`);
      await translation(`Tôi sẽ chia sẻ biên bản cuộc họp hôm nay ${tick}`);
    } else {
      await emit({ type: "partial", text: `今日の会議の議事録を${"共有".repeat(tick % 10)}` });
    }
    const next = start + tick * 200;
    await sleep(Math.max(0, next - performance.now()));
    if (tick % 5 === 0) {
      const now = sample();
      const wall = (now.at - last.at) / 1000;
      shares.program.push((100 * (now.program - last.program)) / wall);
      shares.web.push((100 * (now.web - last.web)) / wall);
      shares.both.push((100 * (now.program + now.web - last.program - last.web)) / wall);
      last = now;
    }
  }
  const median = (values) => percentile([...values].sort((a, b) => a - b), 50);
  console.log(`CPU, a partial every 200 ms and a sentence every 2 s, median of ${shares.both.length} one-second samples: ` +
              `program + web process ${median(shares.both).toFixed(2)} % of a core (program ${median(shares.program).toFixed(2)} %, ` +
              `web process ${median(shares.web).toFixed(2)} %; means ${(shares.both.reduce((a, b) => a + b, 0) / shares.both.length).toFixed(2)} %)`);

  // 3. The web process's memory after many sentences.
  for (let n = 0; n < 100; n++) { await sentence(`準備 ${n}`); await translation(`chuẩn bị ${n}`); }
  await sleep(3000);
  const before = web.map(pss);
  for (let n = 0; n < sentenceCount; n++) {
    await sentence(`明日の資料を送ってください、よろしくお願いします ${n}`);
    await translation(`Gửi giúp tài liệu ngày mai, cảm ơn nhiều ${n}`);
  }
  await sleep(5000);
  const after = web.map(pss);
  const total = (list, key) => list.reduce((sum, m) => sum + m[key], 0);
  const growth = (when, later) =>
    console.log(`web process ${when} ${sentenceCount} sentences: PSS ${(total(before, "pss") / 1024).toFixed(1)} -> ${(total(later, "pss") / 1024).toFixed(1)} MB ` +
                `(${((total(later, "pss") - total(before, "pss")) / 1024).toFixed(2)} MB), anonymous ` +
                `${(total(before, "anon") / 1024).toFixed(1)} -> ${(total(later, "anon") / 1024).toFixed(1)} MB ` +
                `(${((total(later, "anon") - total(before, "anon")) / 1024).toFixed(2)} MB)`);
  growth("5 s after", after);
  // The script engine collects on its own schedule, and the web process gives freed memory back to
  // the system on its 30 s round: a reading soon after the burst can hold garbage not yet collected
  // or blocks not yet returned. The reading 35 s after shows what the page keeps.
  await sleep(30000);
  growth("35 s after", web.map(pss));
  main.close();
  bar.close();
} catch (error) {
  console.error(error.message, program.stderr());
  process.exitCode = 1;
} finally {
  program.child.kill("SIGTERM");
  wm.kill("SIGTERM");
}
