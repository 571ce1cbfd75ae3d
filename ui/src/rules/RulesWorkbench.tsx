// The rules workbench: the whole rule set of every account as an editing copy that becomes
// permanent only on "Salvar regras", its export and import, the Outlook Classic rules, the
// history, and runs on demand with a preview, a confirmation, live progress and cancellation.

import { useEffect, useMemo, useRef, useState, type ChangeEvent } from "react";
import {
  cancel_rule_run,
  describe_command_error,
  export_mail_rules,
  import_mail_rules,
  import_outlook_classic_rules,
  list_rule_history,
  preview_mail_rules_import,
  preview_rule_run,
  run_rules_now,
  save_mail_rules,
} from "../commands";
import { listen_native_event } from "../events";
import type {
  AppConfig,
  MailRule,
  OutlookRulesPreview,
  RuleFolderMapping,
  RuleHistoryEntry,
  RuleImportMapping,
  RuleRunPreview,
  RuleRunPreviewRequest,
  RuleRunProgress,
  RuleRunResult,
  RulesExportDocument,
  RulesImportPreview,
} from "../records";
import * as texts from "../texts";
import { download_json } from "./download";
import { RuleCard } from "./RuleCard";
import { HistoryDialog, ImportDialog, OutlookDialog, RunConfirmDialog } from "./RulesDialogs";
import {
  account_label,
  append_outlook_rules,
  first_account_id,
  folder_list_accounts,
  follow_stored_rules,
  import_blocker,
  import_outcome,
  initial_account_mappings,
  initial_run_controls,
  map_account,
  map_folder,
  move_rule,
  new_rule,
  renumber_rules,
  run_errors_line,
  run_request,
  RUN_SCOPES,
  type RunControls,
} from "./rules_model";
import { useFolderLists } from "./useFolderLists";
import "./rules.css";

export const RULES_FILE_NAME = "kalvo-rules.json";

export interface RulesWorkbenchProps {
  config: AppConfig;
  // The shell's callback for a configuration a command saved, with the notice to show.
  onSaved: (config: AppConfig, message?: string) => void;
  // A rule to bring into view and focus once the copy holds it; on_rule_focused says it was.
  focused_rule_id?: string | null;
  on_rule_focused?: () => void;
}

interface ImportState {
  document: unknown;
  preview: RulesImportPreview;
}

interface RunPreviewState {
  preview: RuleRunPreview;
  request: RuleRunPreviewRequest;
}

export function RulesWorkbench(props: RulesWorkbenchProps) {
  const { config, onSaved } = props;
  const accounts = config.accounts;
  const [rules, setRules] = useState<MailRule[]>(() => structuredClone(config.rules));
  const [notice, setNotice] = useState("");
  const [busy, setBusy] = useState(false);
  const [running, setRunning] = useState(false);
  const [exportScope, setExportScope] = useState("");
  const [history, setHistory] = useState<RuleHistoryEntry[] | null>(null);
  const [imported, setImported] = useState<ImportState | null>(null);
  const [mappings, setMappings] = useState<RuleImportMapping[]>([]);
  const [folderMappings, setFolderMappings] = useState<RuleFolderMapping[]>([]);
  const [conflictStrategy, setConflictStrategy] = useState("skip");
  const [outlook, setOutlook] = useState<OutlookRulesPreview | null>(null);
  const [outlookTarget, setOutlookTarget] = useState(() => first_account_id(accounts));
  const [run, setRun] = useState<RunControls>(() => initial_run_controls(accounts));
  const [runPreview, setRunPreview] = useState<RunPreviewState | null>(null);
  const [progress, setProgress] = useState<RuleRunProgress | null>(null);
  const [runResult, setRunResult] = useState<RuleRunResult | null>(null);
  // The run still under way, read when a cancel's answer comes: that answer may come after the
  // run's own, whose notice is the last word.
  const activeRunId = useRef<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  // The control that started the last toolbar command: its dialog gives the focus back there.
  const opener = useRef<HTMLElement | null>(null);

  // A command that answers after the view has gone changes nothing.
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // The copy follows the stored rules whenever they really change. An answer that carries the
  // same list (compared by value), or one in which only the runs' statistics moved, keeps the
  // edits.
  const rulesKey = JSON.stringify(config.rules);
  const seenRules = useRef({ key: rulesKey, rules: config.rules });
  useEffect(() => {
    const seen = seenRules.current;
    if (seen.key === rulesKey) return;
    seenRules.current = { key: rulesKey, rules: config.rules };
    setRules((current) => follow_stored_rules(current, seen.rules, config.rules));
  }, [rulesKey]);

  const accountIds = useMemo(
    () => folder_list_accounts(rules, mappings, run.accountId, outlookTarget),
    [rules, mappings, run.accountId, outlookTarget],
  );
  const folderLists = useFolderLists({ accountIds, config, onReconciled: onSaved, onError: setNotice });

  useEffect(() => {
    try {
      return listen_native_event("rule-run-progress", (payload) => {
        if (live.current) setProgress(payload);
      });
    } catch {
      return undefined; // outside the desktop shell there are no events
    }
  }, []);

  // The rule to focus, on the frame after each change of the copy, until the copy holds it.
  const { focused_rule_id, on_rule_focused } = props;
  const focusedDone = useRef(on_rule_focused);
  focusedDone.current = on_rule_focused;
  useEffect(() => {
    if (!focused_rule_id) return undefined;
    const frame = requestAnimationFrame(() => {
      const article = document.getElementById(`rule-${focused_rule_id}`);
      if (!article) return;
      article.scrollIntoView({ behavior: "smooth", block: "center" });
      article.querySelector<HTMLInputElement>(`input[aria-label="${texts.RULE_NAME}"]`)?.focus({ preventScroll: true });
      focusedDone.current?.();
    });
    return () => cancelAnimationFrame(frame);
  }, [rules, focused_rule_id]);

  // Runs one toolbar command with busy on; its failure becomes the notice.
  const with_busy = async (work: () => Promise<void>, failure: (error: unknown) => void = (e) => setNotice(describe_command_error(e, ""))) => {
    opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    setBusy(true);
    try {
      await work();
    } catch (error) {
      if (live.current) failure(error);
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const change_rule = (index: number, rule: MailRule) =>
    setRules((current) => current.map((existing, i) => (i === index ? rule : existing)));

  const save = () =>
    with_busy(async () => {
      setNotice("");
      const saved = await save_mail_rules(renumber_rules(rules));
      if (!live.current) return;
      setRules(structuredClone(saved.rules));
      onSaved(saved, texts.RULES_SAVED);
      setNotice(texts.RULES_SAVED);
    });

  const export_rules = () =>
    with_busy(async () => {
      const document: RulesExportDocument = await export_mail_rules(exportScope ? [exportScope] : []);
      if (!live.current) return;
      download_json(RULES_FILE_NAME, document);
      setNotice(texts.rules_exported(document.accounts.length));
    });

  const choose_file = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.target;
    const file = input.files?.[0];
    // The same file may be chosen again.
    input.value = "";
    if (!file) return;
    if (file.name.toLowerCase().endsWith(".rwz")) {
      setNotice(texts.RULES_RWZ_NOTE);
      return;
    }
    await with_busy(
      async () => {
        const document: unknown = JSON.parse(await file.text());
        const preview = await preview_mail_rules_import(document as RulesExportDocument);
        if (!live.current) return;
        setImported({ document, preview });
        setMappings(initial_account_mappings(preview));
        setFolderMappings([]);
        setNotice(preview.valid ? texts.RULES_FILE_VALID : preview.error || texts.RULES_FILE_INVALID);
      },
      (error) => {
        setImported(null);
        setNotice(`${texts.RULES_FILE_UNREADABLE}${describe_command_error(error, "")}`);
      },
    );
  };

  const start_import = () => {
    if (!imported) return;
    const blocker = import_blocker(imported.preview, mappings, folderMappings);
    if (blocker) {
      setNotice(blocker);
      return;
    }
    void with_busy(async () => {
      const document = imported.document as RulesExportDocument;
      const saved = await import_mail_rules({
        document,
        accountMappings: mappings,
        folderMappings,
        conflictStrategy,
      });
      if (!live.current) return;
      const outcome = import_outcome(config.rules, saved.rules, document, conflictStrategy);
      const message = texts.rules_imported(outcome.added, outcome.replaced, outcome.kept);
      onSaved(saved, message);
      setImported(null);
      setNotice(message);
    });
  };

  const read_outlook = () =>
    with_busy(async () => {
      const preview = await import_outlook_classic_rules();
      if (!live.current) return;
      setOutlook(preview);
      setNotice(preview.error || texts.outlook_found(preview.rules.length));
    });

  const add_outlook = () => {
    if (!outlook) return;
    if (!outlookTarget) {
      setNotice(texts.OUTLOOK_NO_TARGET);
      return;
    }
    setRules((current) => append_outlook_rules(current, outlook.rules, outlookTarget));
    setOutlook(null);
    setNotice(texts.OUTLOOK_ADDED);
  };

  const show_history = () =>
    with_busy(async () => {
      const entries = await list_rule_history(null, null, 200);
      if (live.current) setHistory(entries);
    });

  const preview_run = () =>
    with_busy(async () => {
      setRunResult(null);
      const request = run_request(run);
      const preview = await preview_rule_run(request);
      if (live.current) setRunPreview({ preview, request });
    });

  const confirm_run = () => {
    if (!runPreview) return;
    const { preview, request } = runPreview;
    if (preview.destructiveCount > 0 && !window.confirm(texts.run_destructive_question(preview.destructiveCount))) return;
    setRunning(true);
    activeRunId.current = preview.runId;
    setProgress({ runId: preview.runId, processed: 0, total: preview.candidateCount, matched: 0, errors: 0 });
    void with_busy(async () => {
      try {
        const result = await run_rules_now({ ...request, runId: preview.runId, confirmed: true });
        if (!live.current) return;
        const summary = result.cancelled ? texts.RUN_CANCELLED : texts.run_finished(result.actionCount, result.errorCount);
        setRunResult(result);
        setRunPreview(null);
        setNotice(summary);
        // The rules' statistics and the folders' unread counts as the run left them.
        if (result.config) onSaved(result.config, summary);
      } finally {
        // Nothing is awaited between the run's answer and here, so no cancel's answer comes in
        // between either.
        if (activeRunId.current === preview.runId) activeRunId.current = null;
        if (live.current) setRunning(false);
      }
    });
  };

  const cancel_run = async () => {
    if (!progress) return;
    const { runId } = progress;
    const still_running = () => live.current && activeRunId.current === runId;
    try {
      await cancel_rule_run(runId);
      if (still_running()) setNotice(texts.RUN_CANCEL_ASKED);
    } catch (error) {
      if (still_running()) setNotice(describe_command_error(error, ""));
    }
  };

  // A run reads the cache, whose folders are the account's own ("inbox", ...), not the server's
  // mailbox names that the destination lists hold.
  const runFolders = accounts.find((account) => account.id === run.accountId)?.folders ?? [];
  const progressPanel = running && progress && (
    <div className="rules-progress" role="status" aria-live="polite">
      <progress aria-label={texts.RUN_PROGRESS} value={progress.processed} max={Math.max(1, progress.total)} />
      <span>{texts.run_progress_line(progress.processed, progress.total, progress.matched, progress.errors)}</span>
      <button type="button" className="secondary-button" onClick={() => void cancel_run()}>{texts.RUN_CANCEL}</button>
    </div>
  );

  return (
    <div className="rules-workbench">
      <header className="rules-head">
        <div>
          <h1>{texts.RULES_TITLE}</h1>
          <p className="muted">{texts.RULES_INTRO}</p>
        </div>
        <div className="rules-toolbar" role="group" aria-label={texts.RULES_TOOLBAR}>
          <button type="button" className="secondary-button" disabled={busy} onClick={() => fileInput.current?.click()}>
            {texts.RULES_IMPORT_JSON}
          </button>
          <input ref={fileInput} type="file" hidden accept=".json,.rwz,application/json" onChange={(e) => void choose_file(e)} />
          <span className="rules-export">
            <span>{texts.RULES_EXPORT}</span>
            <select aria-label={texts.RULES_EXPORT_SCOPE} value={exportScope} disabled={busy}
              onChange={(event) => setExportScope(event.target.value)}>
              <option value="">{texts.RULES_ALL_ACCOUNTS}</option>
              {accounts.map((account) => (
                <option key={account.id} value={account.id}>{account_label(account)}</option>
              ))}
            </select>
            <button type="button" className="secondary-button" disabled={busy} onClick={() => void export_rules()}>
              {texts.RULES_EXPORT}
            </button>
          </span>
          <button type="button" className="secondary-button" disabled={busy} onClick={() => void read_outlook()}>
            {texts.RULES_IMPORT_OUTLOOK}
          </button>
          <button type="button" className="secondary-button" disabled={busy} onClick={() => void show_history()}>
            {texts.RULES_HISTORY}
          </button>
          <button type="button" className="secondary-button" disabled={busy || !run.accountId} onClick={() => void preview_run()}>
            {texts.RULES_RUN_NOW}
          </button>
          <button type="button" className="primary-button"
            onClick={() => setRules((current) => [...current, new_rule(accounts, current.length)])}>
            {texts.RULES_NEW}
          </button>
        </div>
      </header>

      <section className="rules-run" aria-label={texts.RUN_CONTROLS}>
        <label>
          <span>{texts.RUN_ACCOUNT}</span>
          <select value={run.accountId} onChange={(event) => setRun({ ...run, accountId: event.target.value, folderId: "" })}>
            <option value="">{texts.RULES_SELECT}</option>
            {accounts.map((account) => (
              <option key={account.id} value={account.id}>{account_label(account)}</option>
            ))}
          </select>
        </label>
        <label>
          <span>{texts.RUN_SCOPE}</span>
          <select value={run.scope} onChange={(event) => setRun({ ...run, scope: event.target.value })}>
            {RUN_SCOPES.map((scope) => (
              <option key={scope.value} value={scope.value}>{scope.label}</option>
            ))}
          </select>
        </label>
        {run.scope === "period" && (
          <label>
            <span>{texts.RUN_DAYS}</span>
            <input type="number" min={1} max={365} placeholder="7" value={run.days}
              onChange={(event) => setRun({ ...run, days: event.target.value })} />
          </label>
        )}
        {run.scope === "currentFolder" && (
          <label>
            <span>{texts.RUN_FOLDER}</span>
            <select value={run.folderId} onChange={(event) => setRun({ ...run, folderId: event.target.value })}>
              <option value="">{texts.RULES_SELECT}</option>
              {runFolders.map((folder) => (
                <option key={folder.id} value={folder.id}>{folder.name}</option>
              ))}
            </select>
          </label>
        )}
        <label>
          <span>{texts.RUN_LIMIT}</span>
          <input type="number" min={1} max={1000} value={run.limit}
            onChange={(event) => setRun({ ...run, limit: event.target.value })} />
        </label>
      </section>

      <div className={notice ? "rules-notice" : "rules-notice empty"} role="status" aria-live="polite">
        {notice}
      </div>

      <div className="rules-list" aria-label={texts.RULES_LIST_LABEL} role="group">
        {rules.length === 0 ? (
          <p className="muted">{texts.RULES_NONE}</p>
        ) : (
          rules.map((rule, index) => (
            <RuleCard
              key={rule.id}
              rule={rule}
              index={index}
              count={rules.length}
              accounts={accounts}
              folders={folderLists[rule.accountId] ?? []}
              onChange={(next) => change_rule(index, next)}
              onMove={(direction) => setRules((current) => move_rule(current, index, direction))}
              onRemove={() => setRules((current) => current.filter((_, i) => i !== index))}
            />
          ))
        )}
      </div>

      <div className="rules-save">
        <button type="button" className="primary-button" disabled={busy} onClick={() => void save()}>
          {texts.RULES_SAVE}
        </button>
      </div>

      {runResult && runResult.errors.length > 0 && (
        <p className="rules-run-errors">{run_errors_line(runResult.errors)}</p>
      )}

      {imported && (
        <ImportDialog
          preview={imported.preview}
          accounts={accounts}
          folderLists={folderLists}
          mappings={mappings}
          folderMappings={folderMappings}
          conflictStrategy={conflictStrategy}
          busy={busy}
          onMapAccount={(source, target) => {
            const next = map_account(mappings, folderMappings, source, target);
            setMappings(next.mappings);
            setFolderMappings(next.folderMappings);
          }}
          onMapFolder={(source, folderId, folder) => setFolderMappings(map_folder(folderMappings, source, folderId, folder))}
          onConflictStrategy={setConflictStrategy}
          onImport={start_import}
          onClose={() => setImported(null)}
          returnFocus={opener.current}
        />
      )}
      {outlook && (
        <OutlookDialog
          preview={outlook}
          accounts={accounts}
          targetAccountId={outlookTarget}
          onTarget={setOutlookTarget}
          onAdd={add_outlook}
          onClose={() => setOutlook(null)}
          returnFocus={opener.current}
        />
      )}
      {history && <HistoryDialog entries={history} accounts={accounts} onClose={() => setHistory(null)}
        returnFocus={opener.current} />}
      {runPreview ? (
        <RunConfirmDialog preview={runPreview.preview} busy={busy} onConfirm={confirm_run} onClose={() => setRunPreview(null)}
          returnFocus={opener.current}>
          {progressPanel}
        </RunConfirmDialog>
      ) : (
        progressPanel
      )}
    </div>
  );
}
