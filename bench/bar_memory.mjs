#!/usr/bin/env node
// The memory of the stand-alone subtitle bar beside the full program's, both idle with the bar shown,
// on a virtual display with openbox: the bar started by tolvenmarch_test_bar_parent and shown by it;
// the full program started onboarded in the background with its bar shown by a meeting start (which
// fails for want of a key but shows the bar). Each figure is the process and the web engine's
// processes below it, once two samples a second apart are within 512 kB (at least 4 s after the bar
// showed): PSS and "alone" in MB (tree_memory.mjs says what they mean; "alone" needs root).
//   bash tests/scripts/virtual_display.sh node --experimental-websocket bench/bar_memory.mjs \
//     [tolvenmarch] [bar parent]
import { spawn } from "node:child_process";
import { sleep, startOpenbox, until } from "../tests/subtitles/scripts/x11_desktop.mjs";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { randomBytes } from "node:crypto";
import { connect, startProgram } from "../tests/shell/scripts/program.mjs";
import { treeMemory } from "./tree_memory.mjs";

const build = join(dirname(fileURLToPath(import.meta.url)), "..", "build");
const [binary = join(build, "src", "tolvenmarch"), parentProgram = join(build, "tests", "tolvenmarch_test_bar_parent")] =
  process.argv.slice(2);


function folders() {
  const home = mkdtempSync(join(tmpdir(), "tolvenmarch-bar-memory-"));
  return { HOME: home, XDG_CONFIG_HOME: join(home, "config"), XDG_DATA_HOME: join(home, "data") };
}

async function settled(pid) {
  await sleep(4000);
  let last = treeMemory(pid);
  for (let i = 0; i < 30; i++) {
    await sleep(1000);
    const now = treeMemory(pid);
    if (Math.abs(now.alone - last.alone) <= 512 && Math.abs(now.pss - last.pss) <= 512) return now;
    last = now;
  }
  return last;
}

const shownOn = (page) => until(async () => (await page.call("shell:window_frame", { label: "subtitles" })).value.visible,
  "the bar shown");

async function barFigures() {
  const token = randomBytes(16).toString("hex");
  const parent = spawn(parentProgram, [binary], {
    env: { ...process.env, ...folders(), TOLVENMARCH_TEST_BRIDGE: `0:${token}` },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let reports = "";
  let stderr = "";
  parent.stdout.on("data", (d) => { reports += d; });
  parent.stderr.on("data", (d) => { stderr += d; });
  const port = Number((await until(() => stderr.match(/test bridge listening on 127\.0\.0\.1:(\d+)/), "the bar"))[1]);
  const page = await connect(port, { token, label: "subtitles" });
  await until(() => reports.includes("answered meeting_state"), "the bar's page");
  parent.stdin.write("show\n");
  await shownOn(page);
  const barPid = Number(readFileSync(`/proc/${parent.pid}/task/${parent.pid}/children`, "utf8").trim().split(" ")[0]);
  const figures = await settled(barPid);
  page.close();
  parent.stdin.write("close\n");
  await new Promise((resolve) => parent.on("exit", resolve));
  return figures;
}

async function fullFigures() {
  const program = startProgram(binary, folders(), { args: ["--background"], settings: { onboarded: true, meetingSubtitles: true } });
  const port = await program.port;
  const main = await connect(port, { token: program.token, label: "main" });
  const bar = await connect(port, { token: program.token, label: "subtitles" });
  await main.call("meeting_start", { target: null });
  await shownOn(bar);
  const figures = await settled(program.child.pid);
  main.close();
  bar.close();
  program.child.kill("SIGTERM");
  await new Promise((resolve) => program.child.once("exit", resolve));
  return figures;
}

const wm = await startOpenbox();
try {
  const mb = (kb) => (kb / 1024).toFixed(1);
  const describe = (what, f) =>
    `${what}: PSS ${mb(f.pss)} MB, alone ${mb(f.alone)} MB (${f.rows.map((r) => `${r.name} ${mb(r.pss)}`).join(", ")})`;
  const bar = await barFigures();
  const full = await fullFigures();
  console.log(describe("stand-alone bar", bar));
  console.log(describe("full program", full));
} catch (error) {
  console.error(error.message);
  process.exitCode = 1;
} finally {
  wm.kill("SIGTERM");
}
