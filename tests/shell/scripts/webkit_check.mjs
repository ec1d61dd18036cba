// Shows the self-check page in the real program's WebKitGTK main window (run under Xvfb), lets it
// call commands and try what a foreign page would, sends it an event, and keeps a screenshot:
//   node --experimental-websocket webkit_check.mjs <tolvenmarch> <screenshot.png>
import { mkdirSync } from "node:fs";
import { dirname } from "node:path";
import { check, connect, startProgram } from "./program.mjs";

const [binary, screenshot] = process.argv.slice(2);
mkdirSync(dirname(screenshot), { recursive: true });
const program = startProgram(binary, { TOLVENMARCH_TEST_PAGE: "shell-check.html" });
const deadline = setTimeout(() => {
  console.error("timed out", program.stderr());
  program.child.kill("SIGTERM");
  process.exit(1);
}, 90000);
try {
  const port = await program.port;
  const tester = await connect(port, { token: program.token, label: "subtitles" });
  const ready = await tester.waitFor((m) => m.event === "shell-check:ready", 60000);
  check(ready.payload === "main", `the page knows its window label, got ${JSON.stringify(ready.payload)}`);
  await tester.call("shell:emit", { event: "shell-check:ping", payload: "hello" });
  const { payload: result } = await tester.waitFor((m) => m.event === "shell-check:result", 30000);
  console.log(JSON.stringify(result));
  check(result.errors.length === 0, `no page errors: ${result.errors}`);
  check(result.label === "main", "label main");
  check(JSON.stringify(result.ids) === "[1,2,3]", `ids 1, 2, then 3 after the refused calls: ${result.ids}`);
  check(result.notFound === "Command Next_request_id not found", `not found text: ${result.notFound}`);
  check(result.frozen, "the bridge object cannot be replaced");
  check(result.styled, "the style sheet was served and applied");
  check(result.event === "hello", "the page received the event");
  const shot = await tester.call("shell:snapshot", { label: "main", path: screenshot });
  check(shot.ok, `screenshot: ${JSON.stringify(shot)}`);
  console.log(`webkit check passed; screenshot ${screenshot}`);
} catch (e) {
  console.error(e.message, program.stderr());
  process.exitCode = 1;
} finally {
  clearTimeout(deadline);
  program.child.kill("SIGTERM");
}
