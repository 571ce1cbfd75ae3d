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

// --- the application shell -------------------------------------------------------------------

export const INIT_FAILED = "Falha ao iniciar o Kalvo.";
export const INTERVALS_FAILED = "Não foi possível carregar os intervalos de sincronização.";
export const INSTALLER_STATUS_FAILED = "Falha ao carregar status do instalador.";
export const CONFIG_SAVED = "Configuração salva.";
export const CONFIG_SAVE_FAILED = "Não foi possível salvar a configuração.";
export const RELOAD_BLOCKED = "O recarregamento pelo F5 foi bloqueado para não perder a tela atual.";
export const ACCOUNT_DISCONNECTED = "Desconectada";
export const ACCOUNT_READY = "Pronta para sincronizar";
export const ACCOUNT_SYNCED_AT = "Sincronizada em ";
export const COMPOSE_NEW = "Novo e-mail";
export const ACCOUNTS_HEADING = "Contas";
export const ACCOUNT_ADD = "Adicionar conta";
export const ACCOUNT_CONNECTED = "Conectada";
export const SEARCH_PLACEHOLDER = "Pesquisar remetente, assunto, corpo, anexos ou data";
export const SEARCH_LABEL = "Pesquisar";
export const SYNC_NOW = "Sincronizar agora";
export const VIEW_MENU = "Menu";
export const DISCONNECT_ACCOUNT = "Desconectar conta";
export const CLOSE_NOTICE = "Fechar aviso";
export const SIDEBAR_LABEL = "Barra lateral";
export const TOP_BAR_LABEL = "Barra superior";
export const FOLDERS_LABEL = "Pastas";
export const RESIZE_SIDEBAR = "Redimensionar barra lateral";
export const RESIZE_MESSAGE_LIST = "Redimensionar lista de mensagens";
export const VIEW_NAMES = {
  mail: "E-mails",
  settings: "Configurações",
  rules: "Regras",
  signature: "Assinatura",
  personalization: "Tema",
} as const;
// Texts of the views whose own screens come later.
export const WELCOME_TITLE = "Bem-vindo ao Kalvo";
export const VIEW_PENDING = "Esta tela ainda está em preparação.";
export const COMPOSE_PENDING = "O editor de mensagens ainda está em preparação.";
export const CLOSE = "Fechar";
export const MESSAGE_LIST_LABEL = "Lista de mensagens";
export const READER_LABEL = "Leitura";
export const NO_MESSAGES = "Nenhuma mensagem.";

export function unread_label(count: string): string {
  return `${count} mensagens não lidas`;
}

export function disconnected_notice(email: string): string {
  return `${email} desconectada.`;
}

// --- personalization -------------------------------------------------------------------------

export const THEME_HEADING = "Personalização";
export const THEME_INTRO =
  "Experimente o tema no aplicativo. A alteração só será permanente após salvar.";
export const THEME_PRESETS_HEADING = "Temas prontos";
export const MODE_HEADING = "Escolha seu modo";
export const MODE_SYSTEM_OPTION = "Usar configurações do sistema";
export const MODE_NOTE =
  "Selecione como o aplicativo deve aparecer. Os e-mails continuam isolados no iframe e mantêm suas cores originais.";
export function mode_in_use(label: string): string {
  return `Modo em uso agora: ${label}.`;
}
export const DENSITY_HEADING = "Densidade";
export const DENSITY_NOTE =
  "A opção compacta mostra mais informações; a espaçosa amplia o respiro visual.";
export const PRIMARY_COLOR_HEADING = "Cor principal";
export const PRIMARY_COLOR_NOTE = "Essa cor aparece nos botões, destaques e estados de foco.";
export const BACKGROUND_HEADING = "Imagem de fundo";
export const BACKGROUND_PLACEHOLDER = "Cole uma URL ou escolha uma imagem";
export const BACKGROUND_CHOOSE = "Escolher imagem de fundo";
export const BACKGROUND_REMOVE = "Remover imagem";
export const BACKGROUND_PREVIEW = "Pré-visualização da imagem de fundo";
export const BACKGROUND_NONE = "Sem imagem";
export const THEME_CANCEL = "Cancelar alterações";
export const THEME_RESET = "Restaurar padrão";
export const THEME_SAVE = "Salvar tema";

// --- the message list and the reading pane ---------------------------------------------------

export const MAIL_LOAD_FAILED = "Falha ao carregar e-mails do cache.";
export const MAIL_LOAD_MORE_FAILED = "Falha ao carregar mais e-mails do cache.";
export const ATTACHMENTS_LOAD_FAILED = "Falha ao carregar os anexos da mensagem.";
export const MARK_READ_FAILED = "Falha ao marcar e-mail como lido.";
export const MARK_IMPORTANT_FAILED = "Falha ao marcar e-mail como importante.";
export const DOWNLOAD_FAILED = "Falha ao baixar anexos.";
export const MAIL_EMPTY = "Nenhum e-mail encontrado.";
export const MAIL_LOADING_MORE = "Carregando mais e-mails...";
export const MAIL_NONE_SELECTED = "Selecione uma mensagem.";
export const MAIL_REPLY = "Responder";
export const MAIL_REPLY_ALL = "Responder a todos";
export const MAIL_FORWARD = "Encaminhar";
export const MAIL_MOVE = "Enviar para pasta";
export const MAIL_DOWNLOAD = "Baixar anexos";
export const MAIL_IMPORTANT = "Marcar importante";
export const MAIL_DELETE_FOREVER = "Excluir definitivamente";
export const MAIL_TO_TRASH = "Mover para lixeira";
export const MAIL_ATTACHMENTS = "Anexos da mensagem";
export const MAIL_ATTACHMENTS_LOADING = "Carregando anexos...";
export const MAIL_ATTACHMENTS_HINT =
  "Esta mensagem possui anexos. Clique em Baixar anexos para salvar no computador.";
export const MAIL_ATTACHMENT_READY = " • pronto";
export const MAIL_IMAGES_BLOCKED = "As imagens externas desta mensagem foram bloqueadas.";
export const MAIL_SHOW_IMAGES = "Mostrar imagens";
export const MAIL_IMPORTANT_MARK = "Importante";
export const MAIL_ATTACHMENT_MARK = "Com anexos";

export function attachment_count(n: number): string {
  return `${n} anexo(s)`;
}

export function mail_sender_line(from: string, to: string): string {
  return `${from} para ${to}`;
}

export function mail_frame_title(subject: string): string {
  return `Conteúdo de ${subject || "e-mail"}`;
}
