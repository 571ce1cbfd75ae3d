import { describe, expect, it } from "vitest";
import type { ThemeConfig } from "./records";
import {
  css_url,
  find_theme_preset,
  resolve_theme,
  resolve_theme_preset_id,
  theme_style,
  THEME_PRESETS,
} from "./theme";

const THEME: ThemeConfig = {
  presetId: "velto",
  mode: "system",
  primaryColor: "#176b45",
  density: "comfortable",
  backgroundImage: "",
  logoPath: "",
  customAppName: "Kalvo",
};

describe("theme presets", () => {
  it("holds fifteen presets with unique ids, each over the base tokens", () => {
    expect(THEME_PRESETS.map((preset) => preset.id)).toEqual([
      "velto", "grafite", "nevoa", "sisal", "floresta", "anil", "ardosia", "verde-velto",
      "azul-corporativo", "marfim-classico", "cinza-executivo", "oceano-profundo", "noturno-velto",
      "alto-contraste-claro", "alto-contraste-escuro",
    ]);
    // Tokens a preset does not name keep the base values.
    expect(find_theme_preset("grafite").light.panel).toBe("#ffffff");
    expect(find_theme_preset("grafite").dark.counterText).toBe("#082f49");
    expect(find_theme_preset("velto").dark.counterText).toBe("#0c2a19");
  });

  it("resolves the preset id and the tokens", () => {
    const cases: { name: string; theme: Partial<ThemeConfig>; system: "light" | "dark"; id: string; mode: string; selected: string }[] = [
      { name: "velto follows a light system", theme: {}, system: "light", id: "velto", mode: "light", selected: "#dcefe4" },
      { name: "velto follows a dark system", theme: {}, system: "dark", id: "velto", mode: "dark", selected: "#1d4933" },
      { name: "grafite in light mode", theme: { presetId: "grafite", mode: "light" }, system: "dark", id: "grafite", mode: "light", selected: "#d8eaed" },
      { name: "empty id by mode, density and colour", theme: { presetId: "", mode: "light", density: "compact", primaryColor: "#2F7D4D" }, system: "dark", id: "floresta", mode: "light", selected: "#d9eadf" },
      { name: "empty id without a match", theme: { presetId: "", mode: "dark", density: "spacious", primaryColor: "#123456" }, system: "light", id: "velto", mode: "dark", selected: "#1d4933" },
      { name: "unknown id", theme: { presetId: "roxo", mode: "light", primaryColor: "#abcdef" }, system: "light", id: "velto", mode: "light", selected: "#dcefe4" },
      { name: "unknown id matching another preset", theme: { presetId: "roxo", mode: "light" }, system: "dark", id: "verde-velto", mode: "light", selected: "#d6eadf" },
    ];
    for (const c of cases) {
      const theme = { ...THEME, ...c.theme };
      const resolved = resolve_theme(theme, c.system);
      expect([resolve_theme_preset_id(theme), resolved.preset.id, resolved.mode, resolved.tokens.selected], c.name).toEqual([
        c.id, c.id, c.mode, c.selected,
      ]);
    }
  });
});

describe("theme_style", () => {
  it("lets only --accent follow a custom colour", () => {
    const preset = theme_style({ ...THEME, presetId: "anil", mode: "light", primaryColor: "" }, "light", 258);
    const custom = theme_style({ ...THEME, presetId: "anil", mode: "light", primaryColor: "#ff0000" }, "light", 258);
    expect(preset["--accent"]).toBe("#325fbd");
    expect(custom["--accent"]).toBe("#ff0000");
    expect({ ...custom, "--accent": "" }).toEqual({ ...preset, "--accent": "" });
    expect(custom["--counter-bg"]).toBe("#244b9a");
  });

  it("sets the density scale, the sidebar width and the colour scheme", () => {
    const cases = [
      { density: "compact", scale: "0.84", padding: 13.44 },
      { density: "comfortable", scale: "1", padding: 16 },
      { density: "spacious", scale: "1.16", padding: 18.56 },
      { density: "odd", scale: "1", padding: 16 },
    ];
    for (const c of cases) {
      const style = theme_style({ ...THEME, density: c.density }, "dark", 300);
      expect(style["--density-scale"], c.density).toBe(c.scale);
      // The workspace's inner spacing: 16 px times the scale.
      expect(Math.round(16 * Number(style["--density-scale"]) * 100) / 100, c.density).toBe(c.padding);
      expect(style["--sidebar-width"]).toBe("300px");
      expect(style.colorScheme).toBe("dark");
    }
  });

  it("keeps a background text inside its url()", () => {
    const cases = [
      { name: "plain", text: "https://x/a.png", css: 'url("https://x/a.png")' },
      { name: "closing quote and paren", text: 'a.png") ; color: red; x("', css: 'url("a.png\\") ; color: red; x(\\"")' },
      { name: "backslash", text: "a\\b", css: 'url("a\\\\b")' },
      { name: "line breaks", text: "a\nb\r\nc", css: 'url("a\\a b\\a c")' },
    ];
    for (const c of cases) expect(css_url(c.text), c.name).toBe(c.css);
    expect(theme_style({ ...THEME, backgroundImage: "" }, "light", 258).backgroundImage).toBeUndefined();
  });
});
