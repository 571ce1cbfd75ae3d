// One rule of the editing copy: its title line, options, conditions, exceptions, actions and
// what its runs have left behind.

import type { MailAccount, MailRule, RuleFolderOption } from "../records";
import * as texts from "../texts";
import { RuleActionList } from "./RuleActionList";
import { RuleConditionList } from "./RuleConditionList";
import { account_label, change_rule_account, change_rule_actions, format_rule_time, MATCH_MODES } from "./rules_model";

export function RuleCard(props: {
  rule: MailRule;
  index: number;
  count: number;
  accounts: readonly MailAccount[];
  folders: readonly RuleFolderOption[];
  onChange: (rule: MailRule) => void;
  onMove: (direction: -1 | 1) => void;
  onRemove: () => void;
}) {
  const { rule } = props;
  const change = (fields: Partial<MailRule>) => props.onChange({ ...rule, ...fields });
  return (
    <article id={`rule-${rule.id}`} className="rule-card" tabIndex={-1} aria-label={rule.name}>
      <div className="rule-title">
        <label className="rule-check">
          <input type="checkbox" checked={rule.enabled} onChange={(event) => change({ enabled: event.target.checked })} />
          <span>{texts.RULE_ENABLED}</span>
        </label>
        <input type="text" className="rule-name" aria-label={texts.RULE_NAME} value={rule.name} dir="auto"
          onChange={(event) => change({ name: event.target.value })} />
        <div className="rule-order">
          <button type="button" className="secondary-button" aria-label={texts.RULE_MOVE_UP} title={texts.RULE_MOVE_UP}
            disabled={props.index === 0} onClick={() => props.onMove(-1)}>
            ↑
          </button>
          <button type="button" className="secondary-button" aria-label={texts.RULE_MOVE_DOWN}
            title={texts.RULE_MOVE_DOWN} disabled={props.index === props.count - 1} onClick={() => props.onMove(1)}>
            ↓
          </button>
        </div>
        <button type="button" className="danger-button" onClick={props.onRemove}>
          {texts.RULE_REMOVE}
        </button>
      </div>
      <div className="rule-options">
        <label>
          <span>{texts.RULE_ACCOUNT}</span>
          <select value={rule.accountId} onChange={(event) => props.onChange(change_rule_account(rule, event.target.value))}>
            <option value="">{texts.RULES_SELECT}</option>
            {props.accounts.map((account) => (
              <option key={account.id} value={account.id}>{account_label(account)}</option>
            ))}
          </select>
        </label>
        <label>
          <span>{texts.RULE_MATCH_MODE}</span>
          <select value={rule.matchMode} onChange={(event) => change({ matchMode: event.target.value })}>
            {MATCH_MODES.map((mode) => (
              <option key={mode.value} value={mode.value}>{mode.label}</option>
            ))}
          </select>
        </label>
        <label className="rule-check">
          <input type="checkbox" checked={rule.stopProcessing}
            onChange={(event) => change({ stopProcessing: event.target.checked })} />
          <span>{texts.RULE_STOP_PROCESSING}</span>
        </label>
      </div>
      <div className="rule-columns">
        <RuleConditionList title={texts.RULE_CONDITIONS} items={rule.conditions}
          onChange={(conditions) => change({ conditions })} />
        <RuleConditionList title={texts.RULE_EXCEPTIONS} items={rule.exceptions}
          onChange={(exceptions) => change({ exceptions })} />
        <RuleActionList actions={rule.actions} folders={props.folders}
          onChange={(actions) => props.onChange(change_rule_actions(rule, actions))} />
      </div>
      <p className="rule-telemetry">
        <span>{texts.RULE_PROCESSED}{rule.processedCount ?? 0}</span>
        <span>{texts.RULE_LAST_RUN}{rule.lastRunAt ? format_rule_time(rule.lastRunAt) : texts.RULE_NEVER}</span>
        {rule.lastError && <span className="rule-error">{texts.RULE_ERROR}{rule.lastError}</span>}
      </p>
    </article>
  );
}
