// @vitest-environment jsdom
// The reconciliation's answer arrives long after it was asked for: the rules it holds are taken
// only when they are news, never over rules saved in the meantime.

import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AppConfig, MailRule, RuleDestinationsResult } from "../records";

const pending: Array<(result: RuleDestinationsResult) => void> = [];
vi.mock("../commands", () => ({
  reconcile_rule_destinations: () => new Promise<RuleDestinationsResult>((resolve) => pending.push(resolve)),
  describe_command_error: () => "",
}));

const { useFolderLists } = await import("./useFolderLists");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function configWith(rules: Partial<MailRule>[]): AppConfig {
  return { rules } as unknown as AppConfig;
}

function Probe(props: { config: AppConfig; onReconciled: (config: AppConfig) => void }) {
  useFolderLists({ accountIds: ["a"], config: props.config, onReconciled: props.onReconciled, onError: () => {} });
  return null;
}

afterEach(() => {
  pending.length = 0;
});

describe("useFolderLists", () => {
  const stored = configWith([]);
  const saved = configWith([{ id: "r1", name: "Chefe lido" }]);
  const disabled = configWith([{ id: "r0", enabled: false, lastError: "Selecione novamente a pasta de destino" }]);
  const cases: Array<{ name: string; answer: AppConfig; savedMeanwhile: boolean; taken: boolean }> = [
    { name: "takes rules the reconciliation changed", answer: disabled, savedMeanwhile: false, taken: true },
    { name: "leaves rules it did not change", answer: stored, savedMeanwhile: false, taken: false },
    { name: "never takes an older answer over rules saved since it was asked", answer: stored, savedMeanwhile: true, taken: false },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const taken: AppConfig[] = [];
      const root = createRoot(document.createElement("div"));
      await act(async () => root.render(<Probe config={stored} onReconciled={(config) => taken.push(config)} />));
      expect(pending.length).toBe(1);
      if (c.savedMeanwhile)
        await act(async () => root.render(<Probe config={saved} onReconciled={(config) => taken.push(config)} />));
      await act(async () => pending[0]({ folders: [], config: c.answer } as unknown as RuleDestinationsResult));
      expect(taken).toEqual(c.taken ? [c.answer] : []);
      await act(async () => root.unmount());
    });
  }
});
