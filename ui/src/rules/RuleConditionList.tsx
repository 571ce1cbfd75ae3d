// The conditions or the exceptions of a rule: one line per item with its field, operator and
// value, and the button that adds one.

import type { RuleCondition } from "../records";
import * as texts from "../texts";
import { new_condition, RULE_FIELDS, RULE_OPERATORS } from "./rules_model";

export function RuleConditionList(props: {
  title: string;
  items: readonly RuleCondition[];
  onChange: (items: RuleCondition[]) => void;
}) {
  const labels = texts.condition_labels(props.title);
  const replace = (index: number, item: RuleCondition) =>
    props.onChange(props.items.map((current, i) => (i === index ? item : current)));
  return (
    <section className="rule-list-block">
      <h3>{props.title}</h3>
      {props.items.map((item, index) => (
        <div className="rule-line" key={index}>
          <select aria-label={labels.field} value={item.field}
            onChange={(event) => replace(index, { ...item, field: event.target.value })}>
            {RULE_FIELDS.map((field) => (
              <option key={field.value} value={field.value}>{field.label}</option>
            ))}
          </select>
          <select aria-label={labels.operator} value={item.operator}
            onChange={(event) => replace(index, { ...item, operator: event.target.value })}>
            {RULE_OPERATORS.map((operator) => (
              <option key={operator.value} value={operator.value}>{operator.label}</option>
            ))}
          </select>
          <input type="text" aria-label={labels.value} placeholder={texts.RULE_VALUE} value={item.value} dir="auto"
            onChange={(event) => replace(index, { ...item, value: event.target.value })} />
          <button type="button" className="secondary-button rule-remove-item" aria-label={labels.remove}
            title={labels.remove} onClick={() => props.onChange(props.items.filter((_, i) => i !== index))}>
            {texts.RULE_REMOVE_ITEM}
          </button>
        </div>
      ))}
      <button type="button" className="secondary-button rule-add"
        onClick={() => props.onChange([...props.items, new_condition()])}>
        {props.title === texts.RULE_EXCEPTIONS ? texts.RULE_ADD_EXCEPTION : texts.RULE_ADD_CONDITION}
      </button>
    </section>
  );
}
