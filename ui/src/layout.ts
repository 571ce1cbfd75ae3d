// Widths of the three panes of the mail view, and their memory in the page's local storage.

export const SEPARATOR_WIDTH = 10;
export const RESERVED_WIDTH = 40;
export const SIDEBAR_MIN = 220;
export const SIDEBAR_MAX = 450;
export const SIDEBAR_DEFAULT = 258;
export const MESSAGE_LIST_MIN = 320;
export const MESSAGE_LIST_MAX = 700;
export const MESSAGE_LIST_SHARE = 0.38;
export const READER_MIN = 420;
export const SEPARATOR_STEP = 10;
export const FALLBACK_WINDOW_WIDTH = 1366;

export const SIDEBAR_WIDTH_KEY = "velto-mail-sidebar-width";
export const MESSAGE_LIST_WIDTH_KEY = "velto-mail-message-list-width";

export interface PanelLayout {
  sidebarWidth: number;
  messageListWidth: number;
  readerWidth: number;
}

// Rounds halves upward; a range whose bounds cross gives its upper bound.
export function clamp(value: number, lo: number, hi: number): number {
  return Math.min(Math.max(Math.floor(value + 0.5), lo), hi);
}

export function default_message_list_width(windowWidth: number, sidebarWidth: number): number {
  return Math.round(
    Math.max(0, windowWidth - sidebarWidth - SEPARATOR_WIDTH - RESERVED_WIDTH) * MESSAGE_LIST_SHARE,
  );
}

export function compute_panel_layout(
  windowWidth: number,
  sidebarWidth?: number,
  messageListWidth?: number,
): PanelLayout {
  const width = Math.max(0, Math.round(windowWidth));
  // 800 holds a separator, the reserved space, the list minimum, a separator and the reader minimum.
  const sidebarBound = Math.max(
    SIDEBAR_MIN,
    Math.min(SIDEBAR_MAX, width - (SEPARATOR_WIDTH * 2 + RESERVED_WIDTH + MESSAGE_LIST_MIN + READER_MIN)),
  );
  const sidebar = clamp(sidebarWidth ?? SIDEBAR_DEFAULT, SIDEBAR_MIN, sidebarBound);
  const workspace = Math.max(0, width - sidebar - SEPARATOR_WIDTH - RESERVED_WIDTH);
  const listMax = Math.max(0, Math.min(MESSAGE_LIST_MAX, workspace - SEPARATOR_WIDTH - READER_MIN));
  const listMin = Math.min(MESSAGE_LIST_MIN, listMax);
  const list = clamp(messageListWidth ?? default_message_list_width(width, sidebar), listMin, listMax);
  return {
    sidebarWidth: sidebar,
    messageListWidth: list,
    readerWidth: Math.max(0, workspace - SEPARATOR_WIDTH - list),
  };
}

// The largest sidebar the window allows.
export function sidebar_maximum(windowWidth: number): number {
  return compute_panel_layout(windowWidth, SIDEBAR_MAX, MESSAGE_LIST_MIN).sidebarWidth;
}

// The largest list the window allows beside this sidebar.
export function message_list_maximum(windowWidth: number, sidebarWidth: number): number {
  return compute_panel_layout(windowWidth, sidebarWidth, MESSAGE_LIST_MAX).messageListWidth;
}

export function message_list_default(windowWidth: number, sidebarWidth: number): number {
  return compute_panel_layout(
    windowWidth,
    sidebarWidth,
    default_message_list_width(windowWidth, sidebarWidth),
  ).messageListWidth;
}

// A missing text, or one that is not a finite number, counts as absent.
function stored_width(storage: Pick<Storage, "getItem">, key: string): number | undefined {
  const text = storage.getItem(key);
  if (text === null || text.trim() === "") return undefined;
  const value = Number(text);
  return Number.isFinite(value) ? value : undefined;
}

export function load_panel_layout(
  storage: Pick<Storage, "getItem">,
  windowWidth: number,
): PanelLayout {
  return compute_panel_layout(
    windowWidth,
    stored_width(storage, SIDEBAR_WIDTH_KEY),
    stored_width(storage, MESSAGE_LIST_WIDTH_KEY),
  );
}

export function store_panel_layout(storage: Pick<Storage, "setItem">, layout: PanelLayout): void {
  storage.setItem(SIDEBAR_WIDTH_KEY, String(Math.round(layout.sidebarWidth)));
  storage.setItem(MESSAGE_LIST_WIDTH_KEY, String(Math.round(layout.messageListWidth)));
}

// The page's storage, or none where the page may not reach it.
export function page_storage(): Storage | undefined {
  try {
    return typeof window === "undefined" ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}

// The layout at start: the stored widths, or both defaults when the storage cannot be read.
export function initial_panel_layout(storage: Storage | undefined, windowWidth: number): PanelLayout {
  if (!storage) return compute_panel_layout(windowWidth);
  try {
    return load_panel_layout(storage, windowWidth);
  } catch {
    return compute_panel_layout(windowWidth);
  }
}
