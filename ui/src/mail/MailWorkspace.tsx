// The mail view: the message list of the active account and folder, the separator, and the
// reading pane of the selected message.

import { Component, useMemo, type CSSProperties, type ReactNode } from "react";
import "./mail.css";
import type { CachedAttachment, CachedMessage, MailAccount } from "../records";
import * as texts from "../texts";
import { format_attachment_size, has_remote_images } from "./document";
import { MailIcon } from "./mail_icons";
import { MessageBodyFrame, message_text } from "./MessageBodyFrame";
import { MessageList } from "./MessageList";
import type { MailState } from "./useMailState";

// The compose, menu and dialog views fill these in.
export interface MailActions {
  compose: () => void;
  reply: (message: CachedMessage) => void;
  replyAll: (message: CachedMessage) => void;
  forward: (message: CachedMessage) => void;
  move: (message: CachedMessage) => void;
  remove: (message: CachedMessage) => void;
  contextMenu: (message: CachedMessage, x: number, y: number) => void;
}

export interface MailWorkspaceProps {
  account: MailAccount | undefined;
  listLabel: string;
  heading: string;
  dark: boolean;
  mail: MailState;
  actions: MailActions;
  listWidth: number;
  separator: ReactNode;
}

export function MailWorkspace(props: MailWorkspaceProps) {
  const { account, mail } = props;
  const style = { "--message-list-width": `${props.listWidth}px` } as CSSProperties;
  return (
    <div className="mail-grid" style={style}>
      <section className="message-list mail-card" aria-label={texts.MESSAGE_LIST_LABEL}>
        <header className="mail-list-header">
          <div className="mail-list-title">
            <h1 className="ellipsis" dir="auto">{props.heading}</h1>
            {account && (
              <span className="mail-account-line">
                <span className="ellipsis" dir="auto">{account.displayName || account.email}</span>
                <span className="muted">{account.enabled ? texts.ACCOUNT_CONNECTED : texts.ACCOUNT_DISCONNECTED}</span>
              </span>
            )}
          </div>
          <button type="button" className="primary-button" onClick={props.actions.compose}>
            {texts.COMPOSE_NEW}
          </button>
        </header>
        <MessageList
          label={props.listLabel}
          messages={mail.visible}
          selectedId={mail.selectedId}
          hasMore={mail.hasMore}
          loadingMore={mail.loadingMore}
          onSelect={mail.select}
          onContextMenu={props.actions.contextMenu}
          onLoadMore={mail.loadMore}
        />
      </section>
      {props.separator}
      {mail.selected ? (
        <ReaderBoundary key={mail.selected.id}>
          <ReadingPane
          message={mail.selected}
          dark={props.dark}
          attachments={mail.attachments}
          attachmentsLoading={mail.attachmentsLoading}
          remoteAllowed={mail.remoteAllowed(mail.selected.id)}
          onAllowRemote={mail.allowRemote}
          onDownload={mail.downloadAttachments}
          onImportant={mail.toggleImportant}
          actions={props.actions}
          />
        </ReaderBoundary>
      ) : (
        <section className="reader mail-card" aria-label={texts.READER_LABEL}>
          <p className="muted reader-empty">{texts.MAIL_NONE_SELECTED}</p>
        </section>
      )}
    </div>
  );
}

// Whatever one message does to the reading pane stays in the pane: the shell, the list and the
// next message go on as before. Keyed by the message, so choosing another one starts afresh.
class ReaderBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <section className="reader mail-card" aria-label={texts.READER_LABEL}>
        <p className="muted reader-empty">{texts.MAIL_READER_FAILED}</p>
      </section>
    );
  }
}

function ReadingPane(props: {
  message: CachedMessage;
  dark: boolean;
  attachments: CachedAttachment[];
  attachmentsLoading: boolean;
  remoteAllowed: boolean;
  onAllowRemote: (id: string) => void;
  onDownload: () => void;
  onImportant: () => void;
  actions: MailActions;
}) {
  const { message, actions } = props;
  const headingId = "reader-subject";
  const text = message_text(message);
  const remoteImages = useMemo(() => has_remote_images(text), [text]);
  const blocked = !props.remoteAllowed && remoteImages;
  const button = (title: string, icon: string, onClick: () => void, pressed?: boolean) => (
    <button type="button" className="icon-button reader-action" title={title} aria-label={title}
      aria-pressed={pressed} onClick={onClick}>
      <MailIcon name={icon} filled={pressed === true} />
    </button>
  );
  return (
    <section className="reader mail-card" role="region" aria-labelledby={headingId}>
      <header className="reader-header">
        <h2 id={headingId} className="reader-subject" dir="auto">{message.subject}</h2>
        <p className="reader-sender" dir="auto">{texts.mail_sender_line(message.fromAddr, message.toAddr)}</p>
        <div className="reader-actions">
          {button(texts.MAIL_REPLY, "reply", () => actions.reply(message))}
          {button(texts.MAIL_REPLY_ALL, "replyAll", () => actions.replyAll(message))}
          {button(texts.MAIL_FORWARD, "forward", () => actions.forward(message))}
          {button(texts.MAIL_MOVE, "move", () => actions.move(message))}
          {message.hasAttachments && button(texts.MAIL_DOWNLOAD, "download", props.onDownload)}
          {button(texts.MAIL_IMPORTANT, "star", props.onImportant, message.isImportant)}
          {button(message.folder === "trash" ? texts.MAIL_DELETE_FOREVER : texts.MAIL_TO_TRASH, "trash", () =>
            actions.remove(message),
          )}
        </div>
      </header>
      {message.hasAttachments && (
        <div className="reader-attachments">
          <div className="reader-attachments-head">
            <strong>
              {props.attachments.length > 0 ? texts.attachment_count(props.attachments.length) : texts.MAIL_ATTACHMENTS}
            </strong>
            <button type="button" className="secondary-button" onClick={props.onDownload}>{texts.MAIL_DOWNLOAD}</button>
          </div>
          {props.attachments.length > 0 ? (
            <ul className="attachment-chips">
              {props.attachments.map((attachment) => (
                <li key={attachment.id} className="attachment-chip">
                  <MailIcon name="paperclip" size={14} />
                  <span className="attachment-name ellipsis" title={attachment.fileName} dir="auto">{attachment.fileName}</span>
                  <span className="muted">
                    {format_attachment_size(attachment.sizeBytes)}
                    {attachment.cachedPath ? texts.MAIL_ATTACHMENT_READY : ""}
                  </span>
                </li>
              ))}
            </ul>
          ) : (
            <p className="muted">{props.attachmentsLoading ? texts.MAIL_ATTACHMENTS_LOADING : texts.MAIL_ATTACHMENTS_HINT}</p>
          )}
        </div>
      )}
      {blocked && (
        <div className="remote-images-bar" role="status">
          <span>{texts.MAIL_IMAGES_BLOCKED}</span>
          <button type="button" className="secondary-button" onClick={() => props.onAllowRemote(message.id)}>
            {texts.MAIL_SHOW_IMAGES}
          </button>
        </div>
      )}
      <MessageBodyFrame message={message} dark={props.dark} remoteAllowed={props.remoteAllowed} />
    </section>
  );
}
