// The workbench's own decisions about the rule set it edits: the vocabularies and their labels,
// the defaults of new rules, conditions and actions, renumbering, and the steps of editing,
// importing and running that need no screen. Matching, checks and storage are the native side's.

import type {
  MailAccount,
  MailRule,
  RuleAction,
  RuleCondition,
  RuleFolderMapping,
  RuleFolderOption,
  RuleImportMapping,
  RuleRunPreviewRequest,
  RulesExportDocument,
  RulesImportPreview,
} from "../records";
import * as texts from "../texts";

export interface Choice {
  value: string;
  label: string;
}

export const RULE_FIELDS: readonly Choice[] = [
  { value: "from", label: "Remetente" },
  { value: "to", label: "Destinatário" },
  { value: "cc", label: "Cc" },
  { value: "toOrCc", label: "Para ou Cc" },
  { value: "subject", label: "Assunto" },
  { value: "body", label: "Corpo" },
  { value: "subjectOrBody", label: "Assunto ou corpo" },
  { value: "header", label: "Cabeçalho" },
  { value: "hasAttachments", label: "Possui anexos" },
  { value: "importance", label: "Importância" },
  { value: "category", label: "Categoria" },
  { value: "onlyToMe", label: "Enviado somente para mim" },
];

export const RULE_OPERATORS: readonly Choice[] = [
  { value: "contains", label: "contém" },
  { value: "equals", label: "é igual a" },
  { value: "endsWithDomain", label: "pertence ao domínio" },
  { value: "is", label: "é" },
];

// What each action type shows beside its type list.
export type ActionEditor = "folder" | "none" | "forward" | "category";

export const RULE_ACTION_TYPES: readonly (Choice & { editor: ActionEditor })[] = [
  { value: "moveToFolder", label: "Mover para pasta", editor: "folder" },
  { value: "copyToFolder", label: "Copiar para pasta", editor: "folder" },
  { value: "markAsRead", label: "Marcar como lido", editor: "none" },
  { value: "markImportant", label: "Marcar como importante", editor: "none" },
  { value: "delete", label: "Excluir", editor: "none" },
  { value: "forward", label: "Encaminhar", editor: "forward" },
  { value: "applyCategory", label: "Aplicar categoria", editor: "category" },
];

export const MATCH_MODES: readonly Choice[] = [
  { value: "all", label: "Todas as condições" },
  { value: "any", label: "Qualquer condição" },
];

export const RUN_SCOPES: readonly Choice[] = [
  { value: "inbox", label: "Caixa de entrada" },
  { value: "unread", label: "Não lidas" },
  { value: "period", label: "Período" },
  { value: "currentFolder", label: "Pasta selecionada" },
];

export const CONFLICT_STRATEGIES: readonly Choice[] = [
  { value: "skip", label: "Ignorar existentes" },
  { value: "duplicate", label: "Duplicar" },
  { value: "replace", label: "Substituir" },
];

export function action_editor(actionType: string): ActionEditor {
  return RULE_ACTION_TYPES.find((type) => type.value === actionType)?.editor ?? "none";
}

export function is_folder_action(action: RuleAction): boolean {
  return action.actionType === "moveToFolder" || action.actionType === "copyToFolder";
}

// How an account is named in the selection lists.
export function account_label(account: Pick<MailAccount, "displayName" | "email">): string {
  return account.displayName || account.email;
}

export function first_account_id(accounts: readonly MailAccount[]): string {
  return accounts[0]?.id ?? "";
}

export function new_uuid(): string {
  return crypto.randomUUID();
}

export function new_condition(): RuleCondition {
  return { field: "from", operator: "contains", value: "" };
}

export function new_action(order: number, id = new_uuid()): RuleAction {
  return { id, order, actionType: "moveToFolder", targetFolderId: "", targetRemoteId: "", targetFolderName: "" };
}

// A rule appended to a copy of `count` rules.
export function new_rule(accounts: readonly MailAccount[], count: number, ids: () => string = new_uuid): MailRule {
  return {
    id: ids(),
    accountId: first_account_id(accounts),
    name: texts.RULE_NEW_NAME,
    enabled: true,
    order: count,
    matchMode: "all",
    conditions: [new_condition()],
    exceptions: [],
    actions: [new_action(0, ids())],
    stopProcessing: false,
    processedCount: 0,
    revision: 1,
  };
}

// Every rule's order becomes its position in the list, and every action's its position in its
// rule.
export function renumber_rules(rules: readonly MailRule[]): MailRule[] {
  return rules.map((rule, order) => ({
    ...rule,
    order,
    actions: rule.actions.map((action, position) => ({ ...action, order: position })),
  }));
}

// Swaps the rule at `index` with its neighbour above (-1) or below (+1), then renumbers. A move
// past either end leaves the list as it was.
export function move_rule(rules: readonly MailRule[], index: number, direction: -1 | 1): MailRule[] {
  const other = index + direction;
  if (index < 0 || index >= rules.length || other < 0 || other >= rules.length) return [...rules];
  const next = [...rules];
  [next[index], next[other]] = [next[other], next[index]];
  return renumber_rules(next);
}

const DESTINATION_FIELDS = [
  "targetFolderId",
  "targetRemoteId",
  "targetFolderName",
  "targetProvider",
  "targetFolderType",
  "targetFolderPath",
] as const;

export function clear_destination(action: RuleAction): RuleAction {
  const next = { ...action };
  for (const field of DESTINATION_FIELDS) delete next[field];
  return next;
}

// The six destination fields taken from a listed folder; none chosen clears them.
export function choose_destination(action: RuleAction, folder: RuleFolderOption | undefined): RuleAction {
  if (!folder) return clear_destination(action);
  return {
    ...action,
    targetFolderId: folder.remoteId,
    targetRemoteId: folder.remoteId,
    targetFolderName: folder.name,
    targetProvider: folder.provider,
    targetFolderType: folder.kind,
    targetFolderPath: folder.path,
  };
}

// A new type keeps none of the old one's settings.
export function change_action_type(action: RuleAction, actionType: string): RuleAction {
  const next = clear_destination(action);
  delete next.forwardTo;
  delete next.category;
  return { ...next, actionType };
}

// The destinations belong to the old account's server, so none of them survives the change.
export function change_rule_account(rule: MailRule, accountId: string): MailRule {
  return { ...rule, accountId, actions: rule.actions.map(clear_destination) };
}

// A rule the native side disabled for a lost destination is enabled again once every folder
// action has one; it is stored only on save.
export function change_rule_actions(rule: MailRule, actions: RuleAction[]): MailRule {
  const next: MailRule = { ...rule, actions };
  const resolved = actions.filter(is_folder_action).every((action) => !!action.targetRemoteId);
  if (rule.lastError === texts.RULE_DESTINATION_LOST && resolved) {
    next.enabled = true;
    delete next.lastError;
  }
  return next;
}

export function remove_action(actions: readonly RuleAction[], index: number): RuleAction[] {
  return actions.filter((_, i) => i !== index).map((action, order) => ({ ...action, order }));
}

// The accounts whose folder lists the view needs: those of the rules, the import's target
// accounts, the run account and the Outlook target account. Sorted, without blanks or repeats.
export function folder_list_accounts(
  rules: readonly MailRule[],
  mappings: readonly RuleImportMapping[],
  runAccountId: string,
  outlookAccountId: string,
): string[] {
  const ids = new Set<string>();
  for (const rule of rules) ids.add(rule.accountId);
  for (const mapping of mappings) ids.add(mapping.targetAccountId);
  ids.add(runAccountId);
  ids.add(outlookAccountId);
  ids.delete("");
  return [...ids].sort();
}

// One mapping per account of the preview, to its suggested target when there is one.
export function initial_account_mappings(preview: RulesImportPreview): RuleImportMapping[] {
  return preview.accounts.map((account) => ({
    sourceAccountId: account.sourceAccountId,
    targetAccountId: account.suggestedTargetAccountId ?? "",
  }));
}

// Replaces the source account's mapping in its place. Folder mappings chosen among the old
// target's folders mean nothing on another account, so that source account's are dropped.
export function map_account(
  mappings: readonly RuleImportMapping[],
  folderMappings: readonly RuleFolderMapping[],
  sourceAccountId: string,
  targetAccountId: string,
): { mappings: RuleImportMapping[]; folderMappings: RuleFolderMapping[] } {
  const mapping = { sourceAccountId, targetAccountId };
  const previous = mappings.find((candidate) => candidate.sourceAccountId === sourceAccountId);
  const next = previous
    ? mappings.map((candidate) => (candidate === previous ? mapping : candidate))
    : [...mappings, mapping];
  const changed = previous?.targetAccountId !== targetAccountId;
  return {
    mappings: next,
    folderMappings: changed
      ? folderMappings.filter((candidate) => candidate.sourceAccountId !== sourceAccountId)
      : [...folderMappings],
  };
}

// Replaces the mapping of the source account's folder in its place; no folder chosen leaves it
// with empty targets.
export function map_folder(
  folderMappings: readonly RuleFolderMapping[],
  sourceAccountId: string,
  sourceFolderId: string,
  folder: RuleFolderOption | undefined,
): RuleFolderMapping[] {
  const mapping = {
    sourceAccountId,
    sourceFolderId,
    targetFolderId: folder?.remoteId ?? "",
    targetFolderName: folder?.name ?? "",
  };
  const same = (candidate: RuleFolderMapping) =>
    candidate.sourceAccountId === sourceAccountId && candidate.sourceFolderId === sourceFolderId;
  return folderMappings.some(same)
    ? folderMappings.map((candidate) => (same(candidate) ? mapping : candidate))
    : [...folderMappings, mapping];
}

// The first thing that keeps an import from starting: accounts first, then folders; null when
// everything is mapped.
export function import_blocker(
  preview: RulesImportPreview,
  mappings: readonly RuleImportMapping[],
  folderMappings: readonly RuleFolderMapping[],
): string | null {
  if (mappings.some((mapping) => !mapping.targetAccountId)) return texts.IMPORT_MAP_ACCOUNTS;
  const mapped = (sourceAccountId: string, folderId: string) =>
    folderMappings.some(
      (mapping) =>
        mapping.sourceAccountId === sourceAccountId && mapping.sourceFolderId === folderId && !!mapping.targetFolderId,
    );
  if (preview.missingFolders.some((folder) => !mapped(folder.sourceAccountId, folder.folderId))) {
    return texts.IMPORT_MAP_FOLDERS;
  }
  return null;
}

// How many of a document's rules an import added, replaced and left out, from the rule lists
// before and after it. A rule whose id the configuration did not have is new (a duplicate gets a
// new id); every other imported rule collided with a configured one, which it replaced under
// "replace" and left as it was otherwise.
export function import_outcome(
  before: readonly MailRule[],
  after: readonly MailRule[],
  document: RulesExportDocument,
  strategy: string,
): { added: number; replaced: number; kept: number } {
  const known = new Set(before.map((rule) => rule.id));
  const added = new Set(after.map((rule) => rule.id).filter((id) => !known.has(id))).size;
  const imported = document.accounts.reduce((total, account) => total + account.rules.length, 0);
  const collided = Math.max(0, imported - added);
  const replaced = strategy.trim() === "replace" ? collided : 0;
  return { added, replaced, kept: collided - replaced };
}

// The previewed Outlook rules appended to the copy for `accountId`, with new ids, then the whole
// list renumbered. A rule carrying an error stays off until it is reviewed.
export function append_outlook_rules(
  rules: readonly MailRule[],
  outlook: readonly MailRule[],
  accountId: string,
  ids: () => string = new_uuid,
): MailRule[] {
  const appended = outlook.map((rule, index) => ({
    ...structuredClone(rule),
    id: ids(),
    accountId,
    order: rules.length + index,
    enabled: rule.enabled && !rule.lastError,
    actions: rule.actions.map((action, order) => ({ ...structuredClone(action), id: ids(), order })),
  }));
  return renumber_rules([...rules, ...appended]);
}

// The run request's fields as the controls hold them: the numbers as typed.
export interface RunControls {
  accountId: string;
  scope: string;
  days: string; // empty while unset
  folderId: string; // empty while unset
  limit: string;
}

export function initial_run_controls(accounts: readonly MailAccount[]): RunControls {
  return { accountId: first_account_id(accounts), scope: "inbox", days: "", folderId: "", limit: "250" };
}

// The preview request: days only for a period, the folder only for the selected folder, and each
// only once set.
export function run_request(controls: RunControls): RuleRunPreviewRequest {
  const request: RuleRunPreviewRequest = {
    accountId: controls.accountId,
    scope: controls.scope,
    limit: Number(controls.limit),
  };
  if (controls.scope === "period" && controls.days !== "") request.days = Number(controls.days);
  if (controls.scope === "currentFolder" && controls.folderId !== "") request.folderId = controls.folderId;
  return request;
}

// A local date and time in the Brazilian form; the text itself when it is no date.
export function format_rule_time(text: string): string {
  const at = new Date(text);
  return Number.isNaN(at.getTime()) ? text : at.toLocaleString("pt-BR");
}

// How the history names an account: its display name, its address, or, once it is gone, its id.
// A history row's result and actions in the workbench's words; a word it does not know is shown
// as stored.
export function history_result_label(result: string): string {
  return texts.HISTORY_RESULTS[result] ?? result;
}

export function history_action_label(actionType: string): string {
  return RULE_ACTION_TYPES.find((type) => type.value === actionType)?.label ?? actionType;
}

export function history_account_label(accounts: readonly MailAccount[], accountId: string): string {
  const account = accounts.find((candidate) => candidate.id === accountId);
  return account ? account_label(account) : accountId;
}

// The first five errors of a run, on one line.
export function run_errors_line(errors: readonly string[]): string {
  return errors.slice(0, 5).join(" ");
}

// What the runs of a rule leave in it; everything else is its definition, which only a save, an
// import or a reconciliation changes.
const RUN_STATISTICS = ["lastRunAt", "processedCount", "lastError"] as const;

function same_value(a: unknown, b: unknown): boolean {
  return (a ?? null) === (b ?? null);
}

// The editing copy after the stored rules went from `before` to `after`. When only run statistics
// changed (a synchronisation's rules or a run on demand), the copy keeps its edits and takes in,
// rule by rule, the statistics that changed; any other change replaces the copy with the stored
// rules. Returns `copy` itself when nothing changed.
export function follow_stored_rules(
  copy: MailRule[],
  before: readonly MailRule[],
  after: readonly MailRule[],
): MailRule[] {
  const definition = (rules: readonly MailRule[]) =>
    JSON.stringify(rules, (key, value: unknown) => ((RUN_STATISTICS as readonly string[]).includes(key) ? undefined : value));
  if (definition(before) !== definition(after)) return structuredClone([...after]);
  const previous = new Map(before.map((rule) => [rule.id, rule]));
  const stored = new Map(after.map((rule) => [rule.id, rule]));
  let changed = false;
  const next = copy.map((rule) => {
    const now = stored.get(rule.id);
    const then = previous.get(rule.id);
    if (!now || !then) return rule;
    const moved = RUN_STATISTICS.filter((field) => !same_value(now[field], then[field]));
    if (moved.length === 0) return rule;
    changed = true;
    const taken: MailRule = { ...rule };
    for (const field of moved) Object.assign(taken, { [field]: now[field] });
    return taken;
  });
  return changed ? next : copy;
}
