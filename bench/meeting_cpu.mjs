// The program's CPU during a paced meeting on the simulated desktop: the real listener streams a
// voiced WAV in real time to the stand-in speech service, which reports a Japanese sentence and its
// translation every 3 s. Once the meeting is ready, the program's own CPU time (user + system of the
// `tolvenmarch` process, not the listener's) is read from /proc over the measured seconds.
//   node --experimental-websocket bench/meeting_cpu.mjs [tolvenmarch] [tolvenmarch_test_fake_speech] [seconds]
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { check, connect, startProgram } from "../tests/shell/scripts/program.mjs";
import { startSpeech, voicedWav } from "../tests/meeting/scripts/speech_fixture.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const programPath = process.argv[2] ?? resolve(here, "../build/src/tolvenmarch");
const speechPath = process.argv[3] ?? resolve(here, "../build/tests/tolvenmarch_test_fake_speech");
const seconds = Number(process.argv[4] ?? 60);
const work = mkdtempSync(join(tmpdir(), "tolvenmarch-meeting-cpu-"));

// The audio frames are 100 ms: a sentence every 30 frames, its translation right after.
const sentenceEvery = 30;
const replies = {};
for (let frame = sentenceEvery, n = 0; frame < (seconds + 20) * 10; frame += sentenceEvery, n++) {
  const start = frame * 100;
  replies[frame] = [
    JSON.stringify({ tokens: [{ text: `明日の資料を送ってください ${n}`, is_final: true, language: "ja", start_ms: start, end_ms: start + 2500 }] }),
    JSON.stringify({ tokens: [{ text: `Gửi giúp tài liệu ngày mai ${n}`, is_final: true, translation_status: "translation" }] }),
    JSON.stringify({ tokens: [{ text: "<end>", is_final: true }] }),
  ];
}
const wav = join(work, "meeting.wav");
voicedWav(wav, seconds + 20);
const scriptPath = join(work, "speech.json");
writeFileSync(scriptPath, JSON.stringify([{ replies }]));
const speech = await startSpeech(speechPath, scriptPath);
const program = startProgram(programPath, {
  TOLVENMARCH_PLATFORM: "sim",
  TOLVENMARCH_LISTENER_WAV: wav,
  TOLVENMARCH_TEST_SPEECH_URL: `ws://127.0.0.1:${speech.port}/transcribe-websocket`,
}, { settings: { onboarded: true, meetingSubtitles: true, language: "vi" } });

// User + system CPU seconds of one process (fields 14 and 15 of /proc/<pid>/stat, in clock ticks).
function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}
const sentences = (conn) => conn.messages.filter((m) => m.event === "meeting" && m.payload.type === "sentence").length;

try {
  const main = await connect(await program.port, { token: program.token, label: "main" });
  check((await main.call("sim:secret", { name: "soniox-api-key", text: "own-key" })).ok, "sim:secret");
  const started = await main.call("meeting_start", { target: null });
  check(started.ok, `meeting_start: ${JSON.stringify(started)}`);
  await main.waitFor((m) => m.event === "meeting" && m.payload.type === "sentence", 30000);
  const pid = program.child.pid;
  const cpuBefore = cpuSeconds(pid);
  const heardBefore = sentences(main);
  const wallBefore = performance.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const cpu = cpuSeconds(pid) - cpuBefore;
  const wall = (performance.now() - wallBefore) / 1000;
  const heard = sentences(main) - heardBefore;
  check(heard > 0, "sentences kept arriving");
  console.log(`program CPU in a paced meeting: ${((100 * cpu) / wall).toFixed(2)} % of a core ` +
              `(${cpu.toFixed(2)} s over ${wall.toFixed(1)} s, ${heard} sentences heard and translated)`);
  await main.call("meeting_stop");
  main.close();
} catch (error) {
  console.error(error.message, program.stderr());
  process.exitCode = 1;
} finally {
  program.child.kill();
  speech.child.kill();
}
