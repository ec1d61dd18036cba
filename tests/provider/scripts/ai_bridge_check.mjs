// Drives translate, cancel_translation and ai_test through the test bridge against the fake vendor
// program on loopback:
//   node --experimental-websocket ai_bridge_check.mjs <tolvenmarch> <tolvenmarch_test_fake_vendor>
import { spawn } from "node:child_process";
import { check, connect, startProgram } from "../../shell/scripts/program.mjs";

function startVendor(binary, args) {
  const child = spawn(binary, args, { stdio: ["pipe", "pipe", "inherit"] });
  const origin = new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/listening on (127\.0\.0\.1:\d+)/);
      if (m) resolve(`http://${m[1]}`);
    });
    child.on("exit", (code) => reject(new Error(`fake vendor ended (${code})`)));
  });
  return { child, origin };
}

const [tolvenmarch, fakeVendor] = process.argv.slice(2);
const request = { direction: "ja_vi", text: "会議は明日です", keigo: "polite", ai: { provider: "anthropic", model: null } };
const channelMessages = (page, channel) => page.messages.filter((m) => m.channel === channel).map((m) => m.message);
const vendors = [startVendor(fakeVendor, []), startVendor(fakeVendor, ["--status", "401"]), startVendor(fakeVendor, ["--hang"])];
const programs = [];
try {
  const [good, refusing, hanging] = await Promise.all(vendors.map((v) => v.origin));

  const first = startProgram(tolvenmarch, {
    TOLVENMARCH_PLATFORM: "sim", TOLVENMARCH_TEST_API_ANTHROPIC: good, TOLVENMARCH_TEST_API_OPENAI: refusing,
  });
  programs.push(first);
  const popup = await connect(await first.port, { token: first.token, label: "popup" });
  check((await popup.call("ai_key_set", { provider: "anthropic", key: "sk-ant-bridge" })).ok, "anthropic key stored");
  check((await popup.call("ai_key_set", { provider: "openai", key: "sk-oai-bridge" })).ok, "openai key stored");

  const id = (await popup.call("next_request_id")).value;
  const reply = await popup.call("translate", { requestId: id, request, onEvent: { channel: 1 } });
  check(reply.ok && reply.value === null, JSON.stringify(reply));
  const events = channelMessages(popup, 1);
  const types = events.map((e) => e.type);
  check(types[0] === "started" && types.includes("delta") && types.at(-1) !== "error", JSON.stringify(events));
  const done = events.find((e) => e.type === "done");
  check(done && done.sections.translation === "Xin chào, rất vui được gặp anh." && done.timing.provider === "anthropic",
    JSON.stringify(done));

  const working = await popup.call("ai_test", { provider: "anthropic", model: null });
  check(working.ok && working.value.ok === true && working.value.translation.length > 0, JSON.stringify(working));
  const failing = await popup.call("ai_test", { provider: "openai", model: null });
  check(failing.ok && failing.value.ok === false && failing.value.errorKind === "bad_key" &&
    failing.value.error === "scripted failure", JSON.stringify(failing));
  popup.close();

  const second = startProgram(tolvenmarch, { TOLVENMARCH_PLATFORM: "sim", TOLVENMARCH_TEST_API_ANTHROPIC: hanging });
  programs.push(second);
  const page = await connect(await second.port, { token: second.token, label: "popup" });
  check((await page.call("ai_key_set", { provider: "anthropic", key: "sk-ant-bridge" })).ok, "key stored");
  const slowId = (await page.call("next_request_id")).value;
  const running = page.call("translate", { requestId: slowId, request, onEvent: { channel: 7 } });
  await page.waitFor((m) => m.channel === 7 && m.message.type === "delta");
  check((await page.call("cancel_translation", { requestId: slowId })).ok, "cancel answered");
  const ended = await running;
  check(ended.ok, JSON.stringify(ended));
  const errors = channelMessages(page, 7).filter((e) => e.type === "error");
  check(errors.length === 1 && errors[0].kind === "cancelled" && errors[0].provider === "anthropic", JSON.stringify(errors));
  page.close();
  for (const p of programs) check(!p.stderr().includes("sk-ant-bridge"), "a key is never logged");
  console.log("AI bridge check passed");
} catch (e) {
  console.error(e.message, programs.map((p) => p.stderr()).join("\n"));
  process.exitCode = 1;
} finally {
  for (const p of programs) p.child.kill("SIGTERM");
  for (const v of vendors) v.child.stdin.end();
}
