import { useEffect, useState } from "react";
import appIcon from "./assets/kalvo-app-icon.png";
import logo from "./assets/kalvo-logo.png";
import { describe_command_error, initialize_app } from "./commands";
import type { InitializeAppResult } from "./records";
import * as texts from "./texts";

type Start =
  | { state: "pending" }
  | { state: "ready"; result: InitializeAppResult }
  | { state: "failed"; error: string };

export function App() {
  const [start, setStart] = useState<Start>({ state: "pending" });

  useEffect(() => {
    let current = true;
    initialize_app().then(
      (result) => current && setStart({ state: "ready", result }),
      (error: unknown) =>
        current &&
        setStart({
          state: "failed",
          error: describe_command_error(error, texts.START_FAILED),
        }),
    );
    return () => {
      current = false;
    };
  }, []);

  return (
    <main className="start" data-init={start.state}>
      <header className="start-header">
        <img className="start-mark" src={appIcon} alt="" />
        <img className="start-logo" src={logo} alt="Kalvo" />
      </header>
      {start.state === "pending" && <p className="start-note">{texts.START_LOADING}</p>}
      {start.state === "failed" && (
        <p className="start-error" role="alert">
          {start.error}
        </p>
      )}
      {start.state === "ready" && <Overview result={start.result} />}
    </main>
  );
}

function Overview({ result }: { result: InitializeAppResult }) {
  const accounts = result.config.accounts;
  return (
    <section className="start-body">
      <h2>{texts.START_DATA_FOLDER}</h2>
      <p className="start-path" data-field="dataDir">
        {result.dataDir}
      </p>
      <h2>{texts.START_ACCOUNTS}</h2>
      {accounts.length === 0 ? (
        <p className="start-note">{texts.START_NO_ACCOUNTS}</p>
      ) : (
        <ul className="start-accounts">
          {accounts.map((account) => (
            <li key={account.id}>
              <strong>{account.displayName || account.email}</strong>
              <span>{account.email}</span>
              {!account.enabled && <em>{texts.START_ACCOUNT_DISABLED}</em>}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
