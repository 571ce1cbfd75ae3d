// The actions of a rule: one line per action with its type and the editor the type needs, and
// the button that adds one.

import type { RuleAction, RuleFolderOption } from "../records";
import * as texts from "../texts";
import {
  action_editor,
  change_action_type,
  choose_destination,
  new_action,
  remove_action,
  RULE_ACTION_TYPES,
} from "./rules_model";

export function RuleActionList(props: {
  actions: readonly RuleAction[];
  folders: readonly RuleFolderOption[];
  onChange: (actions: RuleAction[]) => void;
}) {
  const replace = (index: number, action: RuleAction) =>
    props.onChange(props.actions.map((current, i) => (i === index ? action : current)));
  return (
    <section className="rule-list-block rule-actions">
      <h3>{texts.RULE_ACTIONS}</h3>
      {props.actions.map((action, index) => (
        <div className="rule-line" key={action.id}>
          <select aria-label={texts.RULE_ACTION_TYPE} value={action.actionType}
            onChange={(event) => replace(index, change_action_type(action, event.target.value))}>
            {RULE_ACTION_TYPES.map((type) => (
              <option key={type.value} value={type.value}>{type.label}</option>
            ))}
          </select>
          <ActionEditor action={action} folders={props.folders} onChange={(next) => replace(index, next)} />
          <button type="button" className="secondary-button rule-remove-item" aria-label={texts.RULE_REMOVE_ACTION}
            title={texts.RULE_REMOVE_ACTION} onClick={() => props.onChange(remove_action(props.actions, index))}>
            {texts.RULE_REMOVE_ITEM}
          </button>
        </div>
      ))}
      <button type="button" className="secondary-button rule-add"
        onClick={() => props.onChange([...props.actions, new_action(props.actions.length)])}>
        {texts.RULE_ADD_ACTION}
      </button>
    </section>
  );
}

function ActionEditor(props: {
  action: RuleAction;
  folders: readonly RuleFolderOption[];
  onChange: (action: RuleAction) => void;
}) {
  const { action } = props;
  switch (action_editor(action.actionType)) {
    case "folder": {
      // A stored destination shows as itself until the account's list has loaded.
      const remoteId = action.targetRemoteId ?? "";
      const listed = remoteId === "" || props.folders.some((folder) => folder.remoteId === remoteId);
      return (
        <select className="rule-editor" aria-label={texts.RULE_DESTINATION} value={action.targetRemoteId ?? ""}
          onChange={(event) =>
            props.onChange(choose_destination(action, props.folders.find((f) => f.remoteId === event.target.value)))
          }>
          <option value="">{texts.RULE_DESTINATION_NONE}</option>
          {!listed && <option value={remoteId}>{action.targetFolderPath || action.targetFolderName || remoteId}</option>}
          {props.folders.map((folder) => (
            <option key={folder.remoteId} value={folder.remoteId}>{folder.path}</option>
          ))}
        </select>
      );
    }
    case "forward":
      return (
        <input type="email" className="rule-editor" aria-label={texts.RULE_FORWARD_TO}
          placeholder={texts.RULE_FORWARD_PLACEHOLDER} value={action.forwardTo ?? ""}
          onChange={(event) => props.onChange({ ...action, forwardTo: event.target.value })} />
      );
    case "category":
      return (
        <input type="text" className="rule-editor" aria-label={texts.RULE_CATEGORY} placeholder={texts.RULE_CATEGORY}
          value={action.category ?? ""} dir="auto"
          onChange={(event) => props.onChange({ ...action, category: event.target.value })} />
      );
    default:
      return <span className="rule-editor muted">{texts.RULE_NO_SETTINGS}</span>;
  }
}
