// The fake cloud program (tolvenmarch_test_fake_cloud) for the bridge and page checks: its origin, its
// update key, the requests it printed (one JSON line each), a bounded wait for a request, and its script
// lines on standard input (each resolves once the fake has taken it).
import { spawn } from "node:child_process";

export function startCloud(binary) {
  const child = spawn(binary, [], { stdio: ["pipe", "pipe", "inherit"] });
  const requests = [];
  const waiting = [];
  const scripted = [];
  let out = "";
  let resolveKey;
  const updateKey = new Promise((resolve) => (resolveKey = resolve));
  const origin = new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => {
      out += d;
      let end;
      while ((end = out.indexOf("\n")) >= 0) {
        const line = out.slice(0, end);
        out = out.slice(end + 1);
        const m = line.match(/^fake cloud listening on (127\.0\.0\.1:\d+)$/);
        const key = line.match(/^update key (\S+)$/);
        if (m) resolve(`http://${m[1]}`);
        else if (key) resolveKey(key[1]);
        else if (line.startsWith("script done ")) scripted.shift()?.();
        else if (line.startsWith("{")) {
          const printed = JSON.parse(line);
          // {"script": …} says what a script line could not do; every other object is a request.
          if ("target" in printed) requests.push(printed);
          else console.error(`fake cloud: ${line}`);
        }
        for (const w of [...waiting]) if (requests.some(w.test)) { waiting.splice(waiting.indexOf(w), 1); w.resolve(); }
      }
    });
    child.on("exit", (code) => reject(new Error(`fake cloud ended (${code})`)));
  });
  // Resolves once a request that passes `test` has been printed; fails after `ms` naming `what`.
  const waitFor = (test, what = "a request", ms = 30_000) => {
    if (requests.some(test)) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const entry = { test, resolve: () => { clearTimeout(timer); resolve(); } };
      const timer = setTimeout(() => {
        waiting.splice(waiting.indexOf(entry), 1);
        reject(new Error(`waited ${ms / 1000} s for the fake cloud's record of ${what}; it has ${JSON.stringify(requests.map((r) => r.target))}`));
      }, ms);
      waiting.push(entry);
    });
  };
  // Sends one script line; resolves when the fake says it has taken it.
  const script = (line) => new Promise((resolve) => {
    scripted.push(resolve);
    child.stdin.write(line + "\n");
  });
  return { child, origin, updateKey, requests, waitFor, script };
}
