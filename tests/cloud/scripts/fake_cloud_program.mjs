// The fake cloud program (tolvenmarch_test_fake_cloud) for the bridge checks: its origin, the requests
// it printed (one JSON line each), a wait for a request, and its script lines on standard input.
import { spawn } from "node:child_process";

export function startCloud(binary) {
  const child = spawn(binary, [], { stdio: ["pipe", "pipe", "inherit"] });
  const requests = [];
  const waiting = [];
  let out = "";
  const origin = new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => {
      out += d;
      let end;
      while ((end = out.indexOf("\n")) >= 0) {
        const line = out.slice(0, end);
        out = out.slice(end + 1);
        const m = line.match(/^fake cloud listening on (127\.0\.0\.1:\d+)$/);
        if (m) resolve(`http://${m[1]}`);
        else if (line.startsWith("{")) requests.push(JSON.parse(line));
        for (const w of [...waiting]) if (requests.some(w.test)) { waiting.splice(waiting.indexOf(w), 1); w.resolve(); }
      }
    });
    child.on("exit", (code) => reject(new Error(`fake cloud ended (${code})`)));
  });
  const waitFor = (test) => requests.some(test) ? Promise.resolve() : new Promise((resolve) => waiting.push({ test, resolve }));
  return { child, origin, requests, waitFor, script: (line) => child.stdin.write(line + "\n") };
}

// The key the fake cloud signs its releases with (TOLVENMARCH_TEST_UPDATE_KEY), printed before its address.
export function updateKeyOf(cloud) {
  return new Promise((resolve) => {
    let out = "";
    cloud.child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/^update key (\S+)$/m);
      if (m) resolve(m[1]);
    });
  });
}
