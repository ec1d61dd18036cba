// The subtitles hotkey of the real program on a virtual display (tests/scripts/virtual_display.sh) with
// openbox, as the user presses it: the GTK test application has the focus (its entry's caret at the
// end) when its own XTest presses Ctrl+Alt+P. What the user sees is read from the X server: one
// window "Tolvenmarch" mapped on the screen, kept and stacked above the others, out of the taskbar and
// the pager and refusing the input focus, while the application stays the active window, the chord
// never reaches it and a key typed next still lands in its entry.
//   - Without a key the press shows the bar all the same, asking for one.
//   - The key saved (`meeting_key_set`, as the settings page does; its check answered by a stand-in
//     for Soniox on loopback, the key kept in a private GNOME keyring), the next press starts the
//     meeting in the same bar: the real listener streams a voiced WAV to the stand-in speech service,
//     whose sentence is painted in the subtitles page (its paint marks, asked for with the page event
//     `subtitles:marks-query`).
//   - The chord again ends the meeting and unmaps the bar.
//   - With the key removed the next press fails to start, and the bar shows the key request without
//     the last meeting's line; that meeting is then deleted with the real pointer in the Meetings tab
//     (opened with `meeting_open_record`); with the key saved again the next meeting gets ids of its
//     own and starts with an empty bar; while it records, the Meetings tab offers no
//     enabled "Xóa" for it (found through the accessibility tree) and the program refuses its delete;
//     once it has ended, "Xóa" is offered.
//   - A press while a meeting is still stopping (its speech service leaves the listener's closing
//     unanswered) starts the next meeting in the bar once the stop is over.
//   - That meeting ends by itself when the speech service refuses the own key (402) on a reconnection:
//     the bar stays with the meeting's line and shows why it stopped (read as a screen reader reads it).
//   - A second run, signed in to the (stand-in) cloud account before it starts: the first meeting's key
//     request is answered 8 s late, after the user has ended that meeting, saved an own key and started
//     the next one by the chord; the late session is ended with 0 s and the running meeting keeps its
//     own key, its status and its bar. Then its sound ends, and the listener with it, untold: the bar
//     stays with the meeting's line and says that subtitles stopped, and why.
// Apart from saving and removing the key, opening the Meetings tab and ending the last meeting, the test bridge only watches
// (events, paint marks, the bar's frame, the meeting list) and asks for the refused delete.
//   node --experimental-websocket meeting_hotkey_x11_check.mjs <tolvenmarch> <tolvenmarch_test_text_app>
//        <tolvenmarch_test_fake_speech> <tolvenmarch_test_atspi_find> <tolvenmarch_test_fake_cloud>
//        <tolvenmarch_test_secret_store>
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createServer } from "node:http";
import { startTextApp } from "../../app/scripts/text_app.mjs";
import { buttonBox, centreOf, shownButton } from "../../shell/scripts/buttons.mjs";
import { check, connect, sleep, startOpenbox, startProgram, until } from "../../shell/scripts/program.mjs";
import { startCloud } from "../../cloud/scripts/fake_cloud_program.mjs";
import { endOfSentence, spoken, startSpeech, translated, voicedWav } from "./speech_fixture.mjs";

const [binary, textApp, speechPath, atspiFind, cloudPath, secretStore] = process.argv.slice(2);
const run = (cmd, args, input, env) => {
  try {
    return execFileSync(cmd, args, { encoding: "utf8", timeout: 10000, input, env, stdio: ["pipe", "pipe", "ignore"] }).trim();
  } catch {
    return "";
  }
};
const hex = (text) => Buffer.from(text, "utf8").toString("hex");
const entryText = "こんにちは、世界。";
const sentenceText = "会議を始めましょう";

const work = mkdtempSync(join(tmpdir(), "tolvenmarch-meeting-hotkey-"));
const wav = join(work, "standup.wav");
// Longer than the check: the meeting ends by the second press, not by the end of the sound.
voicedWav(wav, 60);
// The second run's sound ends while its last meeting listens: the listener then ends by itself.
const shortWav = join(work, "short.wav");
voicedWav(shortWav, 25);
const speechScript = join(work, "speech.json");
const sentenceReplies = { 12: [spoken(sentenceText, "ja", 100, 1200), translated("Chúng ta bắt đầu họp"), endOfSentence] };
// One entry per connection of the speech service, in the order of the meetings below.
writeFileSync(speechScript, JSON.stringify([
  { replies: sentenceReplies },                    // the first meeting
  { replies: sentenceReplies },                    // the meeting after the delete
  { replies: sentenceReplies, answerEnd: false },  // a meeting whose stop takes the listener's whole close wait
  { replies: sentenceReplies, closeAfter: 40 },    // the meeting started during that stop, dropped by the service,
  { refuse: 402 },                                 // which refuses the own key when the listener comes back
  { replies: sentenceReplies },                    // the meetings of the second run
]));

// A private keyring on this session bus (it ends with the bus), where the program keeps the own key.
const keyringHome = mkdtempSync(join(tmpdir(), "tolvenmarch-keyring-"));
run("gnome-keyring-daemon", ["--unlock", "--components=secrets", "--daemonize"], "test",
    { ...process.env, HOME: keyringHome, XDG_RUNTIME_DIR: keyringHome, XDG_DATA_HOME: join(keyringHome, "data") });
// A stand-in for Soniox's key check behind `meeting_key_set`: any 2xx saves the key.
const keyChecks = [];
const sonioxApi = createServer((request, response) => {
  keyChecks.push(`${request.method} ${request.url} ${request.headers.authorization}`);
  request.resume();
  response.writeHead(200, { "content-type": "application/json" }).end('{"api_key":"temporary","expires_at":"2030-01-01T00:00:00Z"}');
});
await new Promise((listening) => sonioxApi.listen(0, "127.0.0.1", listening));
const speech = await startSpeech(speechPath, speechScript);
const wm = await startOpenbox();
const app = startTextApp(textApp);

// The X windows titled "Tolvenmarch" that are mapped and viewable.
const shownBars = () => run("xdotool", ["search", "--onlyvisible", "--name", "^Tolvenmarch$"]).split("\n").filter(Boolean);
const activeWindow = () => run("xdotool", ["getactivewindow"]);
const entry = async () => (await app.ask("entry")).slice(6);

let program;
let cloud;
try {
  const ready = await app.nextLine();
  check(ready.startsWith("ready "), `the text application: ${ready}`);
  const appWindow = ready.split(" ")[1];

  program = startProgram(binary, {
    TOLVENMARCH_LISTENER_WAV: wav,
    TOLVENMARCH_TEST_SPEECH_URL: `ws://127.0.0.1:${speech.port}/transcribe-websocket`,
    TOLVENMARCH_TEST_API_SONIOX: `http://127.0.0.1:${sonioxApi.address().port}`,
  }, { args: ["--background"], settings: { onboarded: true, meetingSubtitles: true, language: "vi" } });
  const log = () => program.stdout();
  const main = await connect(await program.port, { token: program.token, label: "main" });
  check(log().includes("hotkeys on: 5 active, 0 failed"), `the five chords are registered, the subtitles one among them: ${log()}`);
  await until(() => log().includes("the subtitles page is ready"), "the subtitles page");
  check(shownBars().length === 0, `no Tolvenmarch window is shown before the press: ${shownBars()}`);

  // The application has the focus, its caret at the end of its entry.
  run("xdotool", ["windowactivate", "--sync", appWindow]);
  check((await app.ask("focus-entry")) === "ok", "the entry has the focus");
  await until(() => activeWindow() === appWindow, "the text application as the active window");

  // Each press is heard by the running program. A press it never hears says where the keyboard's
  // focus was and whether a second press was heard.
  const heardPresses = () => (program.stdout().match(/hotkey action subtitles/g) ?? []).length;
  const press = async () => {
    const before = heardPresses();
    const pressed = await app.ask("chord Control_L Alt_L p");
    check(pressed.startsWith("chord ") && !pressed.endsWith(" -1"), `the chord is pressed: ${pressed}`);
    try {
      await until(() => heardPresses() > before, "the program to hear the chord", 20000);
    } catch (error) {
      const focus = run("xdotool", ["getwindowfocus", "-f"]);
      const state = { active: activeWindow(), focus, focusName: run("xdotool", ["getwindowname", focus]),
                      app: appWindow, shown: shownBars() };
      await app.ask("chord Control_L Alt_L p");
      const second = await until(() => heardPresses() > before, "a second press", 10000).then(() => "was", () => "was not");
      throw new Error(`${error.message}: ${JSON.stringify(state)}, a second press ${second} heard`);
    }
  };
  const stateAfter = (heard, test) =>
    main.waitFor((m) => m.event === "meeting" && m.payload.type === "state" && test(m.payload.state) &&
                        main.messages.indexOf(m) >= heard, 30000);

  // Without a key the press cannot start a meeting: the bar shows all the same, asking for the key.
  await press();
  const [bar] = await until(() => shownBars().length > 0 && shownBars(), "the subtitles window mapped");
  check(shownBars().length === 1, `one Tolvenmarch window is shown: ${shownBars()}`);
  check(run("xwininfo", ["-id", bar]).includes("Map State: IsViewable"), "the bar is viewable");
  const props = run("xprop", ["-id", bar]);
  check(/^WM_NAME\([A-Z_0-9]+\) = "Tolvenmarch"$/m.test(props), `the bar's title: ${props}`);
  const states = props.match(/^_NET_WM_STATE\(ATOM\) = (.*)$/m)?.[1] ?? "";
  for (const state of ["_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"])
    check(states.includes(state), `the bar's ${state}: ${states}`);
  check(props.includes("Client accepts input or input focus: False"), `the bar refuses the focus: ${props}`);
  // It is the subtitles window as the program knows it, at the size the window system gives it.
  const geometry = run("xdotool", ["getwindowgeometry", "--shell", bar]);
  const frame = await until(async () => {
    const f = (await main.call("shell:window_frame", { label: "subtitles" })).value;
    return f?.visible && geometry.includes(`WIDTH=${f.width}\n`) && f;
  }, `the subtitles window's frame matches the X window (${geometry})`);
  check(frame.width >= 420 && frame.height >= 60, `the bar's size: ${JSON.stringify(frame)}`);
  const [screenWidth, screenHeight] = run("xdotool", ["getdisplaygeometry"]).split(" ").map(Number);
  check(frame.x >= 0 && frame.y >= 0 && frame.x + frame.width <= screenWidth && frame.y + frame.height <= screenHeight,
        `the bar lies on the screen: ${JSON.stringify(frame)}`);
  // The window manager stacks it above the application.
  const stacking = run("xprop", ["-root", "_NET_CLIENT_LIST_STACKING"]).split("#")[1]?.split(",").map((id) => Number(id)) ?? [];
  check(stacking.indexOf(Number(bar)) > stacking.indexOf(Number(appWindow)) && stacking.includes(Number(appWindow)),
        `the bar is stacked above the application: ${stacking}`);

  await stateAfter(0, (state) => state.needsKey && !state.running);
  check(log().includes("meeting subtitles did not start: no Soniox key"), "the failed start is logged");

  // With the key saved (as the settings page does), the next press starts the meeting in the bar.
  const saved = await main.call("meeting_key_set", { key: "own-key" });
  check(saved.ok && keyChecks.join() === "POST /v1/auth/temporary-api-key Bearer own-key",
        `meeting_key_set: ${JSON.stringify(saved)} ${keyChecks}`);
  await press();
  const started = await stateAfter(0, (state) => state.running);
  check(started.payload.state.cloud === false && started.payload.state.error === null && !started.payload.state.needsKey,
        `the meeting runs: ${JSON.stringify(started.payload)}`);
  check(shownBars().join() === bar, `the same bar is shown: ${shownBars()}`);
  // The speech service's sentence is painted in the bar.
  const sentence = await main.waitFor((m) => m.event === "meeting" && m.payload.type === "sentence", 30000);
  check(sentence.payload.text === sentenceText, `the sentence: ${JSON.stringify(sentence.payload)}`);
  await until(async () => {
    const asked = main.messages.length;
    check((await main.call("shell:emit", { event: "subtitles:marks-query", payload: null })).ok, "the marks are asked for");
    const marks = (await main.waitFor((m) => m.event === "subtitles:marks" && main.messages.indexOf(m) >= asked)).payload;
    return marks.some((mark) => mark.id === sentence.payload.id && mark.painted !== null);
  }, "the sentence painted in the subtitles page");

  // The focus never left the application: the chords did not reach it and the next key lands in its entry.
  check(activeWindow() === appWindow, `the application is still the active window: ${activeWindow()}`);
  check((await entry()) === hex(entryText), "the chords typed nothing into the application");
  await app.ask("chord x");
  await until(async () => (await entry()) === hex(`${entryText}x`), "the typed key in the application's entry");

  // The same chord ends the meeting and takes the bar away.
  const heard = main.messages.length;
  await press();
  await until(() => run("xwininfo", ["-id", bar]).includes("Map State: IsUnMapped"), "the subtitles window unmapped");
  check(shownBars().length === 0, `no Tolvenmarch window is shown: ${shownBars()}`);
  await stateAfter(heard, (state) => !state.running);
  check(log().includes(`listener ended`), "the listener ended");
  check(activeWindow() === appWindow, `the application is still the active window: ${activeWindow()}`);
  check((await entry()) === hex(`${entryText}x`), "the last chord typed nothing into the application");
  const firstId = started.payload.state.meetingId;

  // What the subtitles page holds: the paint marks of its lines.
  const heldLines = async () => {
    const asked = main.messages.length;
    check((await main.call("shell:emit", { event: "subtitles:marks-query", payload: null })).ok, "the marks are asked for");
    return (await main.waitFor((m) => m.event === "subtitles:marks" && main.messages.indexOf(m) >= asked)).payload;
  };
  // Clicks the program's button with this name with the real pointer (found as a screen reader finds it).
  // A wait that gives up says what the window, the program and the page held.
  const click = async (name) => {
    let box;
    try {
      box = await shownButton(atspiFind, name);
    } catch (error) {
      const frame = (await main.call("shell:window_frame", { label: "main" })).value;
      const meetings = (await main.call("meetings_list")).value;
      const page = join(tmpdir(), `meeting-hotkey-main-page-${process.pid}.png`);
      const snapshot = await main.call("shell:snapshot", { label: "main", path: page });
      throw new Error(`${error.message}; the main window ${JSON.stringify(frame)}, the meetings ${JSON.stringify(meetings)}, ` +
                      `"Sao chép" ${JSON.stringify(buttonBox(atspiFind, "Sao chép"))}, the active window ${activeWindow()}, ` +
                      `its page ${snapshot.ok ? page : JSON.stringify(snapshot)}`);
    }
    const { x, y } = centreOf(box);
    run("xdotool", ["mousemove", x, y]);
    await sleep(150);
    run("xdotool", ["click", 1]);
  };

  // Without a key again, the press fails to start: the bar shows the key request, not the last
  // meeting's line.
  check((await main.call("meeting_key_set", { key: "" })).ok, "the key removed");
  let mark = main.messages.length;
  await press();
  await stateAfter(mark, (state) => state.needsKey && !state.running);
  await until(async () => (await main.call("shell:window_frame", { label: "subtitles" })).value?.visible,
              "the bar shown for the failed start");
  check(run("xwininfo", ["-id", bar]).includes("Map State: IsViewable"), "the bar is viewable");
  // The marks follow what the page has painted, which can be a frame behind the state event.
  await until(async () => (await heldLines()).length === 0, "the bar to show the notice alone, none of the last meeting's lines");

  // The ended meeting is deleted in the Meetings tab with the real pointer.
  check((await main.call("meeting_open_record")).ok, "the Meetings tab opens at the last meeting");
  await click("Xóa");
  await shownButton(atspiFind, "Hủy");
  await click("Xóa");
  await until(async () => (await main.call("meetings_list")).value?.length === 0, "the meeting deleted");

  // The next meeting gets an id of its own and starts with an empty bar.
  check((await main.call("meeting_key_set", { key: "own-key" })).ok, "the key saved again");
  mark = main.messages.length;
  await press();
  const second = await stateAfter(mark, (state) => state.running);
  const secondId = second.payload.state.meetingId;
  check(secondId > firstId, `the new meeting's id ${secondId} is not the deleted one's (${firstId})`);
  const startedLines = await heldLines();
  check(startedLines.every((m) => m.id > sentence.payload.id), `no line of the deleted meeting: ${JSON.stringify(startedLines)}`);
  const secondSentence = await main.waitFor((m) => m.event === "meeting" && m.payload.type === "sentence" &&
                                                   main.messages.indexOf(m) >= mark, 30000);
  check(secondSentence.payload.id > sentence.payload.id, `a sentence id of its own: ${JSON.stringify(secondSentence.payload)}`);

  // While it records, the Meetings tab offers no delete for it, and the program refuses one.
  check((await main.call("meeting_open_record")).ok, "the Meetings tab opens at the running meeting");
  await shownButton(atspiFind, "Sao chép");
  check(buttonBox(atspiFind, "Xóa") === null, "no enabled delete button for the meeting being recorded");
  const refused = await main.call("meeting_delete", { id: secondId });
  check(refused.ok === false && /đang được ghi/.test(refused.error), `the delete is refused: ${JSON.stringify(refused)}`);
  // The chord's stop was shown above; here the meeting is ended through the bridge, as what is checked is
  // the tab offering the delete once it has ended.
  mark = main.messages.length;
  check((await main.call("meeting_stop")).ok, "the meeting stopped");
  await stateAfter(mark, (state) => !state.running);
  await shownButton(atspiFind, "Xóa");

  // A press while the meeting is still stopping is not lost: once the stop is over, the next meeting
  // starts in the bar. This meeting's speech service leaves the listener's closing unanswered, so its
  // stop takes the listener's whole close wait of 3 s; the listener is also held (SIGSTOP) from before
  // the stop until the press during it has been heard, so the stop lasts until then (the program kills
  // a listener that has not stopped 10 s after it was told to, which ends the stop all the same), not
  // only as long as the close wait on a machine that is slow to run the checks' steps.
  run("xdotool", ["windowactivate", "--sync", appWindow]);
  await until(() => activeWindow() === appWindow, "the text application as the active window again");
  mark = main.messages.length;
  await press();
  const third = await stateAfter(mark, (state) => state.running);
  const thirdId = third.payload.state.meetingId;
  await until(() => run("xwininfo", ["-id", bar]).includes("Map State: IsViewable"), "the bar shown for the third meeting");
  await main.waitFor((m) => m.event === "meeting" && m.payload.type === "sentence" && main.messages.indexOf(m) >= mark, 30000);
  const listener = Number(run("pgrep", ["-P", String(program.child.pid), "-f", "listener/tolvenmarch-listener"]));
  check(Number.isInteger(listener) && listener > 0, `the third meeting's listener runs: ${listener}`);
  process.kill(listener, "SIGSTOP");
  mark = main.messages.length;
  try {
    await press();
    await until(() => run("xwininfo", ["-id", bar]).includes("Map State: IsUnMapped"), "the bar unmapped by the stop");
    check((await main.call("meeting_state")).value.running === true, "the third meeting is still stopping");
    await press();
  } finally {
    try {
      process.kill(listener, "SIGCONT");
    } catch {}  // killed by the program's bound on the stop: it has ended
  }
  const fourth = await stateAfter(mark, (state) => state.running && state.meetingId > thirdId);
  const fourthId = fourth.payload.state.meetingId;
  const closedBefore = main.messages.slice(mark, main.messages.indexOf(fourth)).some((m) =>
    m.event === "meeting" && m.payload.type === "state" && !m.payload.state.running && m.payload.state.meetingId === thirdId);
  check(closedBefore, "the third meeting closed before the next one started");
  check(log().includes("the meeting toggle was pressed while the meeting stopped: starting the next one"),
        "the next meeting was started by the press during the stop");
  await until(() => run("xwininfo", ["-id", bar]).includes("Map State: IsViewable"), "the bar shown again for the next meeting");
  check(activeWindow() === appWindow, `the application is still the active window: ${activeWindow()}`);

  // That meeting ends by itself: the speech service drops the connection and refuses the own key when
  // the listener comes back (402). The bar stays, holding the meeting's line, and tells why it stopped.
  const fourthSentence = await main.waitFor((m) => m.event === "meeting" && m.payload.type === "sentence" &&
                                                   main.messages.indexOf(m) >= mark, 30000);
  const endedAlone = await main.waitFor((m) => m.event === "meeting" && m.payload.type === "state" &&
                                            main.messages.indexOf(m) >= mark && !m.payload.state.running &&
                                            m.payload.state.meetingId === fourthId, 90000);
  check(endedAlone.payload.state.errorCode === 402, `the meeting ended on the refusal: ${JSON.stringify(endedAlone.payload)}`);
  check(run("xwininfo", ["-id", bar]).includes("Map State: IsViewable"), "the bar is still shown");
  check((await heldLines()).some((line) => line.id === fourthSentence.payload.id), "the bar still holds the meeting's line");
  await shownButton(atspiFind, "Tài khoản Soniox đã hết tiền nên không nghe được.", 20000, "text");
  main.close();

  // A second run, the user signed in to the cloud account before it starts. The cloud answers the
  // first meeting's key request 8 s late; meanwhile the user ends that meeting, saves an own key and
  // starts the next one. The late answer is the first meeting's: its session is ended at once with
  // 0 s, and the running meeting keeps listening on the own key.
  await new Promise((exited) => {
    program.child.once("exit", exited);
    program.child.kill("SIGTERM");
  });
  cloud = startCloud(cloudPath);
  const cloudOrigin = await cloud.origin;
  await cloud.script("token cloud-token");
  await cloud.script('slow /v1/listen/start 8000 200 {"key":"late-key","session":"late-session"}');
  execFileSync(secretStore, ["cloud-api-key", "cloud-token"], { timeout: 10000 });
  program = startProgram(binary, {
    TOLVENMARCH_LISTENER_WAV: shortWav,
    TOLVENMARCH_TEST_SPEECH_URL: `ws://127.0.0.1:${speech.port}/transcribe-websocket`,
    TOLVENMARCH_TEST_API_SONIOX: `http://127.0.0.1:${sonioxApi.address().port}`,
    TOLVENMARCH_TEST_API_CLOUD: cloudOrigin,
  }, { args: ["--background"], settings: { onboarded: true, meetingSubtitles: true, language: "vi" } });
  const again = await connect(await program.port, { token: program.token, label: "main" });
  await until(() => program.stdout().includes("the subtitles page is ready"), "the subtitles page of the second run");
  check(program.stdout().includes("hotkeys on: 5 active, 0 failed"), `the chords of the second run: ${program.stdout()}`);
  check((await again.call("meeting_key_set", { key: "" })).ok, "the own key removed: the cloud account listens");
  run("xdotool", ["windowactivate", "--sync", appWindow]);
  await until(() => activeWindow() === appWindow, "the text application as the active window in the second run");
  const stateIn = (conn, heard, test) =>
    conn.waitFor((m) => m.event === "meeting" && m.payload.type === "state" && test(m.payload.state) &&
                        conn.messages.indexOf(m) >= heard, 30000);
  await press();
  const cloudMeeting = await stateIn(again, 0, (state) => state.running && state.cloud);
  const cloudId = cloudMeeting.payload.state.meetingId;
  await cloud.waitFor((r) => r.target === "/v1/listen/start", "the first meeting's key request");
  mark = again.messages.length;
  await press();
  await stateIn(again, mark, (state) => !state.running && state.meetingId === cloudId);
  check((await again.call("meeting_key_set", { key: "own-key" })).ok, "the own key saved");
  mark = again.messages.length;
  await press();
  const ownMeeting = await stateIn(again, mark, (state) => state.running && state.meetingId > cloudId);
  check(ownMeeting.payload.state.cloud === false, `the next meeting listens on the own key: ${JSON.stringify(ownMeeting.payload)}`);
  await until(() => shownBars().length === 1, "the bar shown for the own-key meeting");
  await cloud.waitFor((r) => r.target === "/v1/listen/end", "the late session's end", 40000);
  const ends = cloud.requests.filter((r) => r.target === "/v1/listen/end");
  check(ends.length === 1 && JSON.parse(ends[0].body).session === "late-session" && JSON.parse(ends[0].body).seconds === 0,
        `the late session is ended with 0 s: ${JSON.stringify(ends)}`);
  // One more round trip of the bridge, then the running meeting is as it was.
  const now = (await again.call("meeting_state")).value;
  check(now.running && now.meetingId === ownMeeting.payload.state.meetingId && now.cloud === false &&
        now.cloudProblem === null && !now.minutesUsedUp && !now.needsKey,
        `the running meeting is untouched by the late answer: ${JSON.stringify(now)}`);
  check(!speech.output().includes("late-key"), "the late key never reached the speech service");
  check(cloud.requests.filter((r) => r.target === "/v1/listen/beat").length === 0, "no beat for the late session");
  check(shownBars().length === 1, `the bar is still shown: ${shownBars()}`);

  // The sound ends and the listener with it, untold: the bar stays with the meeting's line and says
  // that subtitles stopped, and why.
  const ownSentence = await again.waitFor((m) => m.event === "meeting" && m.payload.type === "sentence" &&
                                                 again.messages.indexOf(m) >= mark, 30000);
  const ownEnd = await again.waitFor((m) => m.event === "meeting" && m.payload.type === "state" &&
                                            again.messages.indexOf(m) >= mark && !m.payload.state.running, 60000);
  check(/^the listener ended by itself \(exit status: \d+\)$/.test(ownEnd.payload.state.error ?? ""),
        `the status tells that the listener ended by itself: ${JSON.stringify(ownEnd.payload)}`);
  check(shownBars().length === 1, `the bar is still shown once the listener has ended: ${shownBars()}`);
  const asked = again.messages.length;
  check((await again.call("shell:emit", { event: "subtitles:marks-query", payload: null })).ok, "the marks are asked for");
  const held = (await again.waitFor((m) => m.event === "subtitles:marks" && again.messages.indexOf(m) >= asked)).payload;
  check(held.some((line) => line.id === ownSentence.payload.id), `the bar still holds the meeting's line: ${JSON.stringify(held)}`);
  await shownButton(atspiFind, "Phụ đề đã dừng vì có lỗi.", 20000, "text");
  await shownButton(atspiFind, ownEnd.payload.state.error, 20000, "text");
  again.close();
  console.log("meeting hotkey x11 check passed");
} catch (error) {
  console.error(error.message, program ? program.stderr() + program.stdout() : "");
  process.exitCode = 1;
} finally {
  program?.child.kill("SIGTERM");
  cloud?.child.stdin.end();
  app.stop();
  wm.kill();
  speech.child.kill();
  sonioxApi.close();
}
