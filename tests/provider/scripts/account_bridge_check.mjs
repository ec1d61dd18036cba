// Drives the account commands through the test bridge, with the fake `claude` and `codex` first on
// PATH: account_status for both tools, a Claude Code sign-in with a pasted code, and a Codex sign-in
// cancelled from the page, whose process must be gone afterwards.
//   node --experimental-websocket account_bridge_check.mjs <tolvenmarch> <tolvenmarch_test_fake_cli>
import { existsSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { check, connect, startProgram, until } from "../../shell/scripts/program.mjs";

const [tolvenmarch, fakeCli] = process.argv.slice(2);
const tools = mkdtempSync(join(tmpdir(), "tolvenmarch-tools-"));
for (const tool of ["claude", "codex"]) symlinkSync(resolve(fakeCli), join(tools, tool));
const script = (name, steps) => writeFileSync(join(tools, name), steps.join("\n") + "\n");
script("claude.version", ["out 2.1.0 (Claude Code)"]);
script("claude.status", ['[file:claude.signed-in] out {"loggedIn":true}', '[!file:claude.signed-in] out {"loggedIn":false}']);
script("claude.login", ["sign-in bridge-code"]);
script("codex.version", ["out codex-cli 0.50.0"]);
script("codex.status", ["[file:codex.signed-in] out Logged in using ChatGPT", "[!file:codex.signed-in] err Not logged in", "[!file:codex.signed-in] exit 1"]);
script("codex.login", ["sign-in"]);

const channelMessages = (page, channel) => page.messages.filter((m) => m.channel === channel).map((m) => m.message);
const gone = (pid) => { try { process.kill(pid, 0); return false; } catch (e) { return e.code === "ESRCH"; } };

const program = startProgram(tolvenmarch, { TOLVENMARCH_PLATFORM: "sim", PATH: `${tools}:${process.env.PATH}` });
try {
  const page = await connect(await program.port, { token: program.token, label: "main" });

  const claude = await page.call("account_status", { account: "claude" });
  check(claude.ok && JSON.stringify(claude.value) === '{"installed":true,"version":"2.1.0 (Claude Code)","loggedIn":false}',
    JSON.stringify(claude));
  const codex = await page.call("account_status", { account: "codex" });
  check(codex.ok && JSON.stringify(codex.value) === '{"installed":true,"version":"codex-cli 0.50.0","loggedIn":false}',
    JSON.stringify(codex));

  // Claude Code: the page hears the code prompt, sends the code, and the sign-in resolves with null.
  const signingIn = page.call("account_login", { account: "claude", onEvent: { channel: 1 } });
  await page.waitFor((m) => m.channel === 1 && m.message.kind === "code");
  const bad = await page.call("account_login_code", { code: "two\nlines" });
  check(!bad.ok && bad.error === "invalid code", JSON.stringify(bad));
  const sent = await page.call("account_login_code", { code: "bridge-code" });
  check(sent.ok && sent.value === null, JSON.stringify(sent));
  const signedIn = await signingIn;
  check(signedIn.ok && signedIn.value === null, JSON.stringify(signedIn));
  check(channelMessages(page, 1)[0].kind === "code", JSON.stringify(channelMessages(page, 1)));
  const after = await page.call("account_status", { account: "claude" });
  check(after.ok && after.value.loggedIn === true, JSON.stringify(after));
  check(readFileSync(join(tools, "claude.login.1.stdin"), "utf8") === "bridge-code\n", "the code went to the tool's stdin");

  // Codex: cancelled while it waits for the browser; its process ends.
  const waiting = page.call("account_login", { account: "codex", onEvent: { channel: 2 } });
  // The page can be opened again once the tool has printed its address.
  await until(async () => (await page.call("account_login_open")).ok, "the sign-in page to be opened again");
  const pid = Number(readFileSync(join(tools, "codex.login.1.pid"), "utf8"));
  check(!gone(pid), "the Codex sign-in runs");
  check((await page.call("account_login_cancel")).ok, "cancel answered");
  const cancelled = await waiting;
  check(!cancelled.ok && cancelled.error === "cancelled", JSON.stringify(cancelled));
  // Ended at the cancel; the program reaps it as soon as it hears of its end.
  await until(() => gone(pid), "the cancelled sign-in's process to be gone");
  check(!existsSync(join(tools, "codex.signed-in")), "Codex did not sign in");
  const noPage = await page.call("account_login_open");
  check(!noPage.ok && noPage.error === "no sign-in page yet", JSON.stringify(noPage));
  check(!program.stderr().includes("bridge-code"), "the code is never logged");
  page.close();
  console.log("account bridge check passed");
} catch (e) {
  console.error(e.message, program.stderr());
  process.exitCode = 1;
} finally {
  program.child.kill("SIGTERM");
  await new Promise((done) => (program.child.exitCode !== null ? done() : program.child.on("exit", done)));
  rmSync(tools, { recursive: true, force: true });
}
