// A modal dialog on the dimmed backdrop: labelled by its heading, the focus moved in, kept in and
// given back to whatever held it before. Pressing the backdrop does nothing.

import { useEffect, useRef, type ReactNode } from "react";

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function Modal(props: { labelledBy: string; className?: string; children: ReactNode }) {
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    const root = dialog.current;
    // The first field when there is one, else the first control.
    const first =
      root?.querySelector<HTMLElement>("input:not([disabled])") ?? root?.querySelector<HTMLElement>(FOCUSABLE);
    (first ?? root)?.focus();
    return () => {
      if (opener && opener.isConnected) opener.focus();
    };
  }, []);
  const keep_focus = (event: React.KeyboardEvent) => {
    if (event.key !== "Tab" || !dialog.current) return;
    const items = [...dialog.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (items.length === 0) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };
  return (
    <div className="account-backdrop">
      <div
        ref={dialog}
        className={`account-dialog ${props.className ?? ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={props.labelledBy}
        tabIndex={-1}
        onKeyDown={keep_focus}
      >
        {props.children}
      </div>
    </div>
  );
}
