// The real program on a virtual display (tests/scripts/virtual_display.sh): the clipboard attached once
// the GTK loop runs takes a page's `clipboard_write`, and another X client reads the text back.
// Also: the first call over the test bridge, made as soon as it listens, finds setup's states.
//   node --experimental-websocket clipboard_write_check.mjs <tolvenmarch>
import { execFileSync } from "node:child_process";
import { check, connect, startProgram } from "../../shell/scripts/program.mjs";

const program = startProgram(process.argv[2], {});
try {
  const port = await program.port;
  const main = await connect(port, { token: program.token, label: "main" });
  const settings = await main.call("settings_get");
  check(settings.ok && typeof settings.value === "object", `settings_get right after the bridge opens: ${JSON.stringify(settings)}`);

  const text = "Cảm ơn — ありがとう";
  const written = await main.call("clipboard_write", { text });
  check(written.ok && written.value === null, JSON.stringify(written));
  const read = execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 10000 });
  check(read === text, `the clipboard holds ${JSON.stringify(read)}`);
  main.close();
  console.log("clipboard write check passed");
} catch (e) {
  console.error(e.message, program.stderr());
  process.exitCode = 1;
} finally {
  program.child.kill("SIGTERM");
}
