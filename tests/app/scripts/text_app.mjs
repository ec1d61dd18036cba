// Starts the GTK test application (tests/helpers/text_app.cpp) and speaks its line protocol:
// nextLine() resolves with its next output line (rejects after 30 s: a GTK application with its
// accessibility bus may be slow to start on a busy machine), ask(command) sends one command and resolves
// with its answer line.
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
  const nextLine = (what = "its next line") => (lines.length ? Promise.resolve(lines.shift()) : new Promise((resolve, reject) => {
    const take = (line) => { clearTimeout(timer); resolve(line); };
    const timer = setTimeout(() => {
      waiting.splice(waiting.indexOf(take), 1);
      reject(new Error(`the text application did not answer in 30 s (waiting for ${what})`));
    }, 30000);
    waiting.push(take);
  }));
  const ask = (command) => { child.stdin.write(command + "\n"); return nextLine(`the answer to "${command}"`); };
  const stop = () => { child.stdin.end(); child.kill(); };
  return { child, nextLine, ask, stop };
}
