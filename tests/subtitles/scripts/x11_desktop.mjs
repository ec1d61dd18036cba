// What the subtitle bar's checks and benchmarks on a virtual display share: polling, and openbox.
export { sleep, startOpenbox, until } from "../../shell/scripts/program.mjs";


