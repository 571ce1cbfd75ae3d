// Trying a theme live on the whole application, and saving it with the configuration.

import { useEffect, useRef, useState, type CSSProperties } from "react";
import { DEFAULT_CONFIG } from "../defaults";
import type { AppConfig, ThemeConfig } from "../records";
import * as texts from "../texts";
import {
  css_url,
  DENSITY_LABELS,
  MODE_LABELS,
  resolve_theme_preset_id,
  THEME_PRESETS,
  type ColorMode,
  type ThemePreset,
} from "../theme";

export interface PersonalizationViewProps {
  config: AppConfig;
  resolvedMode: ColorMode;
  systemMode: ColorMode;
  onSave(config: AppConfig): Promise<unknown>;
  onPreview(theme: ThemeConfig): void;
  onEndPreview(): void;
}

const THEME_FIELDS = [
  "presetId",
  "mode",
  "primaryColor",
  "density",
  "backgroundImage",
  "logoPath",
  "customAppName",
] as const;

function theme_key(theme: ThemeConfig): string {
  return JSON.stringify(THEME_FIELDS.map((field) => theme[field]));
}

const MODES: readonly { id: string; label: string }[] = [
  { id: "light", label: MODE_LABELS.light },
  { id: "dark", label: MODE_LABELS.dark },
  { id: "system", label: texts.MODE_SYSTEM_OPTION },
];
const DENSITIES = ["compact", "comfortable", "spacious"] as const;

export function PersonalizationView(props: PersonalizationViewProps) {
  const stored = props.config.theme;
  const [trial, setTrial] = useState<ThemeConfig>(() => ({ ...stored }));
  const { onPreview, onEndPreview } = props;

  // The trial theme is taken anew when the stored theme's values change.
  const storedKey = theme_key(stored);
  const firstKey = useRef(storedKey);
  useEffect(() => {
    if (firstKey.current === storedKey) return;
    firstKey.current = storedKey;
    setTrial({ ...stored });
  }, [storedKey]);

  // Leaving the view ends the preview.
  useEffect(() => onEndPreview, [onEndPreview]);

  const change = (next: ThemeConfig) => {
    setTrial(next);
    onPreview(next);
  };
  const update = (fields: Partial<ThemeConfig>) => change({ ...trial, ...fields });

  const choose_preset = (preset: ThemePreset) =>
    update({ presetId: preset.id, mode: preset.mode, density: preset.density, primaryColor: preset.primaryColor });

  const choose_file = (file: File | undefined) => {
    if (!file) return;
    const reader = new FileReader();
    // A file that cannot be read leaves the trial theme as it was.
    reader.onload = () => {
      if (typeof reader.result === "string") update({ backgroundImage: reader.result });
    };
    reader.readAsDataURL(file);
  };

  const save = async () => {
    const next = structuredClone(props.config);
    next.theme = {
      ...trial,
      presetId: resolve_theme_preset_id(trial),
      customAppName: props.config.appName,
      logoPath: "",
    };
    try {
      await props.onSave(next);
    } finally {
      onEndPreview();
    }
  };

  const activePreset = resolve_theme_preset_id(trial);
  const fileInput = useRef<HTMLInputElement>(null);

  return (
    <section className="personalization" aria-labelledby="personalization-title">
      <header className="section-header">
        <h1 id="personalization-title">{texts.THEME_HEADING}</h1>
        <p className="muted">{texts.THEME_INTRO}</p>
      </header>

      <section aria-labelledby="presets-title" className="settings-section">
        <h2 id="presets-title">{texts.THEME_PRESETS_HEADING}</h2>
        <div className="preset-grid" role="radiogroup" aria-labelledby="presets-title">
          {THEME_PRESETS.map((preset) => {
            const mode: ColorMode = preset.mode === "system" ? props.resolvedMode : (preset.mode as ColorMode);
            const tokens = mode === "dark" ? preset.dark : preset.light;
            const active = preset.id === activePreset;
            return (
              <button
                key={preset.id}
                type="button"
                role="radio"
                aria-checked={active}
                className={active ? "preset-card active" : "preset-card"}
                onClick={() => choose_preset(preset)}
              >
                <span className="preset-picture" aria-hidden="true" style={{ background: tokens.background, borderColor: tokens.border }}>
                  <span className="preset-side" style={{ background: tokens.panel }}>
                    <span className="preset-bar" style={{ background: tokens.border }} />
                    <span className="preset-bar" style={{ background: tokens.border }} />
                    <span className="preset-bar selected" style={{ background: tokens.selected }}>
                      <span className="preset-counter" style={{ background: tokens.counterBackground, color: tokens.counterText }}>24</span>
                    </span>
                  </span>
                  <span className="preset-content" style={{ background: tokens.panel }}>
                    <span className="preset-field" style={{ background: tokens.field, borderColor: tokens.border }} />
                    <span className="preset-line" style={{ background: tokens.text }} />
                    <span className="preset-line" style={{ background: tokens.secondaryText }} />
                    <span className="preset-line short" style={{ background: tokens.primary }} />
                  </span>
                </span>
                <strong className="preset-name">{preset.name}</strong>
                <span className="preset-description">{preset.description}</span>
                <span className="preset-meta">
                  {[MODE_LABELS[preset.mode], DENSITY_LABELS[preset.density]].join(" · ")}
                </span>
              </button>
            );
          })}
        </div>
      </section>

      <fieldset className="settings-section">
        <legend>{texts.MODE_HEADING}</legend>
        <div className="choice-row">
          {MODES.map((mode) => (
            <label key={mode.id} className="choice">
              <input type="radio" name="theme-mode" checked={trial.mode === mode.id} onChange={() => update({ mode: mode.id })} />
              {mode.label}
            </label>
          ))}
        </div>
        <p className="muted">
          {trial.mode === "system" ? texts.mode_in_use(MODE_LABELS[props.systemMode]) : texts.MODE_NOTE}
        </p>
      </fieldset>

      <fieldset className="settings-section">
        <legend>{texts.DENSITY_HEADING}</legend>
        <div className="choice-row">
          {DENSITIES.map((density) => (
            <label key={density} className="choice">
              <input type="radio" name="theme-density" checked={trial.density === density} onChange={() => update({ density })} />
              {DENSITY_LABELS[density]}
            </label>
          ))}
        </div>
        <p className="muted">{texts.DENSITY_NOTE}</p>
      </fieldset>

      <section className="settings-section" aria-labelledby="primary-color-title">
        <h2 id="primary-color-title">{texts.PRIMARY_COLOR_HEADING}</h2>
        <input type="color" aria-labelledby="primary-color-title" value={trial.primaryColor || "#000000"}
          onChange={(event) => update({ primaryColor: event.target.value })} />
        <p className="muted">{texts.PRIMARY_COLOR_NOTE}</p>
      </section>

      <section className="settings-section" aria-labelledby="background-title">
        <h2 id="background-title">{texts.BACKGROUND_HEADING}</h2>
        <div className="background-row">
          <input type="text" className="text-input" aria-labelledby="background-title"
            placeholder={texts.BACKGROUND_PLACEHOLDER} value={trial.backgroundImage}
            onChange={(event) => update({ backgroundImage: event.target.value })} />
          <button type="button" className="secondary-button" onClick={() => fileInput.current?.click()}>
            {texts.BACKGROUND_CHOOSE}
          </button>
          {trial.backgroundImage && (
            <button type="button" className="secondary-button" onClick={() => update({ backgroundImage: "" })}>
              {texts.BACKGROUND_REMOVE}
            </button>
          )}
          <input ref={fileInput} type="file" accept="image/*" hidden
            onChange={(event) => {
              choose_file(event.target.files?.[0]);
              event.target.value = "";
            }} />
        </div>
        <div className="background-preview" role="img" aria-label={texts.BACKGROUND_PREVIEW}
          style={(trial.backgroundImage ? { backgroundImage: css_url(trial.backgroundImage) } : {}) as CSSProperties}>
          {!trial.backgroundImage && <span className="muted">{texts.BACKGROUND_NONE}</span>}
        </div>
      </section>

      <div className="button-row">
        <button type="button" className="secondary-button" onClick={() => change({ ...stored })}>
          {texts.THEME_CANCEL}
        </button>
        <button type="button" className="secondary-button"
          onClick={() => change({ ...DEFAULT_CONFIG.theme, customAppName: props.config.appName, logoPath: "" })}>
          {texts.THEME_RESET}
        </button>
        <button type="button" className="primary-button" onClick={() => void save()}>
          {texts.THEME_SAVE}
        </button>
      </div>
    </section>
  );
}
