// The data the interface starts from: the default folders, the synchronisation intervals and the
// default configuration, equal to the native defaults.

import type { AppConfig, MailFolder, SyncIntervalOption } from "./records";

export const PRODUCT_NAME = "Kalvo";
export const LEGACY_PRODUCT_NAME = "Velto Mail";
export const APP_VERSION = "0.1.44";
export const DEFAULT_MANIFEST_URL: string = __KALVO_UPDATE_MANIFEST_URL__;
// The installation the installer panel describes until the native status answers, from the same
// build settings as that status.
export const INSTALLER_DEFAULT_DIR: string = __KALVO_EXPECTED_INSTALL_DIR__;
export const INSTALLER_DEFAULT_UNINSTALLER: string = __KALVO_EXPECTED_UNINSTALLER_PATH__;
export const INSTALLER_DEFAULT_TARGET: string = __KALVO_INSTALLER_TARGET__;
export const COMPANY_NAME: string = __KALVO_COMPANY_NAME__;

export const DEFAULT_FOLDERS: readonly MailFolder[] = [
  { id: "inbox", name: "Caixa de entrada", kind: "inbox", unreadCount: 0 },
  { id: "sent", name: "Enviados", kind: "sent", unreadCount: 0 },
  { id: "drafts", name: "Rascunhos", kind: "drafts", unreadCount: 0 },
  { id: "archive", name: "Arquivo", kind: "archive", unreadCount: 0 },
  { id: "important", name: "Importantes", kind: "important", unreadCount: 0 },
  { id: "trash", name: "Lixeira", kind: "trash", unreadCount: 0 },
  { id: "spam", name: "Spam", kind: "spam", unreadCount: 0 },
];

export const DEFAULT_SYNC_INTERVALS: readonly SyncIntervalOption[] = [
  { label: "1 minuto", seconds: 60 },
  { label: "5 minutos", seconds: 300 },
  { label: "10 minutos", seconds: 600 },
  { label: "15 minutos", seconds: 900 },
  { label: "30 minutos", seconds: 1800 },
  { label: "1 hora", seconds: 3600 },
];

// Never holds a client secret: the OAuth section is the native default, empty.
export const DEFAULT_CONFIG: Readonly<AppConfig> = Object.freeze({
  appName: PRODUCT_NAME,
  companyName: COMPANY_NAME,
  version: APP_VERSION,
  theme: {
    presetId: "velto",
    mode: "system",
    primaryColor: "#176b45",
    density: "comfortable",
    backgroundImage: "",
    logoPath: "",
    customAppName: PRODUCT_NAME,
  },
  googleOauth: {
    clientId: "",
    clientSecret: "",
    redirectUri: "http://127.0.0.1:17832/oauth/google/callback",
    enabled: false,
  },
  sync: { defaultIntervalSeconds: 900, runOnStartup: false },
  notifications: { enabled: true, deliveryStyle: "desktop", showPreview: true, onlyUnread: true },
  updates: { enabled: true, manifestUrl: DEFAULT_MANIFEST_URL, checkIntervalMinutes: 360 },
  accounts: [],
  rules: [],
  signatures: [],
});

// A copy that callers may change freely.
export function default_config(): AppConfig {
  return structuredClone(DEFAULT_CONFIG) as AppConfig;
}
