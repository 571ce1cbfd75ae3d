// The top bar's "Menu": a menu button whose entries pick the current view. Arrow keys move
// between the entries, Enter or Space chooses, Escape goes back to the button.

import { useEffect, useRef, type KeyboardEvent } from "react";
import * as texts from "../texts";
import { useEscape, type EscapeRegistry } from "./escape";
import { SHELL_VIEWS, type ShellView } from "./views";

export interface ViewMenuProps {
  open: boolean;
  current: ShellView;
  escapes: EscapeRegistry;
  onOpenChange(open: boolean): void;
  onChoose(view: ShellView): void;
}

export function ViewMenu(props: ViewMenuProps) {
  const button = useRef<HTMLButtonElement>(null);
  const wrapper = useRef<HTMLDivElement>(null);
  const items = useRef<(HTMLButtonElement | null)[]>([]);
  // Which entry takes the focus when the menu opens: the current one unless a key said otherwise.
  const focusOnOpen = useRef<"current" | "first" | "last">("current");

  const close = (refocus: boolean) => {
    props.onOpenChange(false);
    if (refocus) button.current?.focus();
  };
  useEscape(props.escapes, props.open, () => close(true));

  useEffect(() => {
    if (!props.open) return undefined;
    const index =
      focusOnOpen.current === "first" ? 0
      : focusOnOpen.current === "last" ? SHELL_VIEWS.length - 1
      : Math.max(0, SHELL_VIEWS.indexOf(props.current));
    items.current[index]?.focus();
    focusOnOpen.current = "current";
    const onPress = (event: PointerEvent) => {
      if (!wrapper.current?.contains(event.target as Node)) props.onOpenChange(false);
    };
    document.addEventListener("pointerdown", onPress);
    return () => document.removeEventListener("pointerdown", onPress);
    // Focus moves only when the menu opens.
  }, [props.open]);

  const onButtonKey = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      focusOnOpen.current = event.key === "ArrowDown" ? "current" : "last";
      props.onOpenChange(true);
    }
  };

  const onMenuKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const focused = items.current.findIndex((item) => item === document.activeElement);
    const move = (index: number) => items.current[(index + SHELL_VIEWS.length) % SHELL_VIEWS.length]?.focus();
    switch (event.key) {
      case "ArrowDown":
        event.preventDefault();
        move(focused + 1);
        break;
      case "ArrowUp":
        event.preventDefault();
        move(focused - 1);
        break;
      case "Home":
        event.preventDefault();
        move(0);
        break;
      case "End":
        event.preventDefault();
        move(SHELL_VIEWS.length - 1);
        break;
      case "Tab":
        close(false);
        break;
      default:
    }
  };

  return (
    <div className="view-menu" ref={wrapper}>
      <button
        ref={button}
        type="button"
        className="secondary-button"
        id="view-menu-button"
        aria-haspopup="menu"
        aria-expanded={props.open}
        aria-controls={props.open ? "view-menu" : undefined}
        onClick={() => props.onOpenChange(!props.open)}
        onKeyDown={onButtonKey}
      >
        {texts.VIEW_MENU}
      </button>
      {props.open && (
        <div className="menu" role="menu" id="view-menu" aria-labelledby="view-menu-button" onKeyDown={onMenuKey}>
          {SHELL_VIEWS.map((entry, index) => (
            <button
              key={entry}
              ref={(element) => {
                items.current[index] = element;
              }}
              type="button"
              role="menuitemradio"
              aria-checked={entry === props.current}
              tabIndex={-1}
              className="menu-item"
              onClick={() => {
                props.onChoose(entry);
                button.current?.focus();
              }}
            >
              {texts.VIEW_NAMES[entry]}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
