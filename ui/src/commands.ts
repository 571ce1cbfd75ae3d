// Every call from the page to the native side goes through invoke_command.

import type { KalvoBridge } from "./bridge";

export interface MailAccount {
  id: string;
  displayName: string;
  email: string;
  provider: string;
  enabled: boolean;
}

export interface AppConfig {
  appName: string;
  version: string;
  accounts: MailAccount[];
}

export interface InitializeAppResult {
  dataDir: string;
  configPath: string;
  databasePath: string;
  config: AppConfig;
}

function bridge(): KalvoBridge | undefined {
  return typeof window === "undefined" ? undefined : window.kalvoBridge;
}

export function is_desktop_shell(): boolean {
  return bridge() !== undefined;
}

export async function invoke_command<T>(
  command: string,
  args?: Record<string, unknown>,
): Promise<T> {
  const shell = bridge();
  if (!shell) {
    throw new Error(`A ponte do aplicativo não está disponível para o comando ${command}.`);
  }
  return (await shell.invoke(command, args)) as T;
}

const EMPTY_REPLY_TEXT = "expected value at line 1 column 1";
const EMPTY_REPLY_HINT =
  "O aplicativo recebeu uma resposta ou configuração vazia. Abra Configurações > Google Workspace, salve novamente e tente outra vez.";

export function describe_command_error(error: unknown, fallback: string): string {
  let text: string;
  if (error instanceof Error) {
    text = error.message || fallback;
  } else if (typeof error === "string" && error.trim() !== "") {
    text = error;
  } else {
    text = fallback;
  }
  return text.trim() === EMPTY_REPLY_TEXT ? `${fallback} ${EMPTY_REPLY_HINT}` : text;
}

export function initialize_app(): Promise<InitializeAppResult> {
  return invoke_command<InitializeAppResult>("initialize_app");
}
