// The fifteen theme presets, their colour tokens, and the style variables that the shell puts on
// its root element.

import type { ThemeConfig } from "./records";

export type ColorMode = "light" | "dark";

export interface ThemeTokens {
  primary: string;
  background: string;
  panel: string;
  field: string;
  text: string;
  secondaryText: string;
  border: string;
  selected: string;
  hover: string;
  focus: string;
  counterBackground: string;
  counterText: string;
}

export interface ThemePreset {
  id: string;
  name: string;
  description: string;
  mode: string;
  density: string;
  primaryColor: string;
  light: ThemeTokens;
  dark: ThemeTokens;
}

const BASE_LIGHT: ThemeTokens = {
  primary: "#1f7a8c",
  background: "#eef3f5",
  panel: "#ffffff",
  field: "#f6f9fa",
  text: "#172126",
  secondaryText: "#4b5d63",
  border: "#b8c5c9",
  selected: "#dceff2",
  hover: "#eaf4f5",
  focus: "#005fcc",
  counterBackground: "#155e75",
  counterText: "#ffffff",
};

const BASE_DARK: ThemeTokens = {
  primary: "#55b6c5",
  background: "#151a1d",
  panel: "#22292d",
  field: "#2a3338",
  text: "#f4f7f8",
  secondaryText: "#c2ced1",
  border: "#526166",
  selected: "#29434a",
  hover: "#303d42",
  focus: "#75d5e6",
  counterBackground: "#8be4ee",
  counterText: "#082f49",
};

function preset(
  id: string,
  name: string,
  description: string,
  mode: string,
  density: string,
  primaryColor: string,
  light: Partial<ThemeTokens>,
  dark: Partial<ThemeTokens>,
): ThemePreset {
  return {
    id,
    name,
    description,
    mode,
    density,
    primaryColor,
    light: { ...BASE_LIGHT, ...light },
    dark: { ...BASE_DARK, ...dark },
  };
}

export const THEME_PRESETS: readonly ThemePreset[] = [
  preset("velto", "Kalvo Padrão", "Equilíbrio para o uso diário com a identidade visual do Kalvo.",
    "system", "comfortable", "#176b45",
    { primary: "#176b45", selected: "#dcefe4", hover: "#edf7f1", focus: "#0f6b43", counterBackground: "#176b45" },
    { primary: "#46b77c", selected: "#1d4933", hover: "#243f31", focus: "#68d59a", counterBackground: "#7de0a6", counterText: "#0c2a19" }),
  preset("grafite", "Grafite Noturno", "Visual sóbrio para uso contínuo em ambientes com pouca luz.",
    "dark", "comfortable", "#2f9fb0",
    { primary: "#24798a", background: "#edf2f3", selected: "#d8eaed", counterBackground: "#175c68" },
    { primary: "#58bdcc", background: "#0f1417", panel: "#20272b", field: "#283136", selected: "#23434a", hover: "#29383d" }),
  preset("nevoa", "Névoa Suave", "Base clara e macia para períodos prolongados de leitura.",
    "light", "comfortable", "#4f7a88",
    { primary: "#4f7a88", background: "#eef3f5", field: "#f8fafb", selected: "#dfeaec", counterBackground: "#365f6c" },
    { primary: "#86b8c5", background: "#172024", panel: "#232e33", field: "#2b383e", selected: "#30474e" }),
  preset("sisal", "Sisal Limpo", "Verde acinzentado discreto para uma rotina de trabalho tranquila.",
    "light", "comfortable", "#567b71",
    { primary: "#567b71", background: "#eef4f1", field: "#f7faf8", selected: "#dcebe4", hover: "#e7f1ec", counterBackground: "#365e53" },
    { primary: "#88b9aa", background: "#151d1a", panel: "#222d29", field: "#2a3732", selected: "#31473f" }),
  preset("floresta", "Floresta Operacional", "Densidade compacta e contraste limpo com destaque verde.",
    "light", "compact", "#2f7d4d",
    { primary: "#2f7d4d", background: "#f0f5f2", text: "#183124", secondaryText: "#405b4c", selected: "#d9eadf", hover: "#e7f2eb", counterBackground: "#21613a" },
    { primary: "#65bf84", background: "#101a14", panel: "#1d2a22", field: "#26352c", selected: "#294735", counterBackground: "#86efac", counterText: "#052e16" }),
  preset("anil", "Anil em Foco", "Azul frio com maior espaçamento para facilitar a leitura.",
    "light", "spacious", "#325fbd",
    { primary: "#325fbd", background: "#f1f4fa", text: "#17203a", secondaryText: "#46516f", selected: "#dce5f7", hover: "#e9eef9", counterBackground: "#244b9a" },
    { primary: "#7ca5f5", background: "#111625", panel: "#1e2639", field: "#283249", selected: "#2b3d62", counterBackground: "#a9c4ff", counterText: "#10234c" }),
  preset("ardosia", "Ardósia Legível", "Cinza neutro com leitura protegida e excelente separação entre painéis.",
    "dark", "comfortable", "#4a9ab2",
    { primary: "#367c92", background: "#eef2f4", selected: "#d9e7ec", counterBackground: "#285f70" },
    { primary: "#6fb9cf", background: "#151a1d", panel: "#242c30", field: "#2c363b", selected: "#30464f" }),
  preset("verde-velto", "Verde Kalvo", "Verde institucional com leitura clara e estados bem definidos.",
    "light", "comfortable", "#176b45",
    { primary: "#176b45", background: "#edf5f0", field: "#f6faf7", selected: "#d6eadf", hover: "#e4f1e9", focus: "#0b6b3a", counterBackground: "#0f5132" },
    { primary: "#5fd092", background: "#0f1913", panel: "#1b2920", field: "#24342a", selected: "#294735", hover: "#263b2e", focus: "#7be0a7", counterBackground: "#86efac", counterText: "#052e16" }),
  preset("azul-corporativo", "Azul Corporativo", "Azul profissional para equipes e ambientes administrativos.",
    "light", "comfortable", "#1d4ed8",
    { primary: "#1d4ed8", background: "#eff3fb", field: "#f7f9fd", selected: "#dbe6fb", hover: "#e8eefb", focus: "#1d4ed8", counterBackground: "#173f9f" },
    { primary: "#75a2ff", background: "#101625", panel: "#1d2639", field: "#273249", selected: "#2a3d65", hover: "#263653", focus: "#9abbff", counterBackground: "#b5cbff", counterText: "#10234c" }),
  preset("marfim-classico", "Marfim Clássico", "Tons quentes e discretos para uma leitura confortável.",
    "light", "spacious", "#6b4f24",
    { primary: "#6b4f24", background: "#f6f1e7", panel: "#fffdf8", field: "#faf6ed", text: "#2f271b", secondaryText: "#655846", border: "#c9bda8", selected: "#eadfc9", hover: "#f1e9d9", focus: "#6b4f24", counterBackground: "#563e1c" },
    { primary: "#d5b477", background: "#1d1912", panel: "#2b251b", field: "#373024", text: "#fffaf0", secondaryText: "#d8cdbb", border: "#665b49", selected: "#4a3d29", hover: "#3d3427", focus: "#e6c990", counterBackground: "#f1d49a", counterText: "#39270d" }),
  preset("cinza-executivo", "Cinza Executivo", "Neutralidade, foco e hierarquia visual para o ambiente corporativo.",
    "light", "compact", "#475569",
    { primary: "#475569", background: "#f1f3f5", field: "#f8f9fa", text: "#1f2937", secondaryText: "#4b5563", border: "#b7bec8", selected: "#dde2e8", hover: "#e9ecef", focus: "#334155", counterBackground: "#334155" },
    { primary: "#a6b0bf", background: "#15171a", panel: "#23262b", field: "#2d3137", text: "#f8fafc", secondaryText: "#cbd5e1", border: "#59616d", selected: "#383f49", hover: "#30353c", focus: "#c2cad5", counterBackground: "#d5dbe4", counterText: "#20252d" }),
  preset("oceano-profundo", "Oceano Profundo", "Azul profundo com destaque ciano para ambientes de baixa luminosidade.",
    "dark", "comfortable", "#075985",
    { primary: "#075985", background: "#edf5f8", field: "#f6fafb", selected: "#d4e9f1", hover: "#e3f0f5", focus: "#075985", counterBackground: "#064a70" },
    { primary: "#38bdf8", background: "#071621", panel: "#102633", field: "#183341", text: "#f0f9ff", secondaryText: "#bae6fd", border: "#376274", selected: "#16465c", hover: "#153848", focus: "#7dd3fc", counterBackground: "#7dd3fc", counterText: "#082f49" }),
  preset("noturno-velto", "Noturno Kalvo", "Tema escuro da marca com contraste confortável e destaque turquesa.",
    "dark", "comfortable", "#2f9fb0",
    { primary: "#237889", background: "#edf4f5", selected: "#d8ebed", counterBackground: "#195d6a" },
    { primary: "#55c2d1", background: "#0c1518", panel: "#19272b", field: "#223238", text: "#f2fbfc", secondaryText: "#bde2e7", border: "#416168", selected: "#21444c", hover: "#20363c", focus: "#7dd8e4", counterBackground: "#8be4ee", counterText: "#082f49" }),
  preset("alto-contraste-claro", "Alto Contraste Claro", "Fundo branco, texto escuro e foco reforçado para máxima legibilidade.",
    "light", "comfortable", "#0047ab",
    { primary: "#0047ab", background: "#ffffff", panel: "#ffffff", field: "#ffffff", text: "#101010", secondaryText: "#383838", border: "#606060", selected: "#cfe0ff", hover: "#e5edff", focus: "#0047ab", counterBackground: "#003a8c", counterText: "#ffffff" },
    { primary: "#8db8ff", background: "#090909", panel: "#151515", field: "#202020", text: "#ffffff", secondaryText: "#dedede", border: "#8a8a8a", selected: "#263f69", hover: "#252525", focus: "#b4ceff", counterBackground: "#d6e3ff", counterText: "#071b3d" }),
  preset("alto-contraste-escuro", "Alto Contraste Escuro", "Preto profundo, texto branco e amarelo de foco para máxima distinção.",
    "dark", "comfortable", "#ffd400",
    { primary: "#765f00", background: "#ffffff", panel: "#ffffff", field: "#fffdf2", text: "#111111", secondaryText: "#3a3a3a", border: "#5f5f5f", selected: "#fff1a8", hover: "#fff7d1", focus: "#765f00", counterBackground: "#5c4a00", counterText: "#ffffff" },
    { primary: "#ffd400", background: "#000000", panel: "#111111", field: "#1c1c1c", text: "#ffffff", secondaryText: "#e1e1e1", border: "#8d8d8d", selected: "#403700", hover: "#262300", focus: "#ffd400", counterBackground: "#ffd400", counterText: "#111111" }),
];

export const MODE_LABELS: Readonly<Record<string, string>> = {
  light: "Claro",
  dark: "Escuro",
  system: "Usar configuração do sistema",
};

export const DENSITY_LABELS: Readonly<Record<string, string>> = {
  compact: "Compacta",
  comfortable: "Confortável",
  spacious: "Espaçosa",
};

const DEFAULT_PRESET = THEME_PRESETS[0];

export function find_theme_preset(id: string): ThemePreset {
  return THEME_PRESETS.find((candidate) => candidate.id === id) ?? DEFAULT_PRESET;
}

export function resolve_theme_preset_id(theme: ThemeConfig): string {
  if (THEME_PRESETS.some((candidate) => candidate.id === theme.presetId)) return theme.presetId;
  const colour = (theme.primaryColor ?? "").toLowerCase();
  const match = THEME_PRESETS.find(
    (candidate) =>
      candidate.mode === theme.mode &&
      candidate.density === theme.density &&
      candidate.primaryColor.toLowerCase() === colour,
  );
  return match ? match.id : DEFAULT_PRESET.id;
}

export interface ResolvedTheme {
  mode: ColorMode;
  preset: ThemePreset;
  tokens: ThemeTokens;
}

export function resolve_theme(theme: ThemeConfig, systemMode: ColorMode): ResolvedTheme {
  const mode: ColorMode =
    theme.mode === "system" ? systemMode : theme.mode === "dark" ? "dark" : "light";
  const preset = find_theme_preset(resolve_theme_preset_id(theme));
  return { mode, preset, tokens: mode === "dark" ? preset.dark : preset.light };
}

export const DARK_SCHEME_QUERY = "(prefers-color-scheme: dark)";

export function detect_system_color_mode(): ColorMode {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return "light";
  return window.matchMedia(DARK_SCHEME_QUERY).matches ? "dark" : "light";
}

export function density_scale(density: string): string {
  if (density === "compact") return "0.84";
  if (density === "spacious") return "1.16";
  return "1";
}

// A CSS url() of a stored text: the quote, the backslash and line breaks are escaped, so no stored
// value can end the address and add declarations of its own.
export function css_url(text: string): string {
  const escaped = text.replace(/[\\"]/g, (c) => `\\${c}`).replace(/\r\n|[\r\n\f]/g, "\\a ");
  return `url("${escaped}")`;
}

// The root element's style for the active theme.
export function theme_style(
  theme: ThemeConfig,
  systemMode: ColorMode,
  sidebarWidth: number,
): Record<string, string> {
  const { mode, tokens } = resolve_theme(theme, systemMode);
  const style: Record<string, string> = {
    "--accent": theme.primaryColor || tokens.primary,
    "--bg": tokens.background,
    "--panel": tokens.panel,
    "--panel-strong": tokens.field,
    "--surface": tokens.field,
    "--text": tokens.text,
    "--muted": tokens.secondaryText,
    "--line": tokens.border,
    "--selected-bg": tokens.selected,
    "--hover-bg": tokens.hover,
    "--focus-ring": tokens.focus,
    "--counter-bg": tokens.counterBackground,
    "--counter-text": tokens.counterText,
    "--sidebar-width": `${sidebarWidth}px`,
    "--density-scale": density_scale(theme.density),
    colorScheme: mode,
  };
  if (theme.backgroundImage) style.backgroundImage = css_url(theme.backgroundImage);
  return style;
}
