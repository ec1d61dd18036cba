// The popup checks' AI back end: the fake vendor on loopback standing in for Anthropic, with its key
// kept by the program in a private GNOME keyring on this session bus (it ends with the bus).
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { check } from "../../shell/scripts/program.mjs";

// Starts the keyring and the fake vendor answering `answer`; `origin` resolves with the vendor's
// address once it listens.
export function startFakeVendor(fakeVendor, answer) {
  const home = mkdtempSync(join(tmpdir(), "tolvenmarch-keyring-"));
  let keyring = "";
  try {
    keyring = execFileSync("gnome-keyring-daemon", ["--unlock", "--components=secrets", "--daemonize"], {
      encoding: "utf8", timeout: 10000, input: "test", stdio: ["pipe", "pipe", "ignore"],
      env: { ...process.env, HOME: home, XDG_RUNTIME_DIR: home, XDG_DATA_HOME: join(home, "data") },
    });
  } catch {}
  const vendor = spawn(fakeVendor, ["--answer", answer], { stdio: ["pipe", "pipe", "inherit"] });
  const origin = new Promise((resolve, reject) => {
    createInterface({ input: vendor.stdout }).on("line", (line) => {
      const m = line.match(/listening on (127\.0\.0\.1:\d+)/);
      if (m) resolve(`http://${m[1]}`);
    });
    vendor.on("exit", (code) => reject(new Error(`fake vendor ended (${code})`)));
  });
  return { origin, keyring, stop: () => vendor.stdin.end() };
}

// Through the main window's connection: Anthropic with one quick model and no fallback, the popup's
// tip already seen, and the vendor's key saved.
export async function useFakeVendor(main, vendor) {
  const loaded = await main.call("settings_get");
  check(loaded.ok, `settings_get: ${JSON.stringify(loaded)}`);
  const settings = {
    ...loaded.value, aiProvider: "anthropic", aiFallback: false, popupTipShown: true,
    aiQuickModels: { ...loaded.value.aiQuickModels, anthropic: ["claude-haiku-5-5"] },
  };
  check((await main.call("settings_set", { value: settings })).ok, "the settings are saved");
  const keySet = await main.call("ai_key_set", { provider: "anthropic", key: "sk-test" });
  check(keySet.ok, `ai_key_set (the keyring: ${JSON.stringify(vendor.keyring)}): ${JSON.stringify(keySet)}`);
}
