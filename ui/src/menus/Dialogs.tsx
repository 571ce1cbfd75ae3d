// The five dialogs of the folder and message menus. They only draw what the shell's state holds
// and hand every change back; the shell runs the commands.

import type { ReactNode } from "react";
import { Modal } from "../accounts/Modal";
import type { MailFolder, RuleFolderOption } from "../records";
import * as texts from "../texts";

function DialogHead(props: { id: string; title: string; onClose: () => void; closeDisabled?: boolean }) {
  return (
    <header className="menu-dialog-head">
      <h2 id={props.id} dir="auto">{props.title}</h2>
      <button type="button" className="icon-button menu-dialog-close" aria-label={texts.CLOSE} title={texts.CLOSE}
        disabled={props.closeDisabled} onClick={props.onClose}>
        <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true" focusable="false">
          <path d="M6 6l12 12M18 6L6 18" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
        </svg>
      </button>
    </header>
  );
}

function Dialog(props: { id: string; danger?: boolean; children: ReactNode }) {
  return (
    <Modal labelledBy={props.id} className={props.danger ? "menu-dialog menu-dialog-danger" : "menu-dialog"}>
      {props.children}
    </Modal>
  );
}

export interface CreateFolderState {
  accountId: string;
  name: string;
}

export function CreateFolderDialog(props: {
  state: CreateFolderState;
  onName: (name: string) => void;
  onSubmit: () => void;
  onClose: () => void;
}) {
  const id = "create-folder-title";
  return (
    <Dialog id={id}>
      <form className="menu-dialog-body" onSubmit={(event) => { event.preventDefault(); props.onSubmit(); }}>
        <DialogHead id={id} title={texts.MENU_CREATE_FOLDER} onClose={props.onClose} />
        <label className="menu-dialog-field">
          <span>{texts.FOLDER_NAME_LABEL}</span>
          <input value={props.state.name} placeholder={texts.FOLDER_NAME_PLACEHOLDER}
            onChange={(event) => props.onName(event.target.value)} />
        </label>
        <div className="menu-dialog-buttons">
          <button type="button" className="secondary-button" onClick={props.onClose}>{texts.CANCEL}</button>
          <button type="submit" className="primary-button">{texts.MENU_CREATE_FOLDER}</button>
        </div>
      </form>
    </Dialog>
  );
}

export interface DeleteFolderState {
  accountId: string;
  folderId: string;
  folderName: string;
  destinationFolderId: string;
  deleteMessages: boolean;
}

export function DeleteFolderDialog(props: {
  state: DeleteFolderState;
  folders: readonly MailFolder[];
  onChange: (state: DeleteFolderState) => void;
  onSubmit: () => void;
  onClose: () => void;
}) {
  const { state } = props;
  const id = "delete-folder-title";
  const others = props.folders.filter((folder) => folder.id !== state.folderId);
  return (
    <Dialog id={id} danger>
      <div className="menu-dialog-body">
        <DialogHead id={id} title={texts.MENU_DELETE_FOLDER} onClose={props.onClose} />
        <p className="menu-dialog-note">
          {texts.DELETE_FOLDER_NOTE_BEFORE}
          <strong dir="auto">{state.folderName}</strong>
          {texts.DELETE_FOLDER_NOTE_AFTER}
        </p>
        <div className="menu-dialog-choices" role="radiogroup" aria-labelledby={id}>
          <label className="menu-dialog-choice">
            <input type="radio" name="delete-folder-mode" checked={!state.deleteMessages}
              onChange={() => props.onChange({ ...state, deleteMessages: false })} />
            <span><strong>{texts.DELETE_FOLDER_MOVE}</strong><small>{texts.DELETE_FOLDER_MOVE_HINT}</small></span>
          </label>
          <label className="menu-dialog-choice">
            <input type="radio" name="delete-folder-mode" checked={state.deleteMessages}
              onChange={() => props.onChange({ ...state, deleteMessages: true })} />
            <span><strong>{texts.DELETE_FOLDER_ALL}</strong><small>{texts.DELETE_FOLDER_ALL_HINT}</small></span>
          </label>
        </div>
        {!state.deleteMessages && (
          <label className="menu-dialog-field">
            <span>{texts.DELETE_FOLDER_DESTINATION}</span>
            <select value={state.destinationFolderId}
              onChange={(event) => props.onChange({ ...state, destinationFolderId: event.target.value })}>
              <option value="">{texts.SELECT_FOLDER}</option>
              {others.map((folder) => <option key={folder.id} value={folder.id}>{folder.name}</option>)}
            </select>
          </label>
        )}
        <div className="menu-dialog-buttons">
          <button type="button" className="secondary-button" onClick={props.onClose}>{texts.CANCEL}</button>
          <button type="button" className="danger-button" onClick={props.onSubmit}>{texts.MENU_DELETE_FOLDER}</button>
        </div>
      </div>
    </Dialog>
  );
}

export interface EmptyTrashState {
  accountId: string;
  accountLabel: string;
}

export function EmptyTrashDialog(props: { state: EmptyTrashState; onSubmit: () => void; onClose: () => void }) {
  const id = "empty-trash-title";
  return (
    <Dialog id={id} danger>
      <div className="menu-dialog-body">
        <DialogHead id={id} title={texts.MENU_EMPTY_TRASH} onClose={props.onClose} />
        <p className="menu-dialog-note">
          {texts.EMPTY_TRASH_NOTE_BEFORE}
          <strong dir="auto">{props.state.accountLabel}</strong>
          {texts.EMPTY_TRASH_NOTE_AFTER}
        </p>
        <div className="menu-dialog-buttons">
          <button type="button" className="secondary-button" onClick={props.onClose}>{texts.CANCEL}</button>
          <button type="button" className="danger-button" onClick={props.onSubmit}>{texts.EMPTY_TRASH_CONFIRM}</button>
        </div>
      </div>
    </Dialog>
  );
}

export interface MoveState {
  accountId: string;
  messageId: string;
  currentFolderId: string;
  subject: string;
  destinationFolderId: string;
}

export function MoveMessageDialog(props: {
  state: MoveState;
  candidates: readonly MailFolder[];
  onDestination: (id: string) => void;
  onSubmit: () => void;
  onClose: () => void;
}) {
  const id = "move-message-title";
  return (
    <Dialog id={id}>
      <div className="menu-dialog-body">
        <DialogHead id={id} title={texts.MOVE_TITLE} onClose={props.onClose} />
        <label className="menu-dialog-field">
          <span>{texts.MOVE_SUBJECT}</span>
          {/* A text area, so that a long subject wraps inside the dialog. */}
          <textarea className="menu-dialog-subject" readOnly rows={1} value={props.state.subject} dir="auto" />
        </label>
        <label className="menu-dialog-field">
          <span>{texts.MOVE_DESTINATION}</span>
          <select value={props.state.destinationFolderId} onChange={(event) => props.onDestination(event.target.value)}>
            <option value="">{texts.SELECT_FOLDER}</option>
            {props.candidates.map((folder) => <option key={folder.id} value={folder.id}>{folder.name}</option>)}
          </select>
        </label>
        <p className="menu-dialog-note muted">{texts.MOVE_NOTE}</p>
        <div className="menu-dialog-buttons">
          <button type="button" className="secondary-button" onClick={props.onClose}>{texts.CANCEL}</button>
          <button type="button" className="primary-button" onClick={props.onSubmit}>{texts.MAIL_MOVE}</button>
        </div>
      </div>
    </Dialog>
  );
}

export interface QuickRuleState {
  accountId: string;
  fromAddress: string;
  ruleName: string;
  targetRemoteId: string;
  folders: RuleFolderOption[];
  loadingFolders: boolean;
  submitting: boolean;
  folderError: string;
  idempotencyKey: string;
}

export function QuickRuleDialog(props: {
  state: QuickRuleState;
  onChange: (change: Partial<QuickRuleState>) => void;
  onSubmit: () => void;
  onClose: () => void;
}) {
  const { state } = props;
  const id = "quick-rule-title";
  const busy = state.loadingFolders || state.submitting;
  return (
    <Dialog id={id}>
      <div className="menu-dialog-body">
        <DialogHead id={id} title={texts.QUICK_RULE_TITLE} onClose={props.onClose} closeDisabled={state.submitting} />
        <label className="menu-dialog-field">
          <span>{texts.QUICK_RULE_SENDER}</span>
          <input readOnly value={state.fromAddress} dir="auto" />
        </label>
        <label className="menu-dialog-field">
          <span>{texts.QUICK_RULE_NAME}</span>
          <input value={state.ruleName} dir="auto" onChange={(event) => props.onChange({ ruleName: event.target.value })} />
        </label>
        <label className="menu-dialog-field">
          <span>{texts.QUICK_RULE_FOLDER}</span>
          <select
            value={state.targetRemoteId}
            disabled={busy}
            aria-invalid={state.folderError !== ""}
            aria-describedby={state.folderError ? "quick-rule-error" : undefined}
            onChange={(event) => props.onChange({ targetRemoteId: event.target.value, folderError: "" })}
          >
            <option value="">{state.loadingFolders ? texts.QUICK_RULE_LOADING : texts.QUICK_RULE_SELECT}</option>
            {state.folders.map((folder) => (
              <option key={folder.remoteId} value={folder.remoteId}>{folder.path}</option>
            ))}
          </select>
        </label>
        {state.folderError && (
          <p id="quick-rule-error" className="menu-dialog-error" role="alert">{state.folderError}</p>
        )}
        <p className="menu-dialog-note muted">{texts.QUICK_RULE_NOTE}</p>
        <div className="menu-dialog-buttons">
          <button type="button" className="secondary-button" disabled={state.submitting} onClick={props.onClose}>
            {texts.CANCEL}
          </button>
          <button type="button" className="primary-button" disabled={busy || !state.targetRemoteId} onClick={props.onSubmit}>
            {state.submitting ? texts.QUICK_RULE_SUBMITTING : texts.QUICK_RULE_SUBMIT}
          </button>
        </div>
      </div>
    </Dialog>
  );
}
