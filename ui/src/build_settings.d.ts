// Values of the native build settings, put in by the Vite build (vite.config.ts); the page keeps
// no copy of its own.
declare const __KALVO_UPDATE_MANIFEST_URL__: string;
declare const __KALVO_COMPANY_NAME__: string;
declare const __KALVO_WORKSPACE_MAIL_DOMAINS__: string;
declare const __KALVO_EXPECTED_INSTALL_DIR__: string;
declare const __KALVO_EXPECTED_UNINSTALLER_PATH__: string;
declare const __KALVO_INSTALLER_TARGET__: string;
