// Signs in to the fake cloud program through the test bridge on the simulated desktop, reads the
// account, signs out:
//   node --experimental-websocket cloud_bridge_check.mjs <tolvenmarch> <tolvenmarch_test_fake_cloud>
import { check, connect, startProgram } from "../../shell/scripts/program.mjs";
import { startCloud } from "./fake_cloud_program.mjs";

const [tolvenmarch, fakeCloud] = process.argv.slice(2);
const cloud = startCloud(fakeCloud);
const to = (path) => (r) => r.target.split("?")[0] === path;
let program;
try {
  const origin = await cloud.origin;
  program = startProgram(tolvenmarch, { TOLVENMARCH_PLATFORM: "sim", TOLVENMARCH_TEST_API_CLOUD: origin });
  const main = await connect(await program.port, { token: program.token, label: "main" });

  check((await main.call("cloud_me")).value === null, "signed out at first");
  const plan = await main.call("cloud_plan");
  check(plan.ok && plan.value.free.dailyTranslations === 100, JSON.stringify(plan));

  const signing = main.call("cloud_login", { via: null });
  await cloud.waitFor(to("/v1/login/poll"));
  await cloud.script("finish tok-bridge an@example.com");
  const signedIn = await signing;
  check(signedIn.ok && signedIn.value === null, JSON.stringify(signedIn));
  // The fake's line for a request comes through its own pipe: wait for the line, not only the answer.
  await cloud.waitFor(to("/v1/login/start"));
  const start = cloud.requests.find(to("/v1/login/start"));
  check(!("authorization" in start.headers) && JSON.parse(start.body).lang === "vi", JSON.stringify(start));
  await main.waitFor((m) => m.event === "ai:keys-changed");

  const me = await main.call("cloud_me");
  check(me.ok && me.value.email === "an@example.com" && me.value.text.remaining === 100, JSON.stringify(me));
  const signedMe = (r) => to("/v1/me")(r) && r.headers.authorization !== undefined;
  await cloud.waitFor(signedMe);
  const asked = cloud.requests.find(signedMe);
  check(asked.headers.authorization === "Bearer tok-bridge" && asked.headers["x-time-zone"] === "Asia/Ho_Chi_Minh",
    JSON.stringify(asked));

  const out = await main.call("cloud_logout");
  check(out.ok && out.value === null, JSON.stringify(out));
  await cloud.waitFor(to("/v1/logout"));
  const told = cloud.requests.find(to("/v1/logout"));
  check(told && told.headers.authorization === "Bearer tok-bridge", JSON.stringify(cloud.requests));
  const asks = cloud.requests.filter(to("/v1/me")).length;
  check((await main.call("cloud_me")).value === null, "signed out again");
  // A later request's line is the marker that an earlier one would have been printed by now.
  check((await main.call("cloud_plan")).ok, "plan after signing out");
  await cloud.waitFor(() => cloud.requests.filter(to("/v1/plan")).length === 2);
  check(cloud.requests.filter(to("/v1/me")).length === asks, "no request once signed out");
  main.close();
  check(!program.stderr().includes("tok-bridge") && !program.stderr().includes("secret-signin"), "nothing of the sign-in is logged");
  console.log("cloud bridge check passed");
} catch (e) {
  console.error(e.message, program ? program.stderr() : "");
  process.exitCode = 1;
} finally {
  if (program) program.child.kill("SIGTERM");
  cloud.child.stdin.end();
}
