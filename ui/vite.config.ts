import { defineConfig } from "vitest/config";

// JSX goes through esbuild's automatic runtime; the React plugin is not needed for a build.
export default defineConfig({
  esbuild: { jsx: "automatic" },
  build: {
    // The page is served from memory by the desktop shell: no inline module preload polyfill,
    // which the page's content security policy would refuse anyway.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  test: { environment: "node", include: ["src/**/*.test.ts"] },
});
