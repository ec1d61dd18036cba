// The program's start removes what saves of settings.json cut short left beside it, and nothing a
// user keeps there under a similar name (on the simulated desktop: the start is the real program's).
//   node --experimental-websocket leftover_saves_check.mjs <tolvenmarch>
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check, connect, endProgram, startProgram } from "../../shell/scripts/program.mjs";

// Saves cut short: a save's temporary file ends in exactly 8 lower-case hex digits.
const cutShort = ["settings.json.tmp-1a2b3c4d", "settings.json.tmp-0badc0de"];
// The user's own files, a folder and a link.
const usersFiles = ["settings.json.tmp-mine", "settings.json.tmp-backup.json", "settings.json.tmp-ABCDEF12"];

// The program's folders, made here so the settings folder holds all this before it starts.
const home = mkdtempSync(join(tmpdir(), "tolvenmarch-leftovers-"));
const folders = { HOME: home, XDG_CONFIG_HOME: join(home, "config"), XDG_DATA_HOME: join(home, "data") };
const config = join(folders.XDG_CONFIG_HOME, "com.tolvenmarch.desktop");
mkdirSync(config, { recursive: true });
writeFileSync(join(config, "settings.json"), JSON.stringify({ onboarded: true, language: "vi" }));
for (const name of cutShort) writeFileSync(join(config, name), '{"theme":"li');
for (const name of usersFiles) writeFileSync(join(config, name), `kept: ${name}`);
mkdirSync(join(config, "settings.json.tmp-dir"));
writeFileSync(join(config, "settings.json.tmp-dir", "inside"), "kept");
writeFileSync(join(config, "mine.json"), "the link's target");
symlinkSync("mine.json", join(config, "settings.json.tmp-link"));

let program;
try {
  program = startProgram(process.argv[2], { TOLVENMARCH_PLATFORM: "sim", ...folders });
  const main = await connect(await program.port, { token: program.token, label: "main" });  // setup has finished
  for (const name of cutShort) check(!existsSync(join(config, name)), `${name} is removed`);
  for (const name of usersFiles) check(readFileSync(join(config, name), "utf8") === `kept: ${name}`, `${name} is kept`);
  check(readFileSync(join(config, "settings.json.tmp-dir", "inside"), "utf8") === "kept", "the folder is kept");
  check(lstatSync(join(config, "settings.json.tmp-link")).isSymbolicLink(), "the link is kept");
  check(readFileSync(join(config, "mine.json"), "utf8") === "the link's target", "the link's target is kept");
  check(program.stdout().includes("removed 2 unfinished settings saves"), "the start says what it removed");
  const left = readdirSync(config).sort().join(",");
  check(left === "mine.json,settings.json,settings.json.tmp-ABCDEF12,settings.json.tmp-backup.json,settings.json.tmp-dir," +
    "settings.json.tmp-link,settings.json.tmp-mine", `what is left: ${left}`);
  main.close();
  console.log("leftover saves check passed");
} catch (e) {
  console.error(e.message, program ? program.stderr().slice(-3000) : "");
  process.exitCode = 1;
} finally {
  if (program) await endProgram(program);
  rmSync(home, { recursive: true, force: true });
}
