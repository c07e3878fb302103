import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  // The window serves the bundle from quarn://app/, so every asset path is absolute.
  base: "/",
  server: {
    port: 1420,
    strictPort: true,
    // The front end's tests import the captured server output of tests/fixtures as raw text
    // (the folders are taken from this one).
    fs: { allow: [".", "../tests/fixtures"] },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // No preload helper: the page loads its entry script and one style sheet, and each page's
    // script on first view; every style stays in that one sheet.
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    setupFiles: ["src/test/quiet_act.ts"],
  },
});
