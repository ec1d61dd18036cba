// The program's windows must not load the prototype's mock services: only the prototype frame (and the
// services' prototype branches, through dynamic imports) may reach them.
import { existsSync, readFileSync, statSync } from "node:fs";
import { dirname, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const srcDir = resolve(dirname(fileURLToPath(import.meta.url)), "../../src");

/** The modules a file loads as it loads: static imports and re-exports that are not type-only. */
function staticImports(text: string): string[] {
  const found: string[] = [];
  const statement = /(?:^|\n)\s*(import|export)\s+(?!type\b)([^;"']*?)\bfrom\s+["']([^"']+)["']|(?:^|\n)\s*import\s+["']([^"']+)["']/g;
  for (const match of text.matchAll(statement)) {
    if (match[4]) found.push(match[4]);
    else if (match[1] === "import" || /[{*]/.test(match[2])) found.push(match[3]);
  }
  return found.filter((name) => name.startsWith("."));
}

function resolveModule(from: string, name: string): string | null {
  const base = resolve(dirname(from), name);
  const candidates = [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`];
  return candidates.find((candidate) => existsSync(candidate) && statSync(candidate).isFile()) ?? null;
}

function reachable(entry: string): Set<string> {
  const seen = new Set<string>();
  const stack = [entry];
  while (stack.length > 0) {
    const file = stack.pop()!;
    if (seen.has(file)) continue;
    seen.add(file);
    if (!/\.tsx?$/.test(file)) continue;
    for (const name of staticImports(readFileSync(file, "utf8"))) {
      const target = resolveModule(file, name);
      if (target) stack.push(target);
    }
  }
  return seen;
}

describe("module graph", () => {
  it("reads static imports and leaves type-only and dynamic ones out", () => {
    const text = [
      'import { a } from "./a";',
      'import type { B } from "./b";',
      'export type { C } from "./c";',
      'export { d } from "./d";',
      'import "./e.css";',
      'const f = () => import("./f");',
      "import {\n  g,\n  type G,\n} from \"./g\";",
      'import React from "react";',
    ].join("\n");
    expect(staticImports(text)).toEqual(["./a", "./d", "./e.css", "./g"]);
  });

  it.each([
    "shell/index.ts",
    "routes.tsx",
    "shell/services/meetings.ts",
    "shell/services/cloud.ts",
    "shell/services/ai.ts",
    "popup/PopupWindow.tsx",
    "main/MainWindow.tsx",
    "onboarding/Onboarding.tsx",
    "quickbar/QuickbarWindow.tsx",
    "subtitles/SubtitlesWindow.tsx",
  ])(
    "%s loads no prototype module",
    (entry) => {
      const files = [...reachable(resolve(srcDir, entry))].map((file) => relative(srcDir, file));
      expect(files.length).toBeGreaterThan(1);
      expect(files.filter((file) => file.startsWith("prototype/"))).toEqual([]);
    },
  );
});
