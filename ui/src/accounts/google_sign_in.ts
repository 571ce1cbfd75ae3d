// Adding a Google account for an address, as the setup card offers it in the welcome screen and
// in the settings: the native side signs in through the browser with the stored OAuth client and
// creates the account.

import { connect_google_account, describe_command_error, google_oauth_settings } from "../commands";
import type { GoogleConnectResult } from "../records";
import * as texts from "../texts";

export interface GoogleSignInSteps {
  // The stored client was read; the browser opens next.
  opening(): void;
  connected(result: GoogleConnectResult): void;
  failed(text: string): void;
}

// Resolves with whether the account was added; a failure in any step, `connected` included,
// reaches `failed` as its notice text.
export async function sign_in_with_google(address: string, steps: GoogleSignInSteps): Promise<boolean> {
  try {
    const settings = await google_oauth_settings();
    steps.opening();
    const result = await connect_google_account({
      loginHint: address,
      displayName: address,
      clientId: settings.clientId,
      clientSecret: settings.clientSecret,
      redirectUri: settings.redirectUri,
    });
    steps.connected(result);
    return true;
  } catch (error) {
    steps.failed(describe_command_error(error, texts.GOOGLE_ADD_FAILED));
    return false;
  }
}
