// Meetings of the real program on the simulated desktop beyond the own key's road, through the test
// bridge with the real listener and the stand-in speech service:
//   - a Japanese sentence that the speech service never translates is translated by the AI (the fake
//     vendor answering as Anthropic) once 6 seconds have passed;
//   - with only a cloud sign-in, the meeting listens with a key of the fake cloud: the session starts
//     with {}, the speech service gets that key, a beat reports the listened seconds after 30 s, and
//     the stop ends the session exactly once.
//   node --experimental-websocket meeting_keys_check.mjs <tolvenmarch> <fake_speech> <fake_cloud> <fake_vendor>
import { spawn } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check, connect, startProgram } from "../../shell/scripts/program.mjs";
import { startCloud } from "../../cloud/scripts/fake_cloud_program.mjs";
import { endOfSentence, spoken, startSpeech, voicedWav } from "./speech_fixture.mjs";

const [programPath, speechPath, cloudPath, vendorPath] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), "tolvenmarch-meeting-keys-"));

async function startVendor(binary) {
  const child = spawn(binary, [], { stdio: ["pipe", "pipe", "inherit"] });
  let out = "";
  const origin = await new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/fake vendor listening on (127\.0\.0\.1:\d+)/);
      if (m) resolve(`http://${m[1]}`);
    });
    child.on("exit", (code) => reject(new Error(`the fake vendor ended (${code})`)));
  });
  return { child, origin };
}

// Every connection: one Japanese sentence, never translated.
const untranslated = { replies: { 12: [spoken("本日の議題は三つです", "ja", 100, 1400), endOfSentence] } };
const wav = join(work, "meeting.wav");
voicedWav(wav, 45);
const scriptPath = join(work, "speech.json");
writeFileSync(scriptPath, JSON.stringify([untranslated]));

const speech = await startSpeech(speechPath, scriptPath);
const cloud = startCloud(cloudPath);
const vendor = await startVendor(vendorPath);
const cloudOrigin = await cloud.origin;
const program = startProgram(programPath, {
  TOLVENMARCH_PLATFORM: "sim",
  TOLVENMARCH_LISTENER_WAV: wav,
  TOLVENMARCH_TEST_SPEECH_URL: `ws://127.0.0.1:${speech.port}/transcribe-websocket`,
  TOLVENMARCH_TEST_API_CLOUD: cloudOrigin,
  TOLVENMARCH_TEST_API_ANTHROPIC: vendor.origin,
}, { settings: { onboarded: true, meetingSubtitles: true, language: "vi", aiProvider: "anthropic", aiFallback: false } });

const listenCalls = (path) => cloud.requests.filter((r) => r.target.split("?")[0] === path);
const meetingEvents = (conn) => conn.messages.filter((m) => m.event === "meeting").map((m) => m.payload);
async function until(test, what, ms = 60000) {
  for (let waited = 0; waited < ms; waited += 100) {
    if (test()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

try {
  const main = await connect(await program.port, { token: program.token, label: "main" });
  check((await main.call("sim:secret", { name: "soniox-api-key", text: "own-key" })).ok, "sim:secret soniox");
  check((await main.call("sim:secret", { name: "anthropic-api-key", text: "sk-ant-test" })).ok, "sim:secret anthropic");

  // The AI translates what the speech service leaves untranslated, after the 6 s wait.
  const started = await main.call("meeting_start", { target: null });
  check(started.ok && started.value.cloud === false, `meeting_start: ${JSON.stringify(started)}`);
  const sentence = await main.waitFor((m) => m.event === "meeting" && m.payload.type === "sentence", 30000);
  const heardAt = Date.now();
  check(sentence.payload.translate === true, `the sentence is to be translated: ${JSON.stringify(sentence.payload)}`);
  const translation = await main.waitFor((m) => m.event === "meeting" && m.payload.type === "translation", 30000);
  check(Date.now() - heardAt >= 5500, `handed over only after the wait: ${Date.now() - heardAt} ms`);
  check(translation.payload.id === sentence.payload.id && translation.payload.provider.startsWith("anthropic:") &&
        translation.payload.text === "Xin chào, rất vui được gặp anh.", `translation: ${JSON.stringify(translation.payload)}`);
  check(meetingEvents(main).some((e) => e.type === "translationDelta" && e.id === sentence.payload.id), "a translationDelta first");
  check((await main.call("meeting_stop")).ok, "meeting_stop");
  await main.waitFor((m) => m.event === "meeting" && m.payload.type === "state" && m.payload.state.running === false, 30000);
  const filed = await main.call("meeting_sentences", { id: started.value.meetingId });
  check(filed.ok && filed.value[0].translation === "Xin chào, rất vui được gặp anh.", `filed: ${JSON.stringify(filed)}`);
  check(listenCalls("/v1/listen/start").length === 0, "the own key asks the cloud nothing");

  // Only a cloud sign-in: a listening key of the cloud.
  await cloud.script("token cloud-token");
  check((await main.call("sim:secret", { name: "soniox-api-key" })).ok, "the own key removed");
  check((await main.call("sim:secret", { name: "cloud-api-key", text: "cloud-token" })).ok, "sim:secret cloud");
  const before = main.messages.length;
  const cloudMeeting = await main.call("meeting_start", { target: null });
  check(cloudMeeting.ok && cloudMeeting.value.cloud === true, `cloud meeting_start: ${JSON.stringify(cloudMeeting)}`);
  await until(() => listenCalls("/v1/listen/start").length === 1, "/v1/listen/start");
  check(listenCalls("/v1/listen/start")[0].body === "{}", `start body: ${listenCalls("/v1/listen/start")[0].body}`);
  await until(() => /listen-key-\d+/.test(speech.output().split("own-key").pop()), "the speech service gets the cloud key");
  await until(() => listenCalls("/v1/listen/beat").length >= 1, "a beat", 60000);
  const beat = JSON.parse(listenCalls("/v1/listen/beat")[0].body);
  check(beat.seconds >= 20 && beat.seconds <= 31 && /^session-/.test(beat.session), `beat: ${JSON.stringify(beat)}`);
  check((await main.call("meeting_stop")).ok, "cloud meeting_stop");
  await main.waitFor((m) => main.messages.indexOf(m) >= before && m.event === "meeting" && m.payload.type === "state" &&
                            m.payload.state.running === false, 30000);
  await until(() => listenCalls("/v1/listen/end").length >= 1, "/v1/listen/end");
  const end = JSON.parse(listenCalls("/v1/listen/end")[0].body);
  check(end.session === beat.session && Number.isInteger(end.seconds), `end: ${JSON.stringify(end)}`);
  // A late second end would come right after the first: one more round trip of the bridge first.
  await main.call("meeting_state");
  check(listenCalls("/v1/listen/end").length === 1, "exactly one end");
  console.log("meeting keys checks passed");
  main.close();
} catch (error) {
  console.error(error.message, program.stderr(), program.stdout().split("\n").filter((l) => l.includes("meeting")).slice(-20).join("\n"));
  process.exitCode = 1;
} finally {
  program.child.kill();
  speech.child.kill();
  cloud.child.stdin.end();
  vendor.child.stdin.end();
}
