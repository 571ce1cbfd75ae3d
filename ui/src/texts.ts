// The interface's own Portuguese texts, byte for byte; the native side's texts are shown as they
// come and never repeated here.

// Prefixed by the view's fallback when a command answered an empty configuration or reply.
export const EMPTY_REPLY_HINT =
  "O aplicativo recebeu uma resposta ou configuração vazia. Abra Configurações > Google Workspace, salve novamente e tente outra vez.";

// run_sync_once's error when the native side gave no text.
export const SYNC_FAILED = "Falha ao sincronizar.";

// What the start-up view shows while initialize_app has not answered, and when it failed
// without a text.
export const START_LOADING = "Carregando…";
export const START_FAILED = "Falha ao iniciar o aplicativo.";
export const START_DATA_FOLDER = "Pasta de dados";
export const START_ACCOUNTS = "Contas configuradas";
export const START_NO_ACCOUNTS = "Nenhuma conta configurada.";
export const START_ACCOUNT_DISABLED = "desativada";
