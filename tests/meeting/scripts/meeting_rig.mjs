import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { startProgram } from "../../shell/scripts/program.mjs";

// A WAV file of `seconds` of a 220 Hz tone whose loudness rises and falls four times a second, 16 kHz
// mono: enough voice for the listener to stream.
export function voicedWav(path, seconds) {
  const rate = 16000;
  const samples = Math.floor(seconds * rate);
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) {
    const t = i / rate;
    const envelope = 0.3 + 0.7 * Math.abs(Math.sin(2 * Math.PI * 2 * t));
    data.writeInt16LE(Math.round(8000 * envelope * Math.sin(2 * Math.PI * 220 * t)), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVE", 8);
  header.write("fmt ", 12);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36);
  header.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([header, data]));
}

// Starts the stand-in speech service with `script` (its connections' entries, see
// tests/helpers/fake_speech.cpp) and the program on the simulated desktop with the listener reading
// `wav` and streaming to that service; the speech service's output is kept for checks.
export async function startMeetingRig(programPath, speechPath, wav, script) {
  const scriptPath = join(dirname(wav), "speech.json");
  writeFileSync(scriptPath, JSON.stringify(script));
  const speech = spawn(speechPath, [scriptPath], { stdio: ["ignore", "pipe", "inherit"] });
  let speechOut = "";
  const speechPort = await new Promise((resolve, reject) => {
    speech.stdout.on("data", (d) => {
      speechOut += d;
      const m = speechOut.match(/fake speech service listening on 127\.0\.0\.1:(\d+)/);
      if (m) resolve(Number(m[1]));
    });
    speech.on("exit", (code) => reject(new Error(`the speech stand-in ended (${code})`)));
  });
  const program = startProgram(programPath, {
    TOLVENMARCH_PLATFORM: "sim",
    TOLVENMARCH_LISTENER_WAV: wav,
    TOLVENMARCH_TEST_SPEECH_URL: `ws://127.0.0.1:${speechPort}/transcribe-websocket`,
  }, { settings: { onboarded: true, meetingSubtitles: true, language: "vi" } });
  return { speech, program, speechOutput: () => speechOut };
}
