// Drives the program on the simulated desktop through the test bridge:
//   node --experimental-websocket test_bridge_check.mjs <tolvenmarch>
import { check, connect, startProgram } from "./program.mjs";

const program = startProgram(process.argv[2], { TOLVENMARCH_PLATFORM: "sim" });
try {
  const port = await program.port;

  const intruder = await connect(port, { token: "not-the-token", label: "main" });
  // The program closes it as soon as it has read the token; 30 s bounds the wait on a busy machine.
  await Promise.race([intruder.whenClosed, new Promise((r) => setTimeout(r, 30000))]);
  check(intruder.closed(), "a wrong token closes the connection");

  // A page greets once its scripts have run: one that takes longer than a few seconds on a busy
  // machine is still served.
  const slow = new WebSocket(`ws://127.0.0.1:${port}`);
  await new Promise((resolve, reject) => { slow.onopen = resolve; slow.onerror = reject; });
  await new Promise((r) => setTimeout(r, 6000));
  const slowAnswer = new Promise((resolve) => { slow.onmessage = (m) => resolve(JSON.parse(m.data)); });
  slow.send(JSON.stringify({ token: program.token, label: "main" }));
  slow.send(JSON.stringify({ id: 1, cmd: "platform_info", args: {} }));
  const late = await Promise.race([slowAnswer, new Promise((r) => setTimeout(() => r("no answer in 30 s"), 30000))]);
  check(late.id === 1 && late.ok === true, `a page that greets after 6 s is answered: ${JSON.stringify(late)}`);
  slow.close();

  const popup = await connect(port, { token: program.token, label: "popup" });
  const main = await connect(port, { token: program.token, label: "main" });
  const first = await popup.call("next_request_id");
  const second = await main.call("next_request_id");
  check(first.ok && first.value === 1 && second.value === 2, `ids 1 then 2, got ${JSON.stringify([first, second])}`);

  const missing = await popup.call("Translate");
  check(!missing.ok && missing.error === "Command Translate not found", JSON.stringify(missing));
  const badArgs = await popup.call("glossary_delete", { id: 3.5 });
  check(badArgs.error === "invalid args `id` for command `glossary_delete`: invalid type: floating point `3.5`, expected i64",
    JSON.stringify(badArgs));
  const task = await popup.call("paste_allow");
  check(task.ok && task.value === null, JSON.stringify(task));

  const secret = "sk-test-bridge-secret-42";
  const keySet = await popup.call("ai_key_set", { provider: "openai", key: secret });
  check(!JSON.stringify(keySet).includes(secret), "a key is never echoed");

  const sent = await popup.call("shell:emit", { event: "ui:open-tab", payload: "settings:ai" });
  check(sent.ok, JSON.stringify(sent));
  for (const page of [popup, main]) {
    const event = await page.waitFor((m) => m.event === "ui:open-tab");
    check(event.payload === "settings:ai", JSON.stringify(event));
  }
  check(!program.stderr().includes(secret), "a key is never logged");
  popup.close();
  main.close();
  console.log("test bridge check passed");
} catch (e) {
  console.error(e.message, program.stderr());
  process.exitCode = 1;
} finally {
  program.child.kill("SIGTERM");
}
