// The modal frame of the workbench's dialogs: a full-window backdrop that closes the dialog when
// the mouse is pressed on it, and the dialog labelled by its title. The focus moves in, stays in
// and goes back to whatever held it before.

import { useEffect, useId, useRef, type ReactNode } from "react";
import { keep_focus_within } from "../focus";
import * as texts from "../texts";

export function RulesDialog(props: {
  title: string;
  onClose: () => void;
  className?: string;
  // Where the focus goes back to; by default whatever held it when the dialog opened. A toolbar
  // button that was disabled while its command ran no longer holds it by then.
  returnFocus?: HTMLElement | null;
  children: ReactNode;
}) {
  const titleId = useId();
  const dialog = useRef<HTMLElement>(null);
  const returnFocus = useRef(props.returnFocus);
  useEffect(() => {
    const opener = returnFocus.current ?? (document.activeElement as HTMLElement | null);
    const root = dialog.current;
    // The first field when there is one, else the dialog itself, so the title is read first.
    const first = root?.querySelector<HTMLElement>(".rules-dialog-body :is(select, input):not([disabled])");
    (first ?? root)?.focus();
    return () => {
      if (opener && opener.isConnected) opener.focus();
    };
  }, []);



  return (
    <div
      className="rules-dialog-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) props.onClose();
      }}
    >
      <section
        ref={dialog}
        className={`rules-dialog ${props.className ?? ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onKeyDown={(event) => keep_focus_within(event, dialog.current)}
        onMouseDown={(event) => event.stopPropagation()}
      >
        <header className="rules-dialog-head">
          <h2 id={titleId}>{props.title}</h2>
          <button type="button" className="icon-button rules-dialog-close" aria-label={texts.DIALOG_CLOSE}
            title={texts.DIALOG_CLOSE} onClick={props.onClose}>
            ×
          </button>
        </header>
        <div className="rules-dialog-body">{props.children}</div>
      </section>
    </div>
  );
}
