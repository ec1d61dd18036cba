// What the real-platform update checks look at from outside: the processes that run the program an
// install folder holds, whether a process shows the main window, the test bridge each program the
// process became announced, and the tray (through a stand-in tray host).
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, readdirSync, readlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { check, until } from "../../shell/scripts/program.mjs";

// A folder installation of `program` in `folder` (made when missing; a mount point is there already):
// the program, the marker and a file naming `version`.
export function folderInstallation(program, folder, version) {
  mkdirSync(folder, { recursive: true });
  copyFileSync(program, join(folder, "tolvenmarch"));
  chmodSync(join(folder, "tolvenmarch"), 0o755);
  writeFileSync(join(folder, ".tolvenmarch-install"), "");
  writeFileSync(join(folder, `version-${version}`), version);
  return folder;
}

// The processes running the program the install folder holds now.
export function installedPids(install) {
  const program = join(install, "tolvenmarch");
  return readdirSync("/proc").filter((name) => /^\d+$/.test(name)).map(Number).filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === program;
    } catch {
      return false;
    }
  });
}

// Whether the process shows a window titled "Tolvenmarch" (the main window) on the display.
export function mainWindowShown(pid) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "^Tolvenmarch$"],
      { encoding: "utf8", timeout: 10000, stdio: ["ignore", "pipe", "ignore"] }).trim() !== "";
  } catch {
    return false;
  }
}

// The "test bridge listening" ports the process (and the programs it became) printed so far.
export const bridgeLines = (program) =>
  [...program.stdout().matchAll(/test bridge listening on 127\.0\.0\.1:(\d+)/g)].map((m) => Number(m[1]));

// The stand-in tray host: the session's StatusNotifierWatcher, answering one line per command.
export function startTrayHost(trayHost) {
  const child = spawn(trayHost, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  let out = "";
  child.stdout.on("data", (d) => {
    out += d;
    let end;
    while ((end = out.indexOf("\n")) >= 0) {
      lines.push(out.slice(0, end));
      out = out.slice(end + 1);
    }
  });
  const lineFrom = (from, prefix, what) =>
    until(() => lines.slice(from).find((l) => l.startsWith(prefix) || l.startsWith("error")), what, 60000).then((line) => {
      check(line.startsWith(prefix), `${what}: ${line}`);
      return line;
    });
  return {
    child,
    watching: () => lineFrom(0, "watching", "the tray host to watch"),
    registered: () => lineFrom(0, "registered ", "the program's tray item to register"),
    // The top-level labels of the tray menu.
    async menu() {
      const from = lines.length;
      child.stdin.write("menu\n");
      return (await lineFrom(from, "menu ", "the tray menu")).slice(5).split("|");
    },
    async click(start) {
      const from = lines.length;
      child.stdin.write(`click ${start}\n`);
      return lineFrom(from, "clicked ", `a click on "${start}"`);
    },
    end: () => child.stdin.end(),
  };
}
