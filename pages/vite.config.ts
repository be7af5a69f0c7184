import { defineConfig } from "vitest/config";

export default defineConfig({
  // The native side serves dist/ from the root of its own origin.
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // Every asset stays a file of its own: the native table embeds files, and
    // the content security policy admits no inline data but images.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
    // The entry sends the first pull; the views come in a second script it imports.
    rollupOptions: {
      output: { manualChunks: undefined },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["tests/unit/**/*.test.ts"],
    restoreMocks: true,
  },
});
