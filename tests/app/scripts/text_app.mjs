// Starts the GTK test application (tests/helpers/text_app.cpp) and speaks its line protocol:
// nextLine() resolves with its next output line (rejects after 10 s), ask(command) sends one command
// and resolves with its answer line.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

export function startTextApp(binary) {
  const child = spawn(binary, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    const w = waiting.shift();
    if (w) w(line); else lines.push(line);
  });
  const nextLine = () => (lines.length ? Promise.resolve(lines.shift()) : new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the text application did not answer")), 10000);
    waiting.push((line) => { clearTimeout(timer); resolve(line); });
  }));
  const ask = (command) => { child.stdin.write(command + "\n"); return nextLine(); };
  const stop = () => { child.stdin.end(); child.kill(); };
  return { child, nextLine, ask, stop };
}
