import { describe, expect, it } from "vitest";
import type {
  MailAccount,
  MailRule,
  RuleAction,
  RuleFolderOption,
  RulesExportDocument,
  RulesImportPreview,
} from "../records";
import * as texts from "../texts";
import {
  append_outlook_rules,
  change_action_type,
  change_rule_account,
  change_rule_actions,
  choose_destination,
  folder_list_accounts,
  follow_stored_rules,
  history_action_label,
  history_result_label,
  import_blocker,
  import_outcome,
  map_account,
  map_folder,
  move_rule,
  new_rule,
  remove_action,
  run_request,
} from "./rules_model";

function action(id: string, order: number, fields: Partial<RuleAction> = {}): RuleAction {
  return { id, order, actionType: "moveToFolder", ...fields };
}

function rule(id: string, order: number, fields: Partial<MailRule> = {}): MailRule {
  return {
    id,
    accountId: "a1",
    name: id,
    enabled: true,
    order,
    matchMode: "all",
    conditions: [],
    exceptions: [],
    actions: [],
    stopProcessing: false,
    processedCount: 0,
    revision: 1,
    ...fields,
  };
}

const FOLDER: RuleFolderOption = {
  accountId: "a1",
  folderId: "chefe",
  remoteId: "INBOX/Chefe",
  name: "Chefe",
  path: "INBOX/Chefe",
  provider: "imap",
  kind: "custom",
};

const DESTINATION = {
  targetFolderId: "INBOX/Chefe",
  targetRemoteId: "INBOX/Chefe",
  targetFolderName: "Chefe",
  targetProvider: "imap",
  targetFolderType: "custom",
  targetFolderPath: "INBOX/Chefe",
};

describe("reordering", () => {
  const shape = (rules: MailRule[]) => rules.map((r) => [r.id, r.order, r.actions.map((a) => a.order)]);
  it.each([
    {
      name: "the second rule up, orders already dense",
      rules: [rule("a", 0), rule("b", 1), rule("c", 2)],
      index: 1,
      direction: -1 as const,
      expected: [["b", 0, []], ["a", 1, []], ["c", 2, []]],
    },
    {
      name: "gaps and repeats in the stored orders become 0, 1, 2",
      rules: [rule("a", 10), rule("b", 10), rule("c", 45, { actions: [action("x", 7), action("y", 7)] })],
      index: 1,
      direction: 1 as const,
      expected: [["a", 0, []], ["c", 1, [0, 1]], ["b", 2, []]],
    },
    {
      name: "negative orders after a swap of the first two",
      rules: [rule("a", -3, { actions: [action("x", 9)] }), rule("b", -1)],
      index: 0,
      direction: 1 as const,
      expected: [["b", 0, []], ["a", 1, [0]]],
    },
    {
      name: "the first rule up is no move",
      rules: [rule("a", 4), rule("b", 8)],
      index: 0,
      direction: -1 as const,
      expected: [["a", 4, []], ["b", 8, []]],
    },
    {
      name: "the last rule down is no move",
      rules: [rule("a", 4), rule("b", 8)],
      index: 1,
      direction: 1 as const,
      expected: [["a", 4, []], ["b", 8, []]],
    },
  ])("$name", ({ rules, index, direction, expected }) => {
    expect(shape(move_rule(rules, index, direction))).toEqual(expected);
  });

  it("renumbers the actions left after one is removed", () => {
    const actions = [action("x", 3), action("y", 5), action("z", 9)];
    expect(remove_action(actions, 1).map((a) => [a.id, a.order])).toEqual([["x", 0], ["z", 1]]);
  });
});

describe("destinations", () => {
  it("an account change clears the destination of every action, and nothing else", () => {
    const before = rule("r", 0, {
      actions: [
        action("m", 0, DESTINATION),
        action("c", 1, { ...DESTINATION, actionType: "copyToFolder" }),
        action("f", 2, { actionType: "forward", forwardTo: "x@y.com" }),
      ],
    });
    const after = change_rule_account(before, "a2");
    expect(after.accountId).toBe("a2");
    expect(after.actions).toEqual([
      { id: "m", order: 0, actionType: "moveToFolder" },
      { id: "c", order: 1, actionType: "copyToFolder" },
      { id: "f", order: 2, actionType: "forward", forwardTo: "x@y.com" },
    ]);
    expect(before.actions[0].targetRemoteId).toBe("INBOX/Chefe");
  });

  it("a chosen folder fills the six fields, the empty entry clears them", () => {
    const chosen = choose_destination(action("m", 0), FOLDER);
    expect(chosen).toEqual({ id: "m", order: 0, actionType: "moveToFolder", ...DESTINATION });
    expect(choose_destination(chosen, undefined)).toEqual({ id: "m", order: 0, actionType: "moveToFolder" });
  });

  it("a new action type keeps no destination, recipient or category", () => {
    const old = action("m", 0, { ...DESTINATION, forwardTo: "x@y.com", category: "Azul" });
    expect(change_action_type(old, "markAsRead")).toEqual({ id: "m", order: 0, actionType: "markAsRead" });
  });
});

describe("re-enabling a rule that lost its destination", () => {
  const lost = { enabled: false, lastError: texts.RULE_DESTINATION_LOST };
  it.each([
    {
      name: "every folder action has a destination again",
      before: lost,
      actions: [action("m", 0, DESTINATION), action("r", 1, { actionType: "markAsRead" })],
      enabled: true,
      lastError: undefined,
    },
    {
      name: "one copy action still lacks its destination",
      before: lost,
      actions: [action("m", 0, DESTINATION), action("c", 1, { actionType: "copyToFolder", targetRemoteId: "" })],
      enabled: false,
      lastError: texts.RULE_DESTINATION_LOST,
    },
    {
      name: "no folder action left at all",
      before: lost,
      actions: [action("r", 0, { actionType: "delete" })],
      enabled: true,
      lastError: undefined,
    },
    {
      name: "another error is kept",
      before: { enabled: false, lastError: "Selecione novamente a pasta de destino." },
      actions: [action("m", 0, DESTINATION)],
      enabled: false,
      lastError: "Selecione novamente a pasta de destino.",
    },
    {
      name: "a rule the user switched off without an error stays off",
      before: { enabled: false },
      actions: [action("m", 0, DESTINATION)],
      enabled: false,
      lastError: undefined,
    },
  ])("$name", ({ before, actions, enabled, lastError }) => {
    const after = change_rule_actions(rule("r", 0, before), actions);
    expect([after.enabled, after.lastError]).toEqual([enabled, lastError]);
    expect(after.actions).toBe(actions);
  });
});

describe("a new rule", () => {
  const accounts = [{ id: "a1" }, { id: "a2" }] as MailAccount[];
  it.each([
    { name: "the first account, the count as order", accounts, count: 3, accountId: "a1" },
    { name: "no account gives an empty one", accounts: [], count: 0, accountId: "" },
  ])("$name", ({ accounts: list, count, accountId }) => {
    const ids = ["rule-id", "action-id"];
    expect(new_rule(list, count, () => ids.shift()!)).toEqual({
      id: "rule-id",
      accountId,
      name: "Nova regra",
      enabled: true,
      order: count,
      matchMode: "all",
      conditions: [{ field: "from", operator: "contains", value: "" }],
      exceptions: [],
      actions: [
        { id: "action-id", order: 0, actionType: "moveToFolder", targetFolderId: "", targetRemoteId: "", targetFolderName: "" },
      ],
      stopProcessing: false,
      processedCount: 0,
      revision: 1,
    });
  });

  it("gets fresh version 4 ids by default", () => {
    const made = new_rule([], 0);
    expect(made.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(made.actions[0].id).not.toBe(made.id);
  });
});

describe("the import checks", () => {
  const preview = (missing: [string, string][]): RulesImportPreview => ({
    valid: true,
    accounts: [],
    rules: [],
    conflicts: [],
    error: null,
    missingFolders: missing.map(([sourceAccountId, folderId]) => ({ sourceAccountId, folderId, folderName: folderId })),
  });
  const folder = (sourceAccountId: string, sourceFolderId: string, targetFolderId: string) => ({
    sourceAccountId,
    sourceFolderId,
    targetFolderId,
    targetFolderName: targetFolderId,
  });
  it.each([
    {
      name: "an unmapped account is named before an unmapped folder",
      missing: [["s1", "f1"]] as [string, string][],
      accounts: [{ sourceAccountId: "s1", targetAccountId: "" }],
      folders: [],
      expected: texts.IMPORT_MAP_ACCOUNTS,
    },
    {
      name: "accounts mapped, one folder not",
      missing: [["s1", "f1"], ["s1", "f2"]] as [string, string][],
      accounts: [{ sourceAccountId: "s1", targetAccountId: "t1" }],
      folders: [folder("s1", "f1", "INBOX/A")],
      expected: texts.IMPORT_MAP_FOLDERS,
    },
    {
      name: "a mapping whose target was emptied again does not count",
      missing: [["s1", "f1"]] as [string, string][],
      accounts: [{ sourceAccountId: "s1", targetAccountId: "t1" }],
      folders: [folder("s1", "f1", "")],
      expected: texts.IMPORT_MAP_FOLDERS,
    },
    {
      name: "a folder of the same id under another source account does not count",
      missing: [["s1", "f1"]] as [string, string][],
      accounts: [{ sourceAccountId: "s1", targetAccountId: "t1" }],
      folders: [folder("s2", "f1", "INBOX/A")],
      expected: texts.IMPORT_MAP_FOLDERS,
    },
    {
      name: "no missing folders needs only the accounts",
      missing: [] as [string, string][],
      accounts: [{ sourceAccountId: "s1", targetAccountId: "t1" }],
      folders: [],
      expected: null,
    },
    {
      name: "everything mapped",
      missing: [["s1", "f1"]] as [string, string][],
      accounts: [{ sourceAccountId: "s1", targetAccountId: "t1" }],
      folders: [folder("s1", "f1", "INBOX/A")],
      expected: null,
    },
  ])("$name", ({ missing, accounts, folders, expected }) => {
    expect(import_blocker(preview(missing), accounts, folders)).toBe(expected);
  });

  it("a new target account drops that source account's folder mappings only", () => {
    const folders = map_folder(map_folder([], "s1", "f1", FOLDER), "s2", "f9", FOLDER);
    const mappings = [
      { sourceAccountId: "s1", targetAccountId: "t1" },
      { sourceAccountId: "s2", targetAccountId: "t1" },
    ];
    const same = map_account(mappings, folders, "s1", "t1");
    expect(same.folderMappings).toEqual(folders);
    const moved = map_account(mappings, folders, "s1", "t2");
    expect(moved.mappings).toEqual([
      { sourceAccountId: "s1", targetAccountId: "t2" },
      { sourceAccountId: "s2", targetAccountId: "t1" },
    ]);
    expect(moved.folderMappings.map((m) => m.sourceAccountId)).toEqual(["s2"]);
  });
});

describe("what an import did", () => {
  const document = (...ids: string[]): RulesExportDocument => ({
    format: "kalvo-rules",
    schemaVersion: 1,
    exportedAt: "2026-03-15T12:00:00+00:00",
    appVersion: "0.1.44",
    accounts: [{ sourceAccountId: "s1", email: "a@example.com", displayName: "A", rules: ids.map((id, n) => rule(id, n)) }],
  });
  const configured = [rule("a", 0), rule("b", 1)];
  it.each([
    {
      name: "a conflict skipped changed nothing",
      after: configured,
      imported: document("a"),
      strategy: "skip",
      expected: "Nenhuma regra importada: 1 mantida.",
    },
    {
      name: "new rules beside a skipped conflict",
      after: [...configured, rule("c", 2), rule("d", 3)],
      imported: document("c", "b", "d"),
      strategy: "skip",
      expected: "Regras importadas: 2 novas, 0 substituídas, 1 mantida.",
    },
    {
      name: "a replaced conflict keeps its id",
      after: [rule("a", 0), rule("b", 1, { name: "Importada" }), rule("c", 2)],
      imported: document("x", "c"),
      strategy: " replace ",
      expected: "Regras importadas: 1 nova, 1 substituída, 0 mantidas.",
    },
    {
      name: "duplicates come back under new ids",
      after: [...configured, rule("n1", 2), rule("n2", 3)],
      imported: document("a", "b"),
      strategy: "duplicate",
      expected: "Regras importadas: 2 novas, 0 substituídas, 0 mantidas.",
    },
  ])("$name", ({ after, imported, strategy, expected }) => {
    const outcome = import_outcome(configured, after, imported, strategy);
    expect(texts.rules_imported(outcome.added, outcome.replaced, outcome.kept)).toBe(expected);
  });
});

describe("the sentences with counts", () => {
  it.each([
    [texts.run_candidates_line(300), "300 mensagem(ns) no escopo."],
    [texts.run_matching_line(0), "0 mensagem(ns) correspondem às regras."],
    [texts.run_destructive_line(150), "150 mensagem(ns) possuem ações destrutivas."],
    [texts.run_destructive_question(150), "150 mensagem(ns) pode(m) ser movida(s) ou excluída(s). Continuar?"],
    [texts.run_finished(150, 2), "Execução concluída: 150 ação(ões), 2 erro(s)."],
    [texts.run_progress_line(12, 300, 6, 0), "12/300 · 6 correspondência(s) · 0 erro(s)"],
    [texts.rules_exported(2), "2 conta(s) exportada(s)."],
    [texts.import_counts(3, 1, 2), "3 regra(s), 1 conflito(s) e 2 pasta(s) para mapear."],
    [texts.import_folder_label("Chefe"), "Pasta “Chefe”"],
    [texts.outlook_found(4), "4 regra(s) compatível(is) encontrada(s) no Outlook Classic."],
    [texts.outlook_read(4), "Leitura concluída sem modificar o Outlook: 4 regra(s) compatível(is)."],
  ])("%s", (actual, expected) => {
    expect(actual).toBe(expected);
  });

  it("labels a condition list's controls by its title in lower case", () => {
    expect(texts.condition_labels("Exceções")).toEqual({
      field: "Campo de exceções",
      operator: "Operador de exceções",
      value: "Valor de exceções",
      remove: "Remover item de exceções",
    });
  });
});

describe("what the view asks for", () => {
  it("names each account once, without blanks, for the folder lists", () => {
    const rules = [rule("a", 0, { accountId: "a2" }), rule("b", 1, { accountId: "" }), rule("c", 2, { accountId: "a1" })];
    const mappings = [{ sourceAccountId: "s", targetAccountId: "a3" }, { sourceAccountId: "t", targetAccountId: "" }];
    expect(folder_list_accounts(rules, mappings, "a1", "")).toEqual(["a1", "a2", "a3"]);
  });

  it.each([
    { name: "inbox sends neither days nor folder", scope: "inbox", days: "30", folderId: "INBOX", expected: { limit: 250 } },
    { name: "a period without days leaves them to the native default", scope: "period", days: "", folderId: "", expected: { limit: 250 } },
    { name: "a period sends the days as typed", scope: "period", days: "400", folderId: "INBOX", expected: { limit: 250, days: 400 } },
    { name: "the selected folder sends its id", scope: "currentFolder", days: "3", folderId: "INBOX/A", expected: { limit: 250, folderId: "INBOX/A" } },
  ])("$name", ({ scope, days, folderId, expected }) => {
    expect(run_request({ accountId: "a1", scope, days, folderId, limit: "250" })).toEqual({ accountId: "a1", scope, ...expected });
  });

  it("appends Outlook rules with new ids for the target, the faulty ones switched off", () => {
    const outlook = [
      rule("o1", 0, { accountId: "", actions: [action("x", 5)] }),
      rule("o2", 0, { accountId: "", lastError: "Pasta desconhecida" }),
      rule("o3", 0, { accountId: "", enabled: false }),
    ];
    let n = 0;
    const after = append_outlook_rules([rule("kept", 7)], outlook, "a2", () => `id${++n}`);
    expect(after.map((r) => [r.id, r.accountId, r.order, r.enabled])).toEqual([
      ["kept", "a1", 0, true],
      ["id1", "a2", 1, true],
      ["id3", "a2", 2, false],
      ["id4", "a2", 3, false],
    ]);
    expect(after[1].actions).toEqual([{ id: "id2", order: 0, actionType: "moveToFolder" }]);
  });
});

describe("history rows", () => {
  it("say results and actions in the workbench's words, and unknown words as stored", () => {
    const cases: [string, string][] = [
      [history_result_label("success"), "Sucesso"],
      [history_result_label("error"), "Erro"],
      [history_result_label("pending"), "pending"],
      [history_action_label("markAsRead"), "Marcar como lido"],
      [history_action_label("moveToFolder"), "Mover para pasta"],
      [history_action_label("archive"), "archive"],
    ];
    for (const [shown, expected] of cases) expect(shown).toBe(expected);
  });
});

describe("the editing copy after the stored rules change", () => {
  const stored = [rule("a", 0, { lastError: "Falha antiga" }), rule("b", 1)];
  const edited = [rule("a", 0, { name: "Nome novo", lastError: undefined }), rule("new", 2)];
  it.each([
    {
      name: "only a run's statistics moved: the edits stay, the moved figures come in",
      after: [rule("a", 0, { lastError: "Falha antiga", processedCount: 3, lastRunAt: "2026-03-02T12:00:00+00:00" }), rule("b", 1)],
      // The error the person cleared stays cleared: the store's did not change.
      expected: [rule("a", 0, { name: "Nome novo", lastError: undefined, processedCount: 3, lastRunAt: "2026-03-02T12:00:00+00:00" }), rule("new", 2)],
    },
    {
      name: "a run's new error and an absent time written as null count as statistics",
      after: [rule("a", 0, { lastError: "Regra falhou", lastRunAt: null }), rule("b", 1, { processedCount: 1 })],
      expected: [rule("a", 0, { name: "Nome novo", lastError: "Regra falhou" }), rule("new", 2)],
    },
    {
      name: "a definition changed elsewhere: the stored rules replace the copy",
      after: [rule("a", 0, { lastError: "Falha antiga", enabled: false }), rule("b", 1)],
      expected: [rule("a", 0, { lastError: "Falha antiga", enabled: false }), rule("b", 1)],
    },
  ])("$name", ({ after, expected }) => {
    expect(follow_stored_rules(edited, stored, after)).toEqual(expected);
  });

  it("keeps the very copy when the same rules come back", () => {
    expect(follow_stored_rules(edited, stored, structuredClone(stored))).toBe(edited);
  });
});
