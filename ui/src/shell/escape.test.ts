import { describe, expect, it } from "vitest";
import { EscapeRegistry } from "./escape";

describe("EscapeRegistry", () => {
  it("closes the newest open one first, once each, and forgets closed ones", () => {
    const registry = new EscapeRegistry();
    const closed: string[] = [];
    registry.register(() => closed.push("menu"));
    const removeDialog = registry.register(() => closed.push("dialog"));
    registry.register(() => closed.push("submenu"));
    expect(registry.dismiss()).toBe(true);
    removeDialog(); // closed by its own button
    expect(registry.dismiss()).toBe(true);
    expect(registry.dismiss()).toBe(false);
    expect(closed).toEqual(["submenu", "menu"]);
  });
});
