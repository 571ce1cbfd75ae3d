// Keeping the keyboard inside a modal dialog.

import type { KeyboardEvent } from "react";

// The controls a dialog's Tab cycle goes through.
export const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// Keeps Tab and Shift+Tab inside `root`: past its last control the focus wraps to the first, and
// back from the first (or from the dialog itself) to the last. With no control it stays on `root`.
export function keep_focus_within(event: KeyboardEvent, root: HTMLElement | null): void {
  if (event.key !== "Tab" || !root) return;
  const items = [...root.querySelectorAll<HTMLElement>(FOCUSABLE)];
  const active = document.activeElement;
  if (items.length === 0) {
    event.preventDefault();
    root.focus();
  } else if (event.shiftKey && (active === items[0] || active === root)) {
    event.preventDefault();
    items[items.length - 1].focus();
  } else if (!event.shiftKey && active === items[items.length - 1]) {
    event.preventDefault();
    items[0].focus();
  }
}
