// What the meeting checks through the bridge share: a voiced WAV for the listener, the stand-in speech
// service as a program, and the speech service's reply pieces.
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";

// `seconds` of a 220 Hz tone whose loudness rises and falls four times a second, 16 kHz mono.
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

export const spoken = (text, language, start, end) =>
  JSON.stringify({ tokens: [{ text, is_final: true, language, start_ms: start, end_ms: end }] });
export const translated = (text) => JSON.stringify({ tokens: [{ text, is_final: true, translation_status: "translation" }] });
export const endOfSentence = JSON.stringify({ tokens: [{ text: "<end>", is_final: true }] });

// Starts the stand-in speech service with its script of connections; `output()` is what it printed
// (the requests it took, the keys among them).
export async function startSpeech(speechPath, scriptPath) {
  const child = spawn(speechPath, [scriptPath], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  const port = await new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/fake speech service listening on 127\.0\.0\.1:(\d+)/);
      if (m) resolve(Number(m[1]));
    });
    child.on("exit", (code) => reject(new Error(`the speech stand-in ended (${code})`)));
  });
  return { child, port, output: () => out };
}
