// A meeting of the real program on the simulated desktop, driven through the test bridge: the real
// listener reads a voiced WAV (TOLVENMARCH_LISTENER_WAV) and streams it to the stand-in speech
// service, with the user's own key stored through `sim:secret`. Checks the `meeting` events of a
// start, the stop, a refused key (401), the subtitles hotkey's toggle, and the transcript export
// through the simulated save dialog.
//   node --experimental-websocket meeting_bridge_check.mjs <tolvenmarch> <tolvenmarch_test_fake_speech>
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check, connect, startProgram } from "../../shell/scripts/program.mjs";
import { endOfSentence, spoken, startSpeech, translated, voicedWav } from "./speech_fixture.mjs";

const [programPath, speechPath] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), "tolvenmarch-meeting-"));

const heard = {
  replies: { 12: [spoken("会議を始めましょう", "ja", 100, 1200), translated("Chúng ta bắt đầu họp"), endOfSentence] },
};

const wav = join(work, "standup.wav");
voicedWav(wav, 20);
const scriptPath = join(work, "speech.json");
// Connection 0: a sentence and its translation; 1: the key is refused; 2 and later: heard again.
writeFileSync(scriptPath, JSON.stringify([heard, { refuse: 401 }, heard]));

const speech = await startSpeech(speechPath, scriptPath);
const speechPort = speech.port;
const speechOut = () => speech.output();

const program = startProgram(programPath, {
  TOLVENMARCH_PLATFORM: "sim",
  TOLVENMARCH_LISTENER_WAV: wav,
  TOLVENMARCH_TEST_SPEECH_URL: `ws://127.0.0.1:${speechPort}/transcribe-websocket`,
}, { settings: { onboarded: true, meetingSubtitles: true, language: "vi" } });

const meetingEvents = (conn) => conn.messages.filter((m) => m.event === "meeting").map((m) => m.payload);
const stateEvents = (conn) => meetingEvents(conn).filter((e) => e.type === "state").map((e) => e.state);
async function waitForState(conn, test, what, after = 0) {
  for (let i = 0; i < 600; i++) {
    if (stateEvents(conn).slice(after).some(test)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}: ${JSON.stringify(stateEvents(conn).slice(-3))}`);
}

try {
  const port = await program.port;
  const main = await connect(port, { token: program.token, label: "main" });
  check((await main.call("meeting_available")).value === true, "the listener sits beside the program");
  const noKey = await main.call("meeting_start", { target: null });
  check(!noKey.ok && noKey.error === "no Soniox key", `no key yet: ${JSON.stringify(noKey)}`);
  check((await main.call("sim:secret", { name: "soniox-api-key", text: "own-key" })).ok, "sim:secret");

  // A meeting: the sentence and Soniox's translation arrive as events.
  const started = await main.call("meeting_start", { target: null });
  check(started.ok && started.value.running === true && started.value.cloud === false,
        `meeting_start: ${JSON.stringify(started)}`);
  const translation = await main.waitFor((m) => m.event === "meeting" && m.payload.type === "translation", 30000);
  check(translation.payload.provider === "soniox" && translation.payload.text === "Chúng ta bắt đầu họp",
        `translation: ${JSON.stringify(translation.payload)}`);
  const types = meetingEvents(main).map((e) => e.type);
  for (const type of ["state", "sentence", "translationDelta", "translation"])
    check(types.includes(type), `a ${type} event: ${types.join(" ")}`);
  const sentence = meetingEvents(main).find((e) => e.type === "sentence");
  check(sentence.text === "会議を始めましょう" && sentence.translate === true && sentence.startMs === 100,
        `sentence: ${JSON.stringify(sentence)}`);
  check(speechOut().includes('\\"api_key\\":\\"own-key\\"'), "the listener used the own key");

  // The stop ends the meeting.
  const stopped = await main.call("meeting_stop");
  check(stopped.ok, `meeting_stop: ${JSON.stringify(stopped)}`);
  await waitForState(main, (s) => s.running === false && s.meetingId === started.value.meetingId, "the end");
  const sentences = await main.call("meeting_sentences", { id: started.value.meetingId });
  check(sentences.ok && sentences.value[0].translation === "Chúng ta bắt đầu họp", "the sentence is filed");

  // A refused own key: the error and its code, one stop, the meeting ends.
  let before = stateEvents(main).length;
  const refusedStart = await main.call("meeting_start", { target: null });
  check(refusedStart.ok, `second meeting_start: ${JSON.stringify(refusedStart)}`);
  await waitForState(main, (s) => s.errorCode === 401 && s.error !== null, "the refusal", before);
  await waitForState(main, (s) => s.running === false && s.errorCode === 401, "the end after the refusal", before);

  // The subtitles hotkey starts a meeting, and stops it.
  before = stateEvents(main).length;
  const pressed = await main.call("sim:press_hotkey", { text: "Ctrl+Alt+P" });
  check(pressed.ok && pressed.value === true, `the subtitles chord is registered: ${JSON.stringify(pressed)}`);
  await waitForState(main, (s) => s.running === true, "the toggle's start", before);
  before = stateEvents(main).length;
  await main.call("sim:press_hotkey", { text: "Ctrl+Alt+P" });
  await waitForState(main, (s) => s.running === false, "the toggle's stop", before);

  // The transcript export through the simulated save dialog.
  const target = join(work, "meeting.md");
  check((await main.call("sim:file_choice", { path: target })).ok, "sim:file_choice");
  const exported = await main.call("meeting_export", { name: "standup.md", markdown: "# Họp\n会議\n" });
  check(exported.ok && exported.value === target, `meeting_export: ${JSON.stringify(exported)}`);
  check(readFileSync(target, "utf8") === "# Họp\n会議\n", "the file holds the text as given");
  const cancelled = await main.call("meeting_export", { name: "again.md", markdown: "x" });
  check(cancelled.ok && cancelled.value === null, "no choice scripted: cancelled");
  const dialogs = (await main.call("sim:file_dialogs")).value;
  check(dialogs.length === 2 && dialogs[0].kind === "save" && dialogs[0].title === "Xuất lời thoại cuộc họp" &&
        dialogs[0].filter.name === "Markdown" && dialogs[0].filter.extensions[0] === "md" &&
        dialogs[0].name === "standup.md" && dialogs[0].owner === "main", `sim:file_dialogs: ${JSON.stringify(dialogs)}`);
  console.log("meeting bridge checks passed");
  main.close();
} catch (error) {
  console.error(error.message, program.stderr(), program.stdout().split("\n").filter((l) => l.includes("meeting")).slice(-15).join("\n"));
  process.exitCode = 1;
} finally {
  program.child.kill();
  speech.child.kill();
}
