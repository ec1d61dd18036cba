// A self-check of the bridge inside a real web view. It calls commands, listens to an event and
// tries what a foreign page would try, then reports through the bridge as the event
// "shell-check:result". A test driver answers "shell-check:ready" with "shell-check:ping".
const bridge = window.__TOLVENMARCH__;
const result = { label: null, styled: false, ids: [], notFound: null, frozen: false, event: null, channel: null, errors: [] };
const show = (id, text) => { document.getElementById(id).textContent = text; };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function foreignAttempts() {
  // Calls without the view's token, as any frame could send them.
  const port = window.webkit.messageHandlers.tolvenmarch;
  port.postMessage(JSON.stringify({ id: 900, cmd: "next_request_id", args: {} }));
  port.postMessage("wrong-token\n" + JSON.stringify({ id: 901, cmd: "next_request_id", args: {} }));
  // A frame from another origin, and a navigation away: both refused.
  const frame = document.createElement("iframe");
  frame.src = "data:text/html,<script>window.webkit.messageHandlers.tolvenmarch.postMessage('x')</script>";
  document.body.appendChild(frame);
  location.href = "http://127.0.0.1:9/elsewhere";
  await sleep(500);
}

async function main() {
  result.label = bridge.label;
  // The style sheet came from the bundle with its MIME type.
  result.styled = getComputedStyle(document.body).backgroundColor === "rgb(244, 241, 234)";
  show("label", `label: ${bridge.label}`);
  try { window.__TOLVENMARCH__ = null; } catch (e) { /* strict mode would throw */ }
  result.frozen = window.__TOLVENMARCH__ === bridge;
  result.ids.push(await bridge.invoke("next_request_id"));
  result.ids.push(await bridge.invoke("next_request_id"));
  try { await bridge.invoke("Next_request_id"); } catch (e) { result.notFound = e; }
  await foreignAttempts();
  result.ids.push(await bridge.invoke("next_request_id"));
  show("ids", `ids: ${result.ids.join(", ")}`);
  let pinged = false;
  await bridge.listen("shell-check:ping", async (e) => {
    if (pinged) return;
    pinged = true;
    result.event = e.payload;
    show("status", `event: ${JSON.stringify(e.payload)}`);
    await bridge.emit("shell-check:result", result);
  });
  while (!pinged) {
    await bridge.emit("shell-check:ready", bridge.label);
    await sleep(200);
  }
}

main().catch((e) => {
  result.errors.push(String(e));
  bridge.emit("shell-check:result", result);
});
