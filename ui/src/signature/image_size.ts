// The sizes the image popover reads, checks and writes, and where it stands in the window.

import { image_dimension_error } from "../texts";
import { LOGO_MAX, LOGO_MIN } from "./signature";

export const POPOVER_WIDTH = 320;
export const POPOVER_HEIGHT = 390;
const POPOVER_MARGIN = 12;

export interface ImageSize {
  width: number;
  height: number;
}

// What the size functions read of an image element.
export interface SizedImage {
  getAttribute(name: string): string | null;
  readonly style: { readonly width: string; readonly height: string };
  readonly naturalWidth: number;
  readonly naturalHeight: number;
  getBoundingClientRect(): { readonly width: number; readonly height: number };
}

// What apply_image_size writes.
export interface ResizableImage {
  setAttribute(name: string, value: string): void;
  readonly style: { width: string; height: string; maxWidth: string; objectFit: string };
}

// Empty when valid.
export function validate_image_dimension(text: string): string {
  const trimmed = (text ?? "").trim();
  if (/^\d+$/.test(trimmed)) {
    const value = Number(trimmed);
    if (value >= LOGO_MIN && value <= LOGO_MAX) return "";
  }
  return image_dimension_error(LOGO_MAX);
}

export function clamp_image_dimension(value: number): number {
  if (!Number.isFinite(value)) return value > 0 ? LOGO_MAX : LOGO_MIN;
  return Math.max(LOGO_MIN, Math.min(LOGO_MAX, Math.round(value)));
}

// The other side of a typed width or height, in the image's own proportion.
export function scale_dimension(typed: "width" | "height", value: number, natural: ImageSize): number {
  const width = natural.width > 0 ? natural.width : 1;
  const height = natural.height > 0 ? natural.height : 1;
  return typed === "width" ? Math.round((value * height) / width) : Math.round((value * width) / height);
}

function attribute_size(text: string | null): number {
  return text !== null && /^\d+$/.test(text) && Number(text) !== 0 ? Number(text) : 0;
}

function style_size(text: string): number {
  const match = /^(\d+(?:\.\d+)?)px$/.exec((text ?? "").trim());
  return match ? Math.round(Number(match[1])) : 0;
}

export function current_image_size(image: SizedImage): ImageSize {
  const shown = image.getBoundingClientRect();
  const pick = (attribute: string | null, style: string, displayed: number, natural: number) =>
    clamp_image_dimension(
      attribute_size(attribute) || style_size(style) || Math.round(displayed) || natural || LOGO_MIN,
    );
  return {
    width: pick(image.getAttribute("width"), image.style.width, shown.width, image.naturalWidth),
    height: pick(image.getAttribute("height"), image.style.height, shown.height, image.naturalHeight),
  };
}

// The image's own size, brought within the largest size allowed with its proportion kept.
export function natural_image_size(image: SizedImage): ImageSize {
  const { naturalWidth: width, naturalHeight: height } = image;
  if (!(width > 0 && height > 0)) return current_image_size(image);
  const scale = Math.min(1, LOGO_MAX / width, LOGO_MAX / height);
  return {
    width: Math.max(LOGO_MIN, Math.round(width * scale)),
    height: Math.max(LOGO_MIN, Math.round(height * scale)),
  };
}

export function apply_image_size(image: ResizableImage, width: number, height: number): void {
  const w = clamp_image_dimension(width);
  const h = clamp_image_dimension(height);
  image.setAttribute("width", String(w));
  image.setAttribute("height", String(h));
  image.style.width = `${w}px`;
  image.style.height = `${h}px`;
  image.style.maxWidth = "100%";
  image.style.objectFit = "contain";
}

// The popover's corner at the pointer, moved in so its whole box stays in the window.
export function place_popover(
  pointer_x: number,
  pointer_y: number,
  window_width: number,
  window_height: number,
): { x: number; y: number } {
  return {
    x: Math.max(POPOVER_MARGIN, Math.min(pointer_x, window_width - POPOVER_WIDTH - POPOVER_MARGIN)),
    y: Math.max(POPOVER_MARGIN, Math.min(pointer_y, window_height - POPOVER_HEIGHT - POPOVER_MARGIN)),
  };
}
