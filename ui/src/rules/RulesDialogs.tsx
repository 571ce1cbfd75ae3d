// The workbench's four dialogs: the import preview with its mappings, the Outlook Classic rules,
// the rule history and the confirmation of a run.

import type { ReactNode } from "react";
import type {
  MailAccount,
  OutlookRulesPreview,
  RuleFolderMapping,
  RuleFolderOption,
  RuleHistoryEntry,
  RuleImportMapping,
  RuleRunPreview,
  RulesImportPreview,
} from "../records";
import * as texts from "../texts";
import { RulesDialog } from "./RulesDialog";
import {
  account_label,
  CONFLICT_STRATEGIES,
  format_rule_time,
  history_account_label,
  history_action_label,
  history_result_label,
} from "./rules_model";

export function ImportDialog(props: {
  preview: RulesImportPreview;
  accounts: readonly MailAccount[];
  folderLists: Readonly<Record<string, readonly RuleFolderOption[]>>;
  mappings: readonly RuleImportMapping[];
  folderMappings: readonly RuleFolderMapping[];
  conflictStrategy: string;
  busy: boolean;
  onMapAccount: (sourceAccountId: string, targetAccountId: string) => void;
  onMapFolder: (sourceAccountId: string, sourceFolderId: string, folder: RuleFolderOption | undefined) => void;
  onConflictStrategy: (strategy: string) => void;
  onImport: () => void;
  onClose: () => void;
  returnFocus?: HTMLElement | null;
}) {
  const { preview } = props;
  const target = (sourceAccountId: string) =>
    props.mappings.find((mapping) => mapping.sourceAccountId === sourceAccountId)?.targetAccountId ?? "";
  return (
    <RulesDialog title={texts.IMPORT_TITLE} onClose={props.onClose} returnFocus={props.returnFocus}>
      <p>{texts.import_counts(preview.rules.length, preview.conflicts.length, preview.missingFolders.length)}</p>
      <div className="rules-dialog-fields">
        {preview.accounts.map((account) => (
          <label key={account.sourceAccountId}>
            <span className="wrap-anywhere">{account.sourceEmail || account.sourceAccountId}</span>
            <select value={target(account.sourceAccountId)}
              onChange={(event) => props.onMapAccount(account.sourceAccountId, event.target.value)}>
              <option value="">{texts.IMPORT_MAP_ACCOUNT}</option>
              {props.accounts.map((candidate) => (
                <option key={candidate.id} value={candidate.id}>{account_label(candidate)}</option>
              ))}
            </select>
          </label>
        ))}
        {preview.missingFolders.map((folder) => {
          const folders = props.folderLists[target(folder.sourceAccountId)] ?? [];
          const chosen = props.folderMappings.find(
            (mapping) => mapping.sourceAccountId === folder.sourceAccountId && mapping.sourceFolderId === folder.folderId,
          );
          return (
            <label key={`${folder.sourceAccountId}\n${folder.folderId}`}>
              <span className="wrap-anywhere">{texts.import_folder_label(folder.folderName || folder.folderId)}</span>
              <select value={chosen?.targetFolderId ?? ""}
                onChange={(event) =>
                  props.onMapFolder(folder.sourceAccountId, folder.folderId,
                    folders.find((option) => option.remoteId === event.target.value))
                }>
                <option value="">{texts.IMPORT_MAP_FOLDER}</option>
                {folders.map((option) => (
                  <option key={option.remoteId} value={option.remoteId}>{option.path}</option>
                ))}
              </select>
            </label>
          );
        })}
        <label>
          <span>{texts.IMPORT_CONFLICTS}</span>
          <select value={props.conflictStrategy} onChange={(event) => props.onConflictStrategy(event.target.value)}>
            {CONFLICT_STRATEGIES.map((strategy) => (
              <option key={strategy.value} value={strategy.value}>{strategy.label}</option>
            ))}
          </select>
        </label>
      </div>
      <DialogButtons>
        <button type="button" className="secondary-button" onClick={props.onClose}>{texts.IMPORT_CANCEL}</button>
        <button type="button" className="primary-button" disabled={props.busy || !preview.valid} onClick={props.onImport}>
          {texts.IMPORT_CONFIRM}
        </button>
      </DialogButtons>
    </RulesDialog>
  );
}

export function OutlookDialog(props: {
  preview: OutlookRulesPreview;
  accounts: readonly MailAccount[];
  targetAccountId: string;
  onTarget: (accountId: string) => void;
  onAdd: () => void;
  onClose: () => void;
  returnFocus?: HTMLElement | null;
}) {
  const { preview } = props;
  return (
    <RulesDialog title={texts.OUTLOOK_TITLE} onClose={props.onClose} returnFocus={props.returnFocus}>
      <p>{texts.outlook_read(preview.rules.length)}</p>
      <div className="rules-dialog-fields">
        <label>
          <span>{texts.OUTLOOK_TARGET}</span>
          <select value={props.targetAccountId} onChange={(event) => props.onTarget(event.target.value)}>
            <option value="">{texts.RULES_SELECT}</option>
            {props.accounts.map((account) => (
              <option key={account.id} value={account.id}>{account_label(account)}</option>
            ))}
          </select>
        </label>
      </div>
      {preview.unsupported.length > 0 && (
        <ul className="rules-unsupported">
          {preview.unsupported.map((rule, index) => (
            <li key={index}>{rule.name}: {rule.reasons.join(" ")}</li>
          ))}
        </ul>
      )}
      <DialogButtons>
        <button type="button" className="secondary-button" onClick={props.onClose}>{texts.OUTLOOK_CANCEL}</button>
        <button type="button" className="primary-button" onClick={props.onAdd}>{texts.OUTLOOK_ADD}</button>
      </DialogButtons>
    </RulesDialog>
  );
}

export function HistoryDialog(props: {
  entries: readonly RuleHistoryEntry[];
  accounts: readonly MailAccount[];
  onClose: () => void;
  returnFocus?: HTMLElement | null;
}) {
  return (
    <RulesDialog title={texts.HISTORY_TITLE} onClose={props.onClose} className="rules-history-dialog"
      returnFocus={props.returnFocus}>
      {props.entries.length === 0 ? (
        <p>{texts.HISTORY_EMPTY}</p>
      ) : (
        <ul className="rules-history">
          {props.entries.map((entry) => (
            <li key={entry.id} className="rules-history-row">
              <span className="wrap-anywhere">{history_account_label(props.accounts, entry.accountId)}</span>
              <span>{format_rule_time(entry.executedAt)}</span>
              <span>{history_result_label(entry.result)}</span>
              <span className="wrap-anywhere">{entry.actions.length > 0 ? entry.actions.map(history_action_label).join(", ") : texts.HISTORY_NO_ACTION}</span>
              {entry.error && <span className="rule-error wrap-anywhere">{entry.error}</span>}
            </li>
          ))}
        </ul>
      )}
    </RulesDialog>
  );
}

export function RunConfirmDialog(props: {
  preview: RuleRunPreview;
  busy: boolean;
  onConfirm: () => void;
  onClose: () => void;
  returnFocus?: HTMLElement | null;
  // The progress panel of the run, inside the dialog so the keyboard can reach its button.
  children?: ReactNode;
}) {
  const { preview } = props;
  return (
    <RulesDialog title={texts.RUN_CONFIRM_TITLE} onClose={props.onClose} returnFocus={props.returnFocus}>
      <p>{texts.run_candidates_line(preview.candidateCount)}</p>
      <p>{texts.run_matching_line(preview.matchingCount)}</p>
      <p>{texts.run_destructive_line(preview.destructiveCount)}</p>
      <DialogButtons>
        <button type="button" className="secondary-button" onClick={props.onClose}>{texts.RUN_CANCEL}</button>
        <button type="button" className="primary-button" disabled={props.busy} onClick={props.onConfirm}>
          {texts.RUN_CONFIRM}
        </button>
      </DialogButtons>
      {props.children}
    </RulesDialog>
  );
}

function DialogButtons(props: { children: ReactNode }) {
  return <div className="rules-dialog-buttons">{props.children}</div>;
}
