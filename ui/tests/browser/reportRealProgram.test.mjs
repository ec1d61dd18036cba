// Problem reports against the real program on the simulated desktop, through its test bridge: the fake vendor
// (`tolvenmarch_test_fake_vendor`) stands in for Anthropic and fails every request with 500, the fake cloud
// (`tolvenmarch_test_fake_cloud`) for the usage service's "/reports". The popup's failure panel copies the
// error's information onto the simulated clipboard and sends a report whose id it shows; the service gets the
// message scrubbed. The bridge answers `app_info` with no tools on PATH. The program and both fakes must be
// built first (TOLVENMARCH_PROGRAM, TOLVENMARCH_FAKE_VENDOR and TOLVENMARCH_FAKE_CLOUD name them).
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join, resolve } from "node:path";
import {
  bridgeReady,
  browserChecks,
  connectAs,
  distDir,
  joinProgram,
  popupRequest,
  recordBridgeFrames,
  screenshot,
  startProgram,
  translateWithAnthropic,
  waitForLine,
} from "./harness.mjs";
import { startCloud } from "../../../tests/cloud/scripts/fake_cloud_program.mjs";

const buildDir = resolve(distDir, "../../build");
const vendorPath = process.env.TOLVENMARCH_FAKE_VENDOR ?? join(buildDir, "tests/tolvenmarch_test_fake_vendor");
const cloudPath = process.env.TOLVENMARCH_FAKE_CLOUD ?? join(buildDir, "tests/tolvenmarch_test_fake_cloud");
// What the vendor says: a user folder and an e-mail address, which must not reach the usage service.
const vendorMessage = "upstream failed reading /home/alice/notes.txt for alice@example.com";
const scrubbedMessage = "upstream failed reading /home/<user>/notes.txt for <email>";

let vendor;
let cloud;
let program;
let control;

const reports = () => cloud.requests.filter((request) => request.target.endsWith("/reports"));

const checks = browserChecks({
  setUp: async () => {
    for (const path of [vendorPath, cloudPath]) {
      if (!existsSync(path)) throw new Error(`${path} is not built: build it first (cmake --build --preset default)`);
    }
    vendor = spawn(vendorPath, ["--status", "500", "--message", vendorMessage], { stdio: ["pipe", "pipe", "inherit"] });
    cloud = startCloud(cloudPath);
    const [vendorOrigin, cloudOrigin] = await Promise.all([
      waitForLine(vendor, /listening on (127\.0\.0\.1:\d+)/, "the fake vendor").then((at) => `http://${at}`),
      cloud.origin,
    ]);
    await cloud.script('reply /v1/telemetry/reports 200 {"id":"R7K2QX"}');
    program = await startProgram({
      TOLVENMARCH_TEST_API_ANTHROPIC: vendorOrigin,
      TOLVENMARCH_TEST_API_CLOUD: cloudOrigin,
      // No command-line tool can be found.
      PATH: "/nonexistent",
    });
    control = await connectAs(program, "main");
    await translateWithAnthropic(control, { language: "vi" });
  },
  tearDown: async () => {
    control?.close();
    await program?.stop();
    vendor?.stdin.end();
    cloud?.child.stdin.end();
  },
});

describe("problem reports on the real program", () => {
  it("answers app_info with no tools on PATH, and report_send with the service's id", async () => {
    const info = await control.call("app_info");
    assert.equal(info.ok, true, JSON.stringify(info));
    assert.equal(JSON.stringify(info.value), '{"app":"0.9.0","channel":"stable","os":"6.1.0","claude":null,"codex":null}');
    const sent = await control.call("report_send", { stage: "other", kind: "unknown", message: "from the bridge" });
    assert.deepEqual(sent, { id: sent.id, ok: true, value: "R7K2QX" });
    await cloud.waitFor((request) => request.target.endsWith("/reports") && request.body.includes("from the bridge"));
    const body = JSON.parse(reports().at(-1).body);
    assert.deepEqual(Object.keys(body), ["app", "channel", "installId", "kind", "log", "message", "os", "stage", "toolVersions"]);
    assert.deepEqual(body.toolVersions, { claude: null, codex: null });
    assert.equal(body.message, "from the bridge");
    assert.match(body.installId, /^[0-9a-f-]{36}$/);
  });

  it("copies the failure's information and sends a report from the popup's failure panel", async () => {
    const context = await checks.newContext();
    // The page's timers run on a clock the check moves (it flows as usual until paused).
    await context.clock.install();
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    await recordBridgeFrames(page);
    await joinProgram(page, program, "popup");
    await page.goto(checks.url);
    await bridgeReady(page);
    const shown = await control.call("shell:emit", { event: "popup:open", payload: popupRequest({ id: 500, conversationId: null, text: "確認します" }) });
    assert.equal(shown.ok, true, JSON.stringify(shown));

    // A failure without a panel of its own shows the vendor's message itself.
    const panel = page.getByRole("alert").filter({ hasText: vendorMessage });
    await panel.waitFor();
    // "Đã sao chép" shows for 1.6 s of the page's time: paused, the page keeps it until the check has seen it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await panel.getByRole("button", { name: "Sao chép thông tin lỗi" }).click();
    await panel.getByRole("button", { name: "Đã sao chép" }).waitFor();
    await page.clock.resume();
    const clipboard = await control.call("sim:clipboard");
    assert.equal(clipboard.value, `Tolvenmarch 0.9.0, 6.1.0\ntranslate: cli\n${vendorMessage}`);

    const before = reports().length;
    await panel.getByRole("button", { name: "Gửi báo cáo" }).click();
    await panel.getByText("Đã gửi báo cáo, mã R7K2QX. Khi cần hỗ trợ, hãy gửi kèm mã này.").waitFor();
    assert.equal(await panel.locator("[data-report-sent] b").textContent(), "R7K2QX");
    assert.equal(await panel.getByRole("button", { name: "Gửi báo cáo" }).count(), 0);
    await screenshot(page, "real-popup-report-sent-vi");
    await cloud.waitFor((request) => request.target.endsWith("/reports") && request.body.includes('"stage":"translate"'));
    assert.equal(reports().length, before + 1);
    const body = JSON.parse(reports().at(-1).body);
    assert.equal(body.stage, "translate");
    assert.equal(body.kind, "cli");
    assert.equal(body.message, scrubbedMessage);
    assert.ok(!reports().at(-1).body.includes("alice"), reports().at(-1).body);
    assert.deepEqual(errors, []);
  });
});
