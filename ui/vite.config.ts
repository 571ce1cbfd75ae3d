import { defineConfig } from "vitest/config";

// The native build settings the page shares; the CMake build hands them over (ui/CMakeLists.txt).
function build_setting(name: string): string {
  // Read through globalThis: the page's type-check carries no Node types.
  const env = (globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env;
  const value = env?.[name];
  if (value === undefined) throw new Error(`${name} is not set: build the page through CMake`);
  return JSON.stringify(value);
}

// JSX goes through esbuild's automatic runtime; the React plugin is not needed for a build.
export default defineConfig({
  esbuild: { jsx: "automatic" },
  define: {
    __KALVO_UPDATE_MANIFEST_URL__: build_setting("KALVO_UPDATE_MANIFEST_URL"),
    __KALVO_COMPANY_NAME__: build_setting("KALVO_COMPANY_NAME"),
    __KALVO_WORKSPACE_MAIL_DOMAINS__: build_setting("KALVO_WORKSPACE_MAIL_DOMAINS"),
    __KALVO_EXPECTED_INSTALL_DIR__: build_setting("KALVO_EXPECTED_INSTALL_DIR"),
    __KALVO_EXPECTED_UNINSTALLER_PATH__: build_setting("KALVO_EXPECTED_UNINSTALLER_PATH"),
    __KALVO_INSTALLER_TARGET__: build_setting("KALVO_INSTALLER_TARGET"),
  },
  build: {
    // The page is served from memory by the desktop shell: no inline module preload polyfill,
    // which the page's content security policy would refuse anyway.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    // Views load their code when first shown, but their styles stay in the one style sheet the
    // page links (AppShell imports them where they always stood): 35 KB of rules cost little, and
    // the cascade keeps its order.
    cssCodeSplit: false,
  },
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // Dates are shown in local time: the tables expect this zone.
    env: { TZ: "America/Sao_Paulo" },
  },
});
