import { describe, expect, it } from "vitest";
import {
  apply_image_size,
  current_image_size,
  natural_image_size,
  place_popover,
  scale_dimension,
  validate_image_dimension,
  type SizedImage,
} from "./image_size";

function image(fields: {
  width?: string;
  height?: string;
  styleWidth?: string;
  styleHeight?: string;
  shown?: [number, number];
  natural?: [number, number];
}): SizedImage {
  const attributes: Record<string, string | undefined> = { width: fields.width, height: fields.height };
  return {
    getAttribute: (name) => attributes[name] ?? null,
    style: { width: fields.styleWidth ?? "", height: fields.styleHeight ?? "" },
    naturalWidth: fields.natural?.[0] ?? 0,
    naturalHeight: fields.natural?.[1] ?? 0,
    getBoundingClientRect: () => ({ width: fields.shown?.[0] ?? 0, height: fields.shown?.[1] ?? 0 }),
  };
}

const ERROR = "Use um número inteiro entre 20 e 1200 px.";

describe("the image popover's sizes", () => {
  it("checks typed dimensions", () => {
    const cases: [string, string][] = [
      ["300", ""],
      [" 20 ", ""],
      ["1200", ""],
      ["19", ERROR],
      ["1201", ERROR],
      ["12px", ERROR],
      ["30.5", ERROR],
      ["-40", ERROR],
      ["", ERROR],
    ];
    for (const [text, expected] of cases) expect(validate_image_dimension(text), text).toBe(expected);
  });

  it("keeps the proportion of the natural size", () => {
    const cases: [string, "width" | "height", number, [number, number], number][] = [
      ["a width for 1200x800", "width", 300, [1200, 800], 200],
      ["a height for 1200x800", "height", 200, [1200, 800], 300],
      ["rounded", "width", 100, [300, 200], 67],
      ["an unknown natural size counts as square", "width", 250, [0, -3], 250],
    ];
    for (const [name, typed, value, [width, height], expected] of cases) {
      expect(scale_dimension(typed, value, { width, height }), name).toBe(expected);
    }
  });

  it("reads the current and the natural size", () => {
    const cases: [string, SizedImage, { width: number; height: number }, { width: number; height: number }][] = [
      ["attributes first", image({ width: "240", height: "120", styleWidth: "90px", natural: [2400, 1200] }),
        { width: 240, height: 120 }, { width: 1200, height: 600 }],
      ["a zero attribute gives way to the style, decimals rounded", image({ width: "0", styleWidth: "90.6px", styleHeight: "40px" }),
        { width: 91, height: 40 }, { width: 91, height: 40 }],
      ["a percentage style gives way to the shown size", image({ styleWidth: "50%", shown: [333.4, 111], natural: [500, 200] }),
        { width: 333, height: 111 }, { width: 500, height: 200 }],
      ["the natural size last, clamped", image({ natural: [5000, 10] }),
        { width: 1200, height: 20 }, { width: 1200, height: 20 }],
      ["nothing known", image({}), { width: 20, height: 20 }, { width: 20, height: 20 }],
      ["a tall image is brought within the height", image({ natural: [600, 3000] }),
        { width: 600, height: 1200 }, { width: 240, height: 1200 }],
    ];
    for (const [name, source, current, natural] of cases) {
      expect(current_image_size(source), `${name}: current`).toEqual(current);
      expect(natural_image_size(source), `${name}: natural`).toEqual(natural);
    }
  });

  it("writes a clamped size", () => {
    const attributes: Record<string, string> = {};
    const target = {
      setAttribute: (name: string, value: string) => (attributes[name] = value),
      style: { width: "", height: "", maxWidth: "", objectFit: "" },
    };
    apply_image_size(target, 5000, 10.4);
    expect(attributes).toEqual({ width: "1200", height: "20" });
    expect(target.style).toEqual({ width: "1200px", height: "20px", maxWidth: "100%", objectFit: "contain" });
  });

  it("places the popover inside the window", () => {
    const cases: [string, [number, number], { x: number; y: number }][] = [
      ["at the pointer", [400, 200], { x: 400, y: 200 }],
      ["top left corner", [0, 3], { x: 12, y: 12 }],
      ["bottom right corner", [1439, 899], { x: 1440 - 320 - 12, y: 900 - 390 - 12 }],
      ["bottom left corner", [5, 890], { x: 12, y: 498 }],
      ["top right corner", [1430, 0], { x: 1108, y: 12 }],
    ];
    for (const [name, [x, y], expected] of cases) expect(place_popover(x, y, 1440, 900), name).toEqual(expected);
    expect(place_popover(100, 100, 300, 300), "a window smaller than the box").toEqual({ x: 12, y: 12 });
  });
});
