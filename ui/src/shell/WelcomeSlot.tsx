// Shown instead of the shell while no account is enabled in the mail view: the setup card, with
// the data folder under it once start-up has answered.

import appIcon from "../assets/kalvo-app-icon.png";
import logo from "../assets/kalvo-logo.png";
import { WelcomeScreen } from "../accounts/AccountSetupCard";
import type { AppConfig, InitializeAppResult } from "../records";
import * as texts from "../texts";
import type { ColorMode } from "../theme";

// Where start-up stands: initialize_app not answered yet, answered, or failed.
export type StartState = "pending" | "ready" | "failed";

export function WelcomeSlot(props: {
  config: AppConfig;
  start: InitializeAppResult | null;
  startState: StartState;
  mode: ColorMode;
  notice: string;
  onDismissNotice: () => void;
  onGoogle: (address: string) => Promise<boolean>;
  onManual: (address: string, preset: string) => void;
}) {
  return (
    <WelcomeScreen
      startState={props.startState}
      appName={props.config.appName}
      appIcon={appIcon}
      logo={logo}
      accent={props.config.theme.primaryColor}
      mode={props.mode}
      notice={props.notice}
      onDismissNotice={props.onDismissNotice}
      onGoogle={props.onGoogle}
      onManual={props.onManual}
    >
      {props.start && props.start.dataDir && (
        <p className="welcome-data-folder">
          <span>{texts.START_DATA_FOLDER}: </span>
          <span data-field="dataDir">{props.start.dataDir}</span>
        </p>
      )}
    </WelcomeScreen>
  );
}
