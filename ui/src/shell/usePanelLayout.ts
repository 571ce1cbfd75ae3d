// The widths of the sidebar and the message list: restored from the page's storage, re-clamped
// as the window resizes, changed live by the separators and stored when a drag or a key ends.

import { useCallback, useEffect, useRef, useState } from "react";
import {
  compute_panel_layout,
  FALLBACK_WINDOW_WIDTH,
  initial_panel_layout,
  message_list_default,
  message_list_maximum,
  MESSAGE_LIST_MIN,
  page_storage,
  sidebar_maximum,
  SIDEBAR_DEFAULT,
  SIDEBAR_MIN,
  store_panel_layout,
  type PanelLayout,
} from "../layout";
import type { PanelSeparatorProps } from "./PanelSeparator";

export type Pane = "sidebar" | "messages";

function window_width(): number {
  return typeof window === "undefined" || !window.innerWidth ? FALLBACK_WINDOW_WIDTH : window.innerWidth;
}

export interface PanelLayoutState {
  layout: PanelLayout;
  // The pane whose separator is being dragged.
  resizing: Pane | null;
  // Everything a pane's separator takes but its label.
  separator(pane: Pane): Omit<PanelSeparatorProps, "label">;
}

export function usePanelLayout(): PanelLayoutState {
  const [windowWidth, setWindowWidth] = useState(window_width);
  const [layout, setLayoutState] = useState<PanelLayout>(() =>
    initial_panel_layout(page_storage(), window_width()),
  );
  const [resizing, setResizing] = useState<Pane | null>(null);

  // Read by callbacks that outlive a render: a commit right after a change uses the newest widths.
  const layoutRef = useRef(layout);
  const setLayout = useCallback((next: PanelLayout) => {
    layoutRef.current = next;
    setLayoutState(next);
  }, []);

  // Window resizes re-clamp the current widths; nothing is stored.
  useEffect(() => {
    const onResize = () => {
      const width = window_width();
      setWindowWidth(width);
      const current = layoutRef.current;
      setLayout(compute_panel_layout(width, current.sidebarWidth, current.messageListWidth));
    };
    onResize();
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [setLayout]);

  const change_pane = (pane: Pane, value: number, commit: boolean) => {
    const current = layoutRef.current;
    const next =
      pane === "sidebar"
        ? compute_panel_layout(windowWidth, value, current.messageListWidth)
        : compute_panel_layout(windowWidth, current.sidebarWidth, value);
    setLayout(next);
    if (!commit) return;
    try {
      const storage = page_storage();
      if (storage) store_panel_layout(storage, next);
    } catch {
      // The storage may refuse writes; the widths then last for this session only.
    }
  };

  const listMax = message_list_maximum(windowWidth, layout.sidebarWidth);
  const separator = (pane: Pane) => ({
    ...(pane === "sidebar"
      ? {
          value: layout.sidebarWidth,
          minimum: SIDEBAR_MIN,
          maximum: sidebar_maximum(windowWidth),
          defaultValue: SIDEBAR_DEFAULT,
        }
      : {
          value: layout.messageListWidth,
          minimum: Math.min(MESSAGE_LIST_MIN, listMax),
          maximum: listMax,
          defaultValue: message_list_default(windowWidth, layout.sidebarWidth),
        }),
    active: resizing === pane,
    onChange: (value: number) => change_pane(pane, value, false),
    onCommit: (value: number) => change_pane(pane, value, true),
    onResizeStart: () => setResizing(pane),
    onResizeEnd: () => setResizing(null),
  });

  return { layout, resizing, separator };
}
