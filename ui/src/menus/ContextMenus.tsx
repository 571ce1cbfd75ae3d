// The folder and message context menus: role menu with one menuitem per entry, placed at the
// pointer, the first entry focused. Arrows, Home and End move, Enter acts, Escape and a press
// outside close; closing gives the focus back to the row or folder the menu was opened on.

import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { MailIcon } from "../mail/mail_icons";
import type { CachedMessage } from "../records";
import { Icon } from "../shell/icons";
import { useEscape, type EscapeRegistry } from "../shell/escape";
import * as texts from "../texts";
import { FOLDER_MENU_CLEARANCE, menu_position, MESSAGE_MENU_CLEARANCE } from "./folders";

export interface MenuEntry {
  key: string;
  label: string;
  icon: ReactNode;
  onSelect: () => void;
}

export interface MenuAnchor {
  x: number;
  y: number;
  // Where the focus goes back when the menu closes.
  returnFocus: HTMLElement | null;
}

function window_size(): { width: number; height: number } {
  return { width: window.innerWidth, height: window.innerHeight };
}

function ContextMenu(props: {
  label: string;
  className: string;
  anchor: MenuAnchor;
  clearance: { width: number; height: number };
  entries: MenuEntry[];
  escapes: EscapeRegistry;
  onClose: () => void;
}) {
  const menu = useRef<HTMLDivElement>(null);
  const items = useRef<(HTMLButtonElement | null)[]>([]);
  const { anchor, onClose } = props;
  const latestClose = useRef(onClose);
  latestClose.current = onClose;

  const close = (refocus: boolean) => {
    if (refocus && anchor.returnFocus?.isConnected) anchor.returnFocus.focus();
    latestClose.current();
  };
  useEscape(props.escapes, true, () => close(true));

  useEffect(() => {
    items.current[0]?.focus();
    const onPress = (event: PointerEvent) => {
      if (!menu.current?.contains(event.target as Node)) latestClose.current();
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [anchor]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const count = props.entries.length;
    const focused = items.current.findIndex((item) => item === document.activeElement);
    const move = (index: number) => items.current[(index + count) % count]?.focus();
    const moves: Record<string, () => void> = {
      ArrowDown: () => move(focused + 1),
      ArrowUp: () => move(focused - 1),
      Home: () => move(0),
      End: () => move(count - 1),
      Tab: () => close(true),
    };
    const action = moves[event.key];
    if (!action) return;
    event.preventDefault();
    action();
  };

  const { left, top } = menu_position(anchor, window_size(), props.clearance);
  return (
    <div
      ref={menu}
      className={`context-menu ${props.className}`}
      role="menu"
      aria-label={props.label}
      style={{ left, top }}
      onKeyDown={onKeyDown}
      onContextMenu={(event) => event.preventDefault()}
    >
      {props.entries.map((entry, index) => (
        <button
          key={entry.key}
          ref={(element) => {
            items.current[index] = element;
          }}
          type="button"
          role="menuitem"
          tabIndex={-1}
          className="context-menu-item"
          onClick={() => {
            close(true);
            entry.onSelect();
          }}
        >
          <span className="context-menu-icon">{entry.icon}</span>
          <span className="context-menu-text">{entry.label}</span>
        </button>
      ))}
    </div>
  );
}

export interface FolderMenuState extends MenuAnchor {
  accountId: string;
  folderId: string | null;
}

export function FolderContextMenu(props: {
  state: FolderMenuState;
  folderKind: string | null;
  escapes: EscapeRegistry;
  onClose: () => void;
  onCreateFolder: () => void;
  onEmptyTrash: () => void;
  onDeleteFolder: () => void;
}) {
  const entries: MenuEntry[] = [
    { key: "create", label: texts.MENU_CREATE_FOLDER, icon: <Icon name="custom" />, onSelect: props.onCreateFolder },
  ];
  if (props.state.folderId === "trash") {
    entries.push({ key: "empty", label: texts.MENU_EMPTY_TRASH, icon: <Icon name="trash" />, onSelect: props.onEmptyTrash });
  }
  if (props.folderKind === "custom") {
    entries.push({ key: "delete", label: texts.MENU_DELETE_FOLDER, icon: <Icon name="close" />, onSelect: props.onDeleteFolder });
  }
  return (
    <ContextMenu
      label={texts.FOLDER_MENU_LABEL}
      className="folder-context-menu"
      anchor={props.state}
      clearance={FOLDER_MENU_CLEARANCE}
      entries={entries}
      escapes={props.escapes}
      onClose={props.onClose}
    />
  );
}

export interface MessageMenuState extends MenuAnchor {
  message: CachedMessage;
}

export interface MessageMenuActions {
  open: (message: CachedMessage) => void;
  reply: (message: CachedMessage) => void;
  replyAll: (message: CachedMessage) => void;
  forward: (message: CachedMessage) => void;
  move: (message: CachedMessage) => void;
  remove: (message: CachedMessage) => void;
  quickRule: (message: CachedMessage) => void;
}

export function MessageContextMenu(props: {
  state: MessageMenuState;
  escapes: EscapeRegistry;
  actions: MessageMenuActions;
  onClose: () => void;
}) {
  const { message } = props.state;
  const act = (run: (message: CachedMessage) => void) => () => run(message);
  const entries: MenuEntry[] = [
    { key: "open", label: texts.MENU_OPEN_MESSAGE, icon: <Icon name="inbox" />, onSelect: act(props.actions.open) },
    { key: "reply", label: texts.MAIL_REPLY, icon: <MailIcon name="reply" />, onSelect: act(props.actions.reply) },
    { key: "replyAll", label: texts.MAIL_REPLY_ALL, icon: <MailIcon name="replyAll" />, onSelect: act(props.actions.replyAll) },
    { key: "forward", label: texts.MAIL_FORWARD, icon: <MailIcon name="forward" />, onSelect: act(props.actions.forward) },
    { key: "move", label: texts.MAIL_MOVE, icon: <MailIcon name="move" />, onSelect: act(props.actions.move) },
    {
      key: "delete",
      label: message.folder === "trash" ? texts.MAIL_DELETE_FOREVER : texts.MAIL_TO_TRASH,
      icon: <MailIcon name="trash" />,
      onSelect: act(props.actions.remove),
    },
    { key: "rule", label: texts.MENU_QUICK_RULE, icon: <Icon name="important" />, onSelect: act(props.actions.quickRule) },
  ];
  return (
    <ContextMenu
      label={texts.MESSAGE_MENU_LABEL}
      className="message-context-menu"
      anchor={props.state}
      clearance={MESSAGE_MENU_CLEARANCE}
      entries={entries}
      escapes={props.escapes}
      onClose={props.onClose}
    />
  );
}

// Shift+F10 and the context-menu key open the menu of the focused row or folder.
export function is_menu_key(event: { key: string; shiftKey: boolean }): boolean {
  return event.key === "ContextMenu" || (event.shiftKey && event.key === "F10");
}
