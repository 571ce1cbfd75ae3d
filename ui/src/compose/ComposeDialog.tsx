// The compose dialog: sender, recipients, subject, files and a rich-text body with the account's
// signature, sent through the account. Its fields live here; the shell only opens it with a
// draft and hears back when it closes, keeps a draft or has sent.

import { useEffect, useMemo, useRef, useState, type ChangeEvent } from "react";
import { Modal } from "../accounts/Modal";
import { describe_command_error, prepare_compose_attachments, send_smtp_message } from "../commands";
import { format_attachment_size } from "../mail/document";
import { MailIcon } from "../mail/mail_icons";
import type { AppConfig, MailAccount, OutgoingAttachment, SignatureConfig } from "../records";
import { render_signature_html } from "../signature/signature";
import * as texts from "../texts";
import { files_to_attachments, remove_attachment } from "./attachments";
import type { ComposeDraft } from "./drafts";
import "./compose.css";

export interface ComposeDialogProps {
  account: MailAccount | undefined;
  config: AppConfig;
  draft: ComposeDraft;
  onClose: () => void;
  onNotice: (text: string) => void;
  // The message went out; `message` is the native side's confirmation.
  onSent: (message: string) => void;
  // "Salvar rascunho": what was written, for the shell to keep.
  onKeep: (draft: ComposeDraft) => void;
}

export function account_signature(config: AppConfig, account: MailAccount | undefined): SignatureConfig | undefined {
  if (!account) return undefined;
  const signatures = config.signatures ?? [];
  return (
    (account.signatureId ? signatures.find((item) => item.id === account.signatureId) : undefined) ??
    signatures.find((item) => item.accountId === account.id)
  );
}

export function initial_compose_body(draft: ComposeDraft, signatureHtml: string): string {
  const body = draft.body ?? "";
  if (draft.keptAttachments || !signatureHtml) return body;
  return `${body}<p></p>${signatureHtml}`;
}

export function ComposeDialog(props: ComposeDialogProps) {
  const { account, config, draft, onNotice } = props;
  const signature = account_signature(config, account);
  const signatureHtml = useMemo(() => (signature ? render_signature_html(signature) : ""), [JSON.stringify(signature ?? null)]);
  const [to, setTo] = useState("");
  const [cc, setCc] = useState("");
  const [bcc, setBcc] = useState("");
  const [subject, setSubject] = useState("");
  const [body, setBody] = useState("");
  const [attachments, setAttachments] = useState<OutgoingAttachment[]>([]);
  const [loadingSource, setLoadingSource] = useState(false);
  const [sending, setSending] = useState(false);
  const editor = useRef<HTMLDivElement>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const toField = useRef<HTMLInputElement>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    // The sender cannot be changed: the focus starts in "Para".
    toField.current?.focus();
    return () => {
      mounted.current = false;
    };
  }, []);

  // The reset runs when the draft or the signature changes by value: a fresh configuration with
  // the same signature, as a scheduled synchronisation brings, leaves the message being written.
  const resetKey = JSON.stringify([draft, signatureHtml]);
  useEffect(() => {
    const initial = initial_compose_body(draft, signatureHtml);
    setTo(draft.to ?? "");
    setCc(draft.cc ?? "");
    setBcc(draft.bcc ?? "");
    setSubject(draft.subject ?? "");
    setBody(initial);
    setAttachments(draft.keptAttachments ?? []);
    if (editor.current) editor.current.innerHTML = initial;
  }, [resetKey]);

  const accountId = account?.id ?? "";
  useEffect(() => {
    if (!draft.sourceMessageId || !draft.reuseSourceAttachments || !accountId) return undefined;
    let current = true;
    setLoadingSource(true);
    prepare_compose_attachments({ accountId, messageId: draft.sourceMessageId })
      .then(
        (list) => current && setAttachments(list),
        (error: unknown) => current && onNotice(describe_command_error(error, texts.COMPOSE_SOURCE_FAILED)),
      )
      .finally(() => current && setLoadingSource(false));
    return () => {
      current = false;
    };
  }, [resetKey, accountId]);

  const add_files = (event: ChangeEvent<HTMLInputElement>) => {
    const files = Array.from(event.target.files ?? []);
    event.target.value = "";
    if (files.length === 0) return;
    files_to_attachments(files).then(
      (added) => mounted.current && setAttachments((list) => [...list, ...added]),
      (error: unknown) => mounted.current && onNotice(describe_command_error(error, texts.COMPOSE_FILES_FAILED)),
    );
  };

  const current_body = () => {
    const html = editor.current?.innerHTML ?? "";
    return html.trim() !== "" ? html : body;
  };

  const send = () => {
    if (!account) {
      onNotice(texts.COMPOSE_NO_ACCOUNT);
      return;
    }
    if (to.trim() === "") {
      onNotice(texts.COMPOSE_NO_RECIPIENT);
      return;
    }
    setSending(true);
    const threading = { inReplyTo: draft.inReplyTo ?? null, references: draft.references ?? null };
    send_smtp_message({ accountId: account.id, to, cc, bcc, subject, body: current_body(), attachments, ...threading })
      .then(
        (result) => props.onSent(result.message || texts.COMPOSE_SENT),
        (error: unknown) => onNotice(describe_command_error(error, texts.COMPOSE_SEND_FAILED)),
      )
      .finally(() => mounted.current && setSending(false));
  };

  const keep = () =>
    props.onKeep({
      to, cc, bcc, subject, body: current_body(), keptAttachments: attachments,
      inReplyTo: draft.inReplyTo, references: draft.references,
    });

  const field = (label: string, value: string, onChange?: (value: string) => void, ref?: typeof toField) => (
    <label className="compose-field">
      <span>{label}</span>
      <input ref={ref} value={value} readOnly={!onChange} dir="auto"
        onChange={onChange ? (event) => onChange(event.target.value) : undefined} />
    </label>
  );

  return (
    <Modal labelledBy="compose-title" className="compose-dialog">
      <header className="compose-head">
        <h2 id="compose-title">{texts.COMPOSE_NEW}</h2>
        <button type="button" className="icon-button" aria-label={texts.CLOSE} title={texts.CLOSE} onClick={props.onClose}>
          <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true" focusable="false">
            <path d="M6 6l12 12M18 6L6 18" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
          </svg>
        </button>
      </header>
      <div className="compose-fields">
        {field(texts.COMPOSE_FROM, account?.email ?? "")}
        {field(texts.COMPOSE_TO, to, setTo, toField)}
        {field(texts.COMPOSE_CC, cc, setCc)}
        {field(texts.COMPOSE_BCC, bcc, setBcc)}
        {field(texts.COMPOSE_SUBJECT, subject, setSubject)}
      </div>
      <section className="compose-attachments" aria-labelledby="compose-attachments-title">
        <div className="compose-attachments-head">
          <strong id="compose-attachments-title">{texts.COMPOSE_ATTACHMENTS}</strong>
          <button type="button" className="secondary-button" onClick={() => chooser.current?.click()}>
            {texts.COMPOSE_ADD_FILE}
          </button>
          <input ref={chooser} type="file" multiple hidden aria-label={texts.COMPOSE_ADD_FILE} onChange={add_files} />
        </div>
        {attachments.length > 0 ? (
          <ul className="attachment-chips">
            {attachments.map((item, index) => (
              <li key={`${item.name}:${item.sizeBytes}:${index}`} className="attachment-chip">
                <MailIcon name="paperclip" size={14} />
                <span className="attachment-name ellipsis" title={item.name} dir="auto">{item.name}</span>
                <span className="muted">{format_attachment_size(item.sizeBytes)}</span>
                <button type="button" className="icon-button" aria-label={`${texts.COMPOSE_REMOVE_FILE} ${item.name}`}
                  title={texts.COMPOSE_REMOVE_FILE} onClick={() => setAttachments((list) => remove_attachment(list, item))}>
                  <svg viewBox="0 0 24 24" width="14" height="14" aria-hidden="true" focusable="false">
                    <path d="M6 6l12 12M18 6L6 18" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
                  </svg>
                </button>
              </li>
            ))}
          </ul>
        ) : (
          <p className="muted">{loadingSource ? texts.COMPOSE_LOADING_SOURCE : texts.COMPOSE_NO_FILES}</p>
        )}
      </section>
      <div
        ref={editor}
        className="compose-editor"
        contentEditable
        suppressContentEditableWarning
        role="textbox"
        aria-multiline="true"
        aria-label={texts.COMPOSE_BODY_LABEL}
        data-placeholder={texts.COMPOSE_BODY_PLACEHOLDER}
        onInput={(event) => setBody(event.currentTarget.innerHTML)}
      />
      <footer className="compose-footer">
        <button type="button" className="primary-button" disabled={sending} onClick={send}>
          {sending ? texts.COMPOSE_SENDING : texts.COMPOSE_SEND}
        </button>
        <button type="button" className="secondary-button" onClick={keep}>{texts.COMPOSE_KEEP_DRAFT}</button>
      </footer>
    </Modal>
  );
}
