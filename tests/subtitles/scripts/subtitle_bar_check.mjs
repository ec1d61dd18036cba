// The stand-alone subtitle bar as its parent sees it, on the simulated desktop: this script is the
// parent (it writes the bar's standard input and reads its standard output) and, through the test
// bridge, the bar's page.
// Usage: node --experimental-websocket subtitle_bar_check.mjs <tolvenmarch>
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { randomBytes } from "node:crypto";
import { check, connect } from "../../shell/scripts/program.mjs";

const binary = process.argv[2];

// Starts `tolvenmarch --subtitles-bar` with piped standard streams; standard output is read as lines.
function startBar(env = {}) {
  const token = randomBytes(16).toString("hex");
  const home = mkdtempSync(join(tmpdir(), "tolvenmarch-bar-"));
  const child = spawn(binary, ["--subtitles-bar"], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, "config"), XDG_DATA_HOME: join(home, "data"),
           TOLVENMARCH_PLATFORM: "sim", TOLVENMARCH_TEST_BRIDGE: `0:${token}`, ...env },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let stderr = "";
  let out = "";
  const lines = [];
  const waiters = [];
  const settle = () => {
    for (const w of [...waiters]) if (w.ready()) { waiters.splice(waiters.indexOf(w), 1); w.resolve(); }
  };
  child.stdout.on("data", (d) => {
    out += d;
    let end;
    while ((end = out.indexOf("\n")) >= 0) { lines.push(out.slice(0, end)); out = out.slice(end + 1); }
    settle();
  });
  child.stderr.on("data", (d) => { stderr += d; settle(); });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => { settle(); resolve({ code, signal }); }));
  const until = (ready, what, ms = 20000) => new Promise((resolve, reject) => {
    if (ready()) return resolve();
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}; stderr: ${stderr}`)), ms);
    waiters.push({ ready, resolve: () => { clearTimeout(timer); resolve(); } });
  });
  const port = until(() => /test bridge listening on 127\.0\.0\.1:(\d+)/.test(stderr), "the test bridge")
    .then(() => Number(stderr.match(/test bridge listening on 127\.0\.0\.1:(\d+)/)[1]));
  return {
    child, token, lines, exited, port,
    stderr: () => stderr,
    send: (line) => child.stdin.write(line + "\n"),
    line: (n) => until(() => lines.length >= n, `standard output line ${n}`).then(() => lines[n - 1]),
    stderrHas: (text) => until(() => stderr.includes(text), JSON.stringify(text)),
  };
}

async function page(bar) {
  return connect(await bar.port, { token: bar.token, label: "subtitles" });
}

// The relay, the local commands, the parent's replies, events and show, and the end of input.
async function relayAndReplies() {
  const bar = startBar();
  const p = await page(bar);

  const sized = await p.call("subtitles_size", { width: 800, height: 160 });
  check(sized.ok === true && sized.value === null, `subtitles_size runs in the bar: ${JSON.stringify(sized)}`);

  const state = p.call("meeting_state");
  check(await bar.line(1) === '{"type":"invoke","id":1,"cmd":"meeting_state","args":{}}',
        `first relayed call: ${bar.lines[0]}`);
  bar.send('{"type":"reply","id":1,"ok":true,"value":{"running":false,"app":null}}');
  const answered = await state;
  check(answered.ok === true && JSON.stringify(answered.value) === '{"running":false,"app":null}',
        `meeting_state answered with the parent's value: ${JSON.stringify(answered)}`);

  // The page's own arguments, in its order and with its number kinds.
  // Calls 2 to 5 are never answered: their waits running out later (a loaded machine can take
  // longer than the wait for this whole check) are no failure.
  const ordered = p.call("meeting_open_record", { z: 1, a: [2.5, -3], m: { y: null, b: "é" } });
  ordered.catch(() => {});
  check(await bar.line(2) === '{"type":"invoke","id":2,"cmd":"meeting_open_record","args":{"z":1,"a":[2.5,-3],"m":{"y":null,"b":"é"}}}',
        `second relayed call: ${bar.lines[1]}`);

  for (const name of ["subtitles_", "subtitles_x"]) {
    const refused = await p.call(name);
    check(refused.ok === false && refused.error === `Command ${name} not found`,
          `${name} is refused in the bar: ${JSON.stringify(refused)}`);
  }
  // Nothing was relayed for them: the next relayed call takes id 3.
  const pending = [3, 4, 5, 6, 7].map(() => p.call("meeting_pause"));
  for (const call of pending.slice(0, 3)) call.catch(() => {});
  check(await bar.line(7) === '{"type":"invoke","id":7,"cmd":"meeting_pause","args":{}}', `ids 3 to 7: ${bar.lines.slice(2)}`);
  check(bar.lines[2] === '{"type":"invoke","id":3,"cmd":"meeting_pause","args":{}}', `id 3: ${bar.lines[2]}`);

  bar.send('{"type":"reply","id":7,"ok":false,"value":"x"}');
  const rejected = await pending[4];
  check(rejected.ok === false && rejected.error === "x", `call 7 rejected with the parent's text: ${JSON.stringify(rejected)}`);
  bar.send('{"type":"reply","id":7,"ok":true,"value":1}');
  bar.send('{"type":"reply","id":99,"ok":true,"value":1}');
  bar.send('{"type":"reply","id":6,"ok":true,"value":[1,2.0,"три"]}');
  const sixth = await pending[3];
  check(sixth.ok === true && JSON.stringify(sixth.value) === '[1,2,"три"]', `call 6 answered: ${JSON.stringify(sixth)}`);

  bar.send('{"type":"event","name":"meeting","payload":{"type":"partial","text":"はい"}}');
  const event = await p.waitFor((m) => m.event === "meeting");
  check(JSON.stringify(event.payload) === '{"type":"partial","text":"はい"}', `the event reaches the page: ${JSON.stringify(event)}`);

  bar.send('{"type":"Show"}');
  await bar.stderrHas('subtitle bar: the app said {"type":"Show"}: unknown variant `Show`, expected one of `show`, `event`, `reply` at line 1 column 14\n');
  bar.send("");
  await bar.stderrHas("subtitle bar: the app said : EOF while parsing a value at line 1 column 0\n");
  // A long line that does not read is echoed by its head only.
  const before = bar.stderr().length;
  bar.send("x".repeat(100_000));
  await bar.stderrHas(`subtitle bar: the app said ${"x".repeat(200)}…: expected value at line 1 column 1\n`);
  check(bar.stderr().length - before < 1000, `the echo is cut: ${bar.stderr().length - before} bytes`);
  // A line past 1 MiB is refused by its length, whatever it holds, and reading goes on.
  const huge = `{"type":"event","name":"meeting","payload":{"type":"partial","text":"${"y".repeat(3 * 1024 * 1024)}"}}`;
  bar.send(huge);
  await bar.stderrHas(`subtitle bar: the app said ${huge.slice(0, 200)}…: a line of ${huge.length} bytes, more than 1048576\n`);
  const hidden = await p.call("shell:window_frame", { label: "subtitles" });
  check(hidden.ok && hidden.value.visible === false, `the bar starts hidden: ${JSON.stringify(hidden)}`);
  bar.send('{"type":"show"}');
  let frame;
  for (let i = 0; i < 200; i++) {
    frame = await p.call("shell:window_frame", { label: "subtitles" });
    if (frame.value?.visible) break;
    await new Promise((r) => setTimeout(r, 25));
  }
  check(frame.value?.visible === true, `show shows the bar after a line that did not read: ${JSON.stringify(frame)}`);

  // The second reply for 7 and the one for 99 went nowhere: each call got one answer.
  for (const id of [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14])
    check(p.messages.filter((m) => m.id === id && "ok" in m).length <= 1, `one answer for page call ${id}`);
  check(!p.messages.some((m) => m.id === 3 && "ok" in m), "call 3 is still pending");

  // The end of input ends the bar with calls 3, 4, 5 and 2 still waiting.
  bar.child.stdin.end();
  const { code, signal } = await bar.exited;
  check(code === 0 && signal === null, `exit code at the end of input: ${code} ${signal}`);
  check(bar.lines.every((l) => JSON.parse(l).type === "invoke"), "standard output carries invoke lines only");
  check(bar.lines.length === 7, `seven relayed calls: ${bar.lines.length}`);
}

// The page's close button hides the bar, which ends the process.
async function hideEnds() {
  const bar = startBar();
  const p = await page(bar);
  bar.send('{"type":"show"}');
  p.call("subtitles_hide").catch(() => {});  // the bar ends before it answers
  const { code, signal } = await bar.exited;
  check(code === 0 && signal === null, `exit code after subtitles_hide: ${code} ${signal}`);
  check(bar.lines.length === 0, `nothing relayed: ${bar.lines}`);
}

// A parent that stopped reading: the relayed call is refused, and later calls try again.
async function outputGone() {
  const bar = startBar();
  const p = await page(bar);
  // Destroying the stream closes the pipe's read end only later, on node's loop: until then the
  // bar's line would still go into the pipe and the call would wait for a reply.
  const readEndClosed = new Promise((resolve) => bar.child.stdout.once("close", resolve));
  bar.child.stdout.destroy();
  await readEndClosed;
  for (const cmd of ["meeting_state", "meeting_stop"]) {
    const gone = await p.call(cmd);
    check(gone.ok === false && gone.error === "the app is gone", `${cmd} without a reader: ${JSON.stringify(gone)}`);
  }
  bar.child.stdin.end();
  const { code } = await bar.exited;
  check(code === 0, `exit code: ${code}`);
}

// A parent that stops reading for a while: the bar's own commands are still answered (its event loop
// never waits on the parent's pipe), and the relayed lines reach the parent whole once it reads again.
async function parentNotReading() {
  const bar = startBar();
  const p = await page(bar);
  bar.child.stdout.pause();
  const big = "y".repeat(50_000);
  const relayed = Array.from({ length: 20 }, () => p.call("meeting_state", { big }));
  for (const call of relayed) call.catch(() => {});
  const answered = await Promise.race([
    p.call("subtitles_size", { width: 800, height: 160 }),
    new Promise((resolve) => setTimeout(() => resolve({ ok: false, error: "no answer within 10 s" }), 10_000)),
  ]);
  check(answered.ok === true, `the bar's own command while the parent does not read: ${JSON.stringify(answered)}`);
  bar.child.stdout.resume();
  await bar.line(20);
  check(bar.lines.every((l) => JSON.parse(l).args.big === big), "every relayed line whole");
  bar.child.stdin.end();
  const { code } = await bar.exited;
  check(code === 0, `exit code: ${code}`);
}

// A bar that cannot run says why and ends with 0.
async function cannotRun() {
  const child = spawn(binary, ["--subtitles-bar"], { env: { ...process.env, TOLVENMARCH_PLATFORM: "elsewhere" } });
  let stderr = "";
  let stdout = "";
  child.stderr.on("data", (d) => { stderr += d; });
  child.stdout.on("data", (d) => { stdout += d; });
  const code = await new Promise((resolve) => child.on("exit", resolve));
  check(code === 0, `exit code: ${code}`);
  check(stderr === 'subtitle bar: unknown platform "elsewhere" in TOLVENMARCH_PLATFORM (expected linux or sim)\n',
        `the reason: ${stderr}`);
  check(stdout === "", `nothing on standard output: ${stdout}`);
}

try {
  await relayAndReplies();
  await hideEnds();
  await outputGone();
  await parentNotReading();
  await cannotRun();
  console.log("subtitle bar check passed");
  process.exit(0);
} catch (error) {
  console.error(error);
  process.exit(1);
}
