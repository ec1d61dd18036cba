// The popup road of the real program on the simulated desktop, driven through the test bridge:
// Japanese text selected in a chat window, the auto hotkey pressed, the popup page (a test-bridge
// connection as "popup") gets popup:open; applying pastes into the window and the user's
// clipboard comes back. Also prints how long the press took to reach popup:open.
//   node --experimental-websocket popup_sim_check.mjs <tolvenmarch>
import { check, connect, startProgram } from "../../shell/scripts/program.mjs";

const program = startProgram(process.argv[2], { TOLVENMARCH_PLATFORM: "sim" });
const text = "お疲れ様です。確認お願いします";
try {
  const port = await program.port;
  const popup = await connect(port, { token: program.token, label: "popup" });
  const main = await connect(port, { token: program.token, label: "main" });

  const refused = await main.call("sim:window", { id: 7 });
  check(!refused.ok, "a window that was never opened is refused");
  check((await main.call("sim:clipboard", { text: "user's own" })).value === "user's own", "the user's clipboard");
  const opened = await main.call("sim:open_window", {
    id: 7, title: "general | Acme - Slack", exe: "/usr/bin/slack", content: text, selection: text, editable: false,
  });
  check(opened.ok, `sim:open_window: ${JSON.stringify(opened)}`);

  const unknown = await main.call("sim:press_hotkey", { text: "Ctrl+Alt+Q" });
  check(unknown.ok && unknown.value === false, "an unregistered chord does nothing");
  const started = performance.now();
  const pressed = await main.call("sim:press_hotkey", { text: "Ctrl+Alt+J" });
  check(pressed.ok && pressed.value === true, `the auto chord is registered: ${JSON.stringify(pressed)}`);
  const open = await popup.waitFor((m) => m.event === "popup:open");
  console.log(`hotkey press to popup:open: ${(performance.now() - started).toFixed(1)} ms`);
  check(open.payload.text === text, `popup:open text: ${JSON.stringify(open.payload)}`);
  check(open.payload.direction === "ja_vi", `popup:open direction: ${open.payload.direction}`);
  check(open.payload.app === "slack" && open.payload.error === null, "popup:open app and error");
  check(!main.messages.some((m) => m.event === "popup:open"), "popup:open goes to the popup window only");

  const applied = await popup.call("popup_apply", { text: "Chào anh" });
  check(applied.ok, `popup_apply: ${JSON.stringify(applied)}`);
  let content;
  for (let i = 0; i < 100; i++) {
    content = (await main.call("sim:window", { id: 7 })).value.content;
    if (content === "Chào anh") break;
    await new Promise((r) => setTimeout(r, 50));
  }
  check(content === "Chào anh", `the window's content after the paste: ${content}`);
  let clipboard;
  for (let i = 0; i < 100; i++) {
    clipboard = (await main.call("sim:clipboard")).value;
    if (clipboard === "user's own") break;
    await new Promise((r) => setTimeout(r, 50));
  }
  check(clipboard === "user's own", `the user's clipboard is back: ${clipboard}`);
  console.log("popup sim checks passed");
  popup.close();
  main.close();
} catch (error) {
  console.error(error.message, program.stderr());
  process.exitCode = 1;
} finally {
  program.child.kill();
}
