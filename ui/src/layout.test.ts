import { describe, expect, it } from "vitest";
import {
  compute_panel_layout,
  initial_panel_layout,
  load_panel_layout,
  message_list_maximum,
  MESSAGE_LIST_WIDTH_KEY,
  sidebar_maximum,
  SIDEBAR_WIDTH_KEY,
  store_panel_layout,
} from "./layout";

class MapStorage {
  readonly values = new Map<string, string>();
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.values.set(key, value);
  }
}

function stored(values: Record<string, string>): MapStorage {
  const storage = new MapStorage();
  for (const [key, value] of Object.entries(values)) storage.setItem(key, value);
  return storage;
}

describe("compute_panel_layout", () => {
  it("gives the worked widths without stored values", () => {
    const cases = [
      { window: 900, sidebar: 220, list: 200, reader: 420, sidebarMax: 220, listMax: 200 },
      { window: 1024, sidebar: 224, list: 320, reader: 420, sidebarMax: 224, listMax: 320 },
      { window: 1100, sidebar: 258, list: 320, reader: 462, sidebarMax: 300, listMax: 362 },
      { window: 1366, sidebar: 258, list: 402, reader: 646, sidebarMax: 450, listMax: 628 },
      { window: 1440, sidebar: 258, list: 430, reader: 692, sidebarMax: 450, listMax: 700 },
      { window: 1920, sidebar: 258, list: 613, reader: 989, sidebarMax: 450, listMax: 700 },
    ];
    for (const c of cases) {
      expect(compute_panel_layout(c.window), `window ${c.window}`).toEqual({
        sidebarWidth: c.sidebar,
        messageListWidth: c.list,
        readerWidth: c.reader,
      });
      expect(sidebar_maximum(c.window), `sidebar max ${c.window}`).toBe(c.sidebarMax);
      expect(message_list_maximum(c.window, c.sidebar), `list max ${c.window}`).toBe(c.listMax);
    }
  });

  it("clamps stored widths and holds the thresholds", () => {
    const cases: { name: string; args: [number, number?, number?]; expected: [number, number, number] }[] = [
      { name: "sidebar 600 at 1366", args: [1366, 600, undefined], expected: [450, 329, 527] },
      { name: "sidebar 600 at 1100", args: [1100, 600, undefined], expected: [300, 320, 420] },
      { name: "list 100 at 1366", args: [1366, undefined, 100], expected: [258, 320, 728] },
      { name: "window 600", args: [600, undefined, undefined], expected: [220, 0, 320] },
      { name: "window 0", args: [0, undefined, undefined], expected: [220, 0, 0] },
      { name: "negative window", args: [-50, 300, 300], expected: [220, 0, 0] },
      { name: "sidebar held at 220 at 1020", args: [1020, 450, undefined], expected: [220, 320, 420] },
      { name: "sidebar reaches 450 at 1250", args: [1250, 450, 320], expected: [450, 320, 420] },
      { name: "sidebar below 450 at 1249", args: [1249, 450, 320], expected: [449, 320, 420] },
      { name: "list 700 needs a workspace of 1130", args: [1438, 258, 700], expected: [258, 700, 420] },
      { name: "list below 700 just under", args: [1437, 258, 700], expected: [258, 699, 420] },
      { name: "halves round upward", args: [1366, 257.5, 400.5], expected: [258, 401, 647] },
      { name: "fractional window", args: [1365.6, undefined, undefined], expected: [258, 402, 646] },
    ];
    for (const c of cases) {
      const layout = compute_panel_layout(...c.args);
      expect([layout.sidebarWidth, layout.messageListWidth, layout.readerWidth], c.name).toEqual(c.expected);
    }
  });
});

describe("panel layout storage", () => {
  it("reads stored widths and treats what is not a finite number as absent", () => {
    const cases: { name: string; values: Record<string, string>; expected: [number, number] }[] = [
      { name: "empty storage", values: {}, expected: [258, 402] },
      { name: "stored values", values: { [SIDEBAR_WIDTH_KEY]: "300", [MESSAGE_LIST_WIDTH_KEY]: "500" }, expected: [300, 500] },
      { name: "abc", values: { [SIDEBAR_WIDTH_KEY]: "abc", [MESSAGE_LIST_WIDTH_KEY]: "abc" }, expected: [258, 402] },
      { name: "1e400", values: { [SIDEBAR_WIDTH_KEY]: "1e400", [MESSAGE_LIST_WIDTH_KEY]: "-1e400" }, expected: [258, 402] },
      { name: "empty texts", values: { [SIDEBAR_WIDTH_KEY]: "", [MESSAGE_LIST_WIDTH_KEY]: " " }, expected: [258, 402] },
      { name: "out of range", values: { [SIDEBAR_WIDTH_KEY]: "9999", [MESSAGE_LIST_WIDTH_KEY]: "1" }, expected: [450, 320] },
    ];
    for (const c of cases) {
      const layout = load_panel_layout(stored(c.values), 1366);
      expect([layout.sidebarWidth, layout.messageListWidth], c.name).toEqual(c.expected);
    }
  });

  it("falls back to the defaults when the storage throws or is missing", () => {
    const throwing = {
      getItem(): string | null {
        throw new Error("SecurityError");
      },
    } as unknown as Storage;
    expect(initial_panel_layout(throwing, 1366)).toEqual(compute_panel_layout(1366));
    expect(initial_panel_layout(undefined, 1440)).toEqual(compute_panel_layout(1440));
  });

  it("writes both keys as rounded whole numbers", () => {
    const storage = new MapStorage();
    store_panel_layout(storage, { sidebarWidth: 300.4, messageListWidth: 410.5, readerWidth: 0 });
    expect(Object.fromEntries(storage.values)).toEqual({
      [SIDEBAR_WIDTH_KEY]: "300",
      [MESSAGE_LIST_WIDTH_KEY]: "411",
    });
  });
});
