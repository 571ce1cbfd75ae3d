// The virtual message list: only the rows in view and five on either side exist.

import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import type { CachedMessage } from "../records";
import * as texts from "../texts";
import { format_list_date } from "./document";
import { DEFAULT_VIEWPORT, ROW_HEIGHT, visible_range, wants_more } from "./list";
import { MailIcon } from "./mail_icons";

export interface MessageListProps {
  label: string;
  messages: CachedMessage[];
  selectedId: string;
  hasMore: boolean;
  loadingMore: boolean;
  onSelect: (id: string) => void;
  onContextMenu: (message: CachedMessage, x: number, y: number) => void;
  onLoadMore: () => void;
}

export function MessageList(props: MessageListProps) {
  const { messages, selectedId, hasMore, loadingMore, onLoadMore, onSelect } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const [offset, setOffset] = useState(0);
  const [height, setHeight] = useState(DEFAULT_VIEWPORT);

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return undefined;
    const measure = () => setHeight(element.clientHeight || DEFAULT_VIEWPORT);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [messages.length === 0]);

  const onScroll = () => {
    const element = scroller.current;
    if (!element) return;
    setOffset(element.scrollTop);
    if (wants_more(messages.length, element.scrollTop, element.clientHeight, hasMore, loadingMore)) onLoadMore();
  };

  // Moves the selection and keeps its row in view, asking for more near the end.
  const move_to = useCallback(
    (index: number) => {
      const element = scroller.current;
      if (messages.length === 0 || !element) return;
      const target = Math.max(0, Math.min(messages.length - 1, index));
      onSelect(messages[target].id);
      const top = target * ROW_HEIGHT;
      if (top < element.scrollTop) element.scrollTop = top;
      else if (top + ROW_HEIGHT > element.scrollTop + element.clientHeight) {
        element.scrollTop = top + ROW_HEIGHT - element.clientHeight;
      }
      setOffset(element.scrollTop);
      if (hasMore && !loadingMore && target >= messages.length - 4) onLoadMore();
    },
    [messages, hasMore, loadingMore, onLoadMore, onSelect],
  );

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const current = Math.max(0, messages.findIndex((message) => message.id === selectedId));
    // Shift+F10 and the context-menu key: the row menu of the selected message, under its row.
    if (event.key === "ContextMenu" || (event.shiftKey && event.key === "F10")) {
      event.preventDefault();
      const message = messages[current];
      const row = message ? document.getElementById(row_dom_id(message.id)) : null;
      const box = (row ?? event.currentTarget).getBoundingClientRect();
      if (message) props.onContextMenu(message, box.left + 16, box.top + Math.min(box.height, ROW_HEIGHT) / 2);
      return;
    }
    const page = Math.max(1, Math.floor(height / ROW_HEIGHT));
    const moves: Record<string, number> = {
      ArrowDown: current + 1,
      ArrowUp: current - 1,
      Home: 0,
      End: messages.length - 1,
      PageDown: current + page,
      PageUp: current - page,
    };
    if (!(event.key in moves)) return;
    event.preventDefault();
    move_to(moves[event.key]);
  };

  // A list that shrank below the scroll offset starts over from its top.
  useEffect(() => {
    const element = scroller.current;
    if (element && element.scrollTop > messages.length * ROW_HEIGHT) {
      element.scrollTop = 0;
      setOffset(0);
    }
  }, [messages.length]);

  if (messages.length === 0) return <p className="message-list-empty muted">{texts.MAIL_EMPTY}</p>;

  const range = visible_range(messages.length, offset, height);
  const rows = [];
  for (let index = range.start; index < range.end; index++) {
    const message = messages[index];
    rows.push(
      <MessageRow
        key={message.id}
        message={message}
        selected={message.id === selectedId}
        top={index * ROW_HEIGHT}
        position={index + 1}
        count={messages.length}
        onSelect={onSelect}
        onContextMenu={props.onContextMenu}
      />,
    );
  }
  return (
    <div
      ref={scroller}
      className="message-scroller"
      role="listbox"
      aria-label={props.label}
      tabIndex={0}
      aria-activedescendant={selectedId ? row_dom_id(selectedId) : undefined}
      onScroll={onScroll}
      onKeyDown={onKeyDown}
    >
      <div className="message-spacer" style={{ height: messages.length * ROW_HEIGHT }}>
        {rows}
      </div>
      {loadingMore && <div className="message-loading-more" role="status">{texts.MAIL_LOADING_MORE}</div>}
    </div>
  );
}

function row_dom_id(id: string): string {
  return `message-row-${encodeURIComponent(id).replace(/[^A-Za-z0-9_-]/g, "_")}`;
}

interface MessageRowProps {
  message: CachedMessage;
  selected: boolean;
  top: number;
  position: number;
  count: number;
  onSelect: (id: string) => void;
  onContextMenu: (message: CachedMessage, x: number, y: number) => void;
}

export const MessageRow = memo(function MessageRow(props: MessageRowProps) {
  const { message } = props;
  const classes = ["message-row"];
  if (!message.isRead) classes.push("unread");
  if (props.selected) classes.push("selected");
  return (
    <div
      id={row_dom_id(message.id)}
      className={classes.join(" ")}
      role="option"
      aria-selected={props.selected}
      aria-setsize={props.count}
      aria-posinset={props.position}
      data-message-id={message.id}
      style={{ transform: `translateY(${props.top}px)` }}
      onClick={() => props.onSelect(message.id)}
      onContextMenu={(event) => {
        event.preventDefault();
        props.onContextMenu(message, event.clientX, event.clientY);
      }}
    >
      <span className="message-from ellipsis" dir="auto">{message.fromAddr}</span>
      <span className="message-date">{format_list_date(message.receivedAt)}</span>
      <strong className="message-subject ellipsis" dir="auto">{message.subject}</strong>
      <span className="message-preview ellipsis" dir="auto">{message.bodyPreview}</span>
      <span className="message-marks">
        {message.isImportant && (
          <span className="message-mark" role="img" aria-label={texts.MAIL_IMPORTANT_MARK}>
            <MailIcon name="star" size={13} filled />
          </span>
        )}
        {message.hasAttachments && (
          <span className="message-mark" role="img" aria-label={texts.MAIL_ATTACHMENT_MARK}>
            <MailIcon name="paperclip" size={13} />
          </span>
        )}
        {message.category && <span className="ellipsis" dir="auto">{message.category}</span>}
      </span>
    </div>
  );
});
