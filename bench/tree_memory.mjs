#!/usr/bin/env node
// The memory a process and all its descendants cost, two ways:
// - PSS: the sum of "Pss" in /proc/<pid>/smaps_rollup. A page shared with processes outside the tree
//   (another program using the same libraries, the X server's GL driver) counts only in part there, so
//   this figure moves with whatever else runs on the machine.
// - alone: the PSS the tree would have if nothing outside it ran. Every page the tree's processes have
//   in memory (their page frames, from /proc/<pid>/pagemap, which shows them to root only) is divided
//   among the tree's processes that map it, and among them only. It does not move with the machine's load.
//   Without root the frames read as 0 and the alone figure is 0.
// Prints one line: "<PSS kB> <alone kB> <name>:<PSS MB>/<alone MB>/<anonymous PSS MB> …".
//   bench/tree_memory.mjs <pid>
import { closeSync, openSync, readdirSync, readFileSync, readSync } from "node:fs";
import { pathToFileURL } from "node:url";

const PAGE = 4096;
const CHUNK_PAGES = 1 << 16;

function read(path) {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return "";  // the process or thread ended
  }
}

// The process and every process below it (children of any of its threads).
export function treePids(root) {
  const pids = [];
  const visit = (pid) => {
    pids.push(pid);
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      return;
    }
    const kids = new Set(tasks.flatMap((task) => read(`/proc/${pid}/task/${task}/children`).split(/\s+/).filter(Boolean)));
    for (const child of kids) visit(Number(child));
  };
  visit(root);
  return pids;
}

// The address ranges of a process that hold pages in memory (Rss above 0), from its smaps.
function residentRanges(pid) {
  const ranges = [];
  let current = null;
  for (const line of read(`/proc/${pid}/smaps`).split("\n")) {
    const range = line.match(/^([0-9a-f]+)-([0-9a-f]+) /);
    if (range) {
      current = { start: parseInt(range[1], 16), end: parseInt(range[2], 16) };
    } else if (current && line.startsWith("Rss:")) {
      if (Number(line.split(/\s+/)[1]) > 0) ranges.push(current);
      current = null;
    }
  }
  return ranges;
}

// The page frames of a process's resident pages.
function frames(pid) {
  const found = [];
  let fd;
  try {
    fd = openSync(`/proc/${pid}/pagemap`, "r");
  } catch {
    return found;
  }
  const buffer = Buffer.alloc(CHUNK_PAGES * 8);
  try {
    for (const { start, end } of residentRanges(pid)) {
      for (let page = start / PAGE; page < end / PAGE; page += CHUNK_PAGES) {
        const count = Math.min(CHUNK_PAGES, end / PAGE - page);
        const got = readSync(fd, buffer, 0, count * 8, page * 8) / 8;
        for (let i = 0; i < got; i++) {
          const high = buffer.readUInt32LE(i * 8 + 4);
          if (!(high & 0x80000000)) continue;  // not present
          const frame = buffer.readUInt32LE(i * 8) + (high & 0x7fffff) * 0x100000000;
          if (frame !== 0) found.push(frame);
        }
      }
    }
  } catch {
    // the process ended while it was read
  } finally {
    closeSync(fd);
  }
  return found;
}

function rollup(pid) {
  const text = read(`/proc/${pid}/smaps_rollup`);
  const kb = (field) => Number(text.match(new RegExp(`^${field}:\\s+(\\d+)`, "m"))?.[1] ?? 0);
  return { pss: kb("Pss"), anon: kb("Pss_Anon") };
}

// [{pid, name, pss, alone, anon}] in kB, and the totals.
export function treeMemory(root) {
  const processes = treePids(root).map((pid) => ({
    pid,
    name: read(`/proc/${pid}/comm`).trim().replace(/ /g, "_") || "?",
    ...rollup(pid),
    frames: frames(pid),
  }));
  const mappers = new Map();
  for (const p of processes) for (const frame of p.frames) mappers.set(frame, (mappers.get(frame) ?? 0) + 1);
  const rows = processes
    .filter((p) => p.pss > 0)
    .map(({ pid, name, pss, anon, frames: mine }) => ({
      pid, name, pss, anon,
      alone: Math.round(mine.reduce((sum, frame) => sum + PAGE / 1024 / mappers.get(frame), 0)),
    }));
  const total = (field) => rows.reduce((sum, row) => sum + row[field], 0);
  return { pss: total("pss"), alone: total("alone"), rows };
}

export function treeMemoryLine(root) {
  const { pss, alone, rows } = treeMemory(root);
  const mb = (kb) => (kb / 1024).toFixed(1);
  return [pss, alone, ...rows.map((r) => `${r.name}:${mb(r.pss)}/${mb(r.alone)}/${mb(r.anon)}`)].join(" ");
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const pid = Number(process.argv[2]);
  if (!Number.isInteger(pid) || pid <= 0) {
    console.error("usage: tree_memory.mjs <pid>");
    process.exit(2);
  }
  console.log(treeMemoryLine(pid));
}
