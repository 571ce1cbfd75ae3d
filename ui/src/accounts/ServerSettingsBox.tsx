// One server's settings with its connection test and the last result.

import { useId } from "react";
import type { ConnectionTestResult, ServerSettings } from "../records";
import * as texts from "../texts";
import { SECURITY_LABELS } from "./account_form_model";

export function ServerSettingsBox(props: {
  title: "IMAP" | "SMTP";
  server: ServerSettings;
  result: ConnectionTestResult | null;
  testing: boolean;
  onChange: (changes: Partial<ServerSettings>) => void;
  onTest: () => void;
}) {
  const id = useId();
  const { server } = props;
  return (
    <section className="server-box" aria-labelledby={`${id}-title`}>
      <div className="server-box-head">
        <h3 id={`${id}-title`}>{props.title}</h3>
        <button type="button" className="secondary-button" disabled={props.testing} onClick={props.onTest}
          aria-label={`${texts.SERVER_TEST} ${props.title}`}>
          {texts.SERVER_TEST}
        </button>
      </div>
      <label>
        {texts.SERVER_HOST}
        <input value={server.host} onChange={(event) => props.onChange({ host: event.target.value })} />
      </label>
      <label>
        {texts.SERVER_PORT}
        <input type="number" value={Number.isFinite(server.port) ? server.port : ""}
          onChange={(event) => props.onChange({ port: Number(event.target.value) })} />
      </label>
      <label>
        {texts.SERVER_SECURITY}
        <select value={server.security} onChange={(event) => props.onChange({ security: event.target.value })}>
          {SECURITY_LABELS.map((option) => (
            <option key={option.value} value={option.value}>{option.label}</option>
          ))}
        </select>
      </label>
      <label>
        {texts.SERVER_USER}
        <input value={server.username} onChange={(event) => props.onChange({ username: event.target.value })} />
      </label>
      <div className="server-result" role="status" aria-live="polite">
        {props.result && (
          <p className={props.result.ok ? "test-ok" : "test-failed"} data-ok={props.result.ok}>
            <span className="test-icon" aria-hidden="true">{props.result.ok ? "✓" : "!"}</span>
            <span dir="auto">{props.result.detail}</span>
          </p>
        )}
      </div>
    </section>
  );
}
