// A modal dialog on the dimmed backdrop: labelled by its heading, the focus moved in, kept in and
// given back to whatever held it before. Pressing the backdrop does nothing.

import { useEffect, useRef, type ReactNode } from "react";
import { FOCUSABLE, keep_focus_within } from "../focus";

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

  return (
    <div className="account-backdrop">
      <div
        ref={dialog}
        className={`account-dialog ${props.className ?? ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={props.labelledBy}
        tabIndex={-1}
        onKeyDown={(event) => keep_focus_within(event, dialog.current)}
      >
        {props.children}
      </div>
    </div>
  );
}
