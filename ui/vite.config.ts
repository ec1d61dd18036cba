/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import tailwindcss from "@tailwindcss/vite";

// React's JSX goes through esbuild's automatic runtime; no React plugin is needed.
export default defineConfig({
  plugins: [tailwindcss()],
  esbuild: { jsx: "automatic", jsxImportSource: "react" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The program serves the pages from its own scheme: keep every asset a file, no inlined data URLs.
    assetsInlineLimit: 0,
    rollupOptions: {
      onwarn(warning, warn) {
        // Icon modules carry "use client" markers meant for server rendering; they mean nothing here.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
      output: {
        // One shared chunk (React and the shell) that every view imports; the views load on first use.
        manualChunks(id) {
          if (id.includes("node_modules/react") || id.includes("node_modules/scheduler")) return "shared";
          if (id.includes("/src/shell/") || id.includes("/src/generated/")) return "shared";
          return undefined;
        },
      },
    },
  },
  test: {
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    environment: "node",
  },
});
