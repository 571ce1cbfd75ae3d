// What the shell hears from the window besides its size: the keys it takes for itself and the
// system's colour preference.

import { useEffect, useState } from "react";
import * as texts from "../texts";
import { DARK_SCHEME_QUERY, detect_system_color_mode, type ColorMode } from "../theme";
import type { EscapeRegistry } from "./escape";

// F5 and Control/Command+R would reload the page and lose the screen; Escape closes the newest
// menu or dialog. The compose dialog is not one of them: a stray Escape would throw away what
// was written, so it closes only through its own buttons.
export function useShellKeys(escapes: EscapeRegistry, setNotice: (text: string) => void): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const reload = event.key === "F5" || ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "r");
      if (reload) {
        event.preventDefault();
        event.stopPropagation();
        setNotice(texts.RELOAD_BLOCKED);
        return;
      }
      if (event.key === "Escape" && escapes.dismiss()) event.preventDefault();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [escapes]);
}

// The system's colour preference, followed live.
export function useSystemColorMode(): ColorMode {
  const [systemMode, setSystemMode] = useState<ColorMode>(detect_system_color_mode);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return undefined;
    const query = window.matchMedia(DARK_SCHEME_QUERY);
    const onChange = () => setSystemMode(query.matches ? "dark" : "light");
    onChange();
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);
  return systemMode;
}
