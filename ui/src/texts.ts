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

// --- accounts, setup wizard and Google Workspace ---------------------------------------------

export function welcome_heading(appName: string): string {
  return `Boas-vindas ao ${appName}`;
}
export const WIZARD_MODAL_HEADING = "Adicionar todas as suas contas de e-mail";
export const SUPPORTED_PROVIDERS = "Provedores suportados";
export const PROVIDERS_LINE = "Gmail, Google Workspace, Microsoft 365, Yahoo, iCloud, IMAP e SMTP.";
export const PROVIDERS_LINE_MODAL = "Outlook Microsoft 365, Gmail, Yahoo, iCloud, IMAP e POP.";
export const EMAIL_FIELD_LABEL = "Conta de e-mail";
export const EMAIL_FIELD_LABEL_MODAL = "Contas sugeridas";
export const EMAIL_FIELD_INFO = "Escolha o provedor na próxima etapa.";
export const EMAIL_PLACEHOLDER = "Insira ou selecione um endereço de e-mail";
export const EMAIL_HINT = "Digite o e-mail para selecionar o provedor.";
export const EMAIL_HINT_MODAL = "Digite o e-mail para continuar.";
export const EMAIL_INVALID = "Insira um endereço de e-mail válido.";
export const PROVIDER_HEADING = "Selecione seu provedor de e-mail";
export const PROVIDER_LIST_LABEL = "Provedor de e-mail";
export function sync_heading(product: string): string {
  return `Sincronize sua conta ${product}`;
}
export const SYNC_TEXT =
  "Para uma melhor experiência, seus e-mails e anexos serão sincronizados com o Kalvo pelo Google quando você entrar e aceitar as permissões.";
export const LEARN_MORE = "Saiba mais";
export const REDIRECT_HEADING = "Redirecionando você para entrar";
export const REDIRECT_SWITCH = "Alterne para o navegador e entre.";
export const REDIRECT_RETURN = "Volte aqui quando terminar.";
export const REDIRECT_WAITING = "Aguardando login Google...";
export const CANCEL = "Cancelar";
export const CONTINUE = "Continuar";
export const MANUAL_ACCOUNT_NOTICE = "Complete a senha de app e teste IMAP/SMTP antes de salvar.";
export const GOOGLE_OPENING = "Abrindo login Google no navegador.";
export const GOOGLE_ADD_FAILED = "Falha ao adicionar conta Google.";

export const SETTINGS_TABS_LABEL = "Configurações";
export const SETTINGS_TAB_NAMES = {
  accounts: "Contas",
  rules: "Regras",
  signature: "Assinatura",
  theme: "Personalização",
  sync: "Sincronização",
  installer: "Instalador",
} as const;
export const ACCOUNTS_TITLE = "Suas contas";
export const ACCOUNTS_INTRO = "Adicione, conecte e gerencie várias caixas de entrada no mesmo aplicativo.";
export const GOOGLE_PANEL_OPEN = "Google Workspace";
export const GOOGLE_PANEL_CLOSE = "Fechar Google Workspace";
export const ACCOUNTS_CARD = "Contas de e-mail";
export function account_count(count: number): string {
  return `${count} ${count === 1 ? "conta cadastrada" : "contas cadastradas"}`;
}
export const NO_ACCOUNTS_BEFORE = "Nenhuma conta conectada ainda. Clique em ";
export const NO_ACCOUNTS_AFTER = " para entrar com Gmail, Google Workspace ou IMAP/SMTP.";
export const ACCOUNT_MANAGE = "Gerenciar";
export const ACCOUNT_REMOVE = "Remover";
export const ACCOUNT_REMOVED = "Conta removida.";
export const ACCOUNT_REMOVE_FAILED = "Falha ao remover conta.";

export const FORM_EDIT_HEADING = "Gerenciar conta";
export const FORM_NEW_HEADING = "Adicionar conta";
export const FORM_GMAIL = "Gmail/Workspace";
export const FORM_NAME = "Nome";
export const FORM_EMAIL = "E-mail";
export const FORM_METHOD = "Metodo";
export const FORM_USER = "Usuário";
export const FORM_PASSWORD = "Senha ou senha de app";
export const FORM_PASSWORD_KEEP = "Preencha apenas para trocar a senha";
export const FORM_INTERVAL = "Sincronização";
export const FORM_ENABLED = "Conta ativa";
export const FORM_OAUTH_NOTE = "Google OAuth com PKCE";
export const FORM_OAUTH_NOTE_TEXT = "Usa as credenciais salvas no perfil local do usuário do Windows.";
export const FORM_CONNECT_GOOGLE = "Conectar Google";
export const FORM_WAITING_GOOGLE = "Aguardando Google";
export const FORM_SAVE = "Salvar conta";
export const FORM_EMAIL_MISSING = "Informe o e-mail da conta.";
export const FORM_EMAIL_INVALID = "Informe um endereço de e-mail válido para salvar a conta.";
export const ACCOUNT_UPDATED = "Conta atualizada.";
export const ACCOUNT_ADDED = "Conta adicionada.";
export const ACCOUNT_SAVE_FAILED = "Falha ao salvar conta.";
export const FORM_GOOGLE_OPENING = "Abrindo login Google no navegador. Conclua o acesso para voltar ao Kalvo.";
export const FORM_GOOGLE_FAILED = "Falha ao conectar Google OAuth.";
export const SERVER_TEST = "Testar";
export const SERVER_HOST = "Servidor";
export const SERVER_PORT = "Porta";
export const SERVER_SECURITY = "SSL/TLS";
export const SERVER_USER = "Usuário do servidor";
export const IMAP_TEST_FAILED = "Falha ao testar IMAP.";
export const SMTP_TEST_FAILED = "Falha ao testar SMTP.";
export const CUSTOM_INTERVAL_SUFFIX = " (personalizado)";

export const GOOGLE_PANEL_HEADING = "Google Workspace";
export const GOOGLE_SAVE = "Salvar credenciais";
export const GOOGLE_SAVING = "Salvando";
export const GOOGLE_ADD = "Adicionar Conta Google";
export const GOOGLE_WAITING = "Aguardando Google";
export const GOOGLE_LOAD_FAILED = "Falha ao carregar Google Workspace.";
export const GOOGLE_SAVE_FAILED = "Falha ao salvar Google Workspace.";
export function google_saved(path: string): string {
  return `Google Workspace salvo em ${path}.`;
}
export const GOOGLE_CLIENT_ID_MISSING = "Informe GOOGLE_CLIENT_ID antes de adicionar conta Google.";
export const GOOGLE_CONNECT_FAILED = "Falha ao conectar Google.";
export const GOOGLE_TEST_FAILED = "Falha ao testar Google.";
export const GOOGLE_LOGOUT = "Logout";
export const GOOGLE_LOGOUT_DONE = "Logout Google realizado.";
export const GOOGLE_LOGOUT_FAILED = "Falha ao sair da conta Google.";
export const GOOGLE_CLIENT_ID_CARD = "GOOGLE_CLIENT_ID";
export const GOOGLE_CLIENT_SECRET_CARD = "GOOGLE_CLIENT_SECRET";
export const GOOGLE_FILE_CARD = "Arquivo";
export const GOOGLE_CLIENT_ID_SET = "Configurado no settings.json";
export const GOOGLE_CLIENT_SECRET_SET = "Configurado no arquivo do cliente ou settings.json";
export const GOOGLE_NOT_SET = "Não configurado";
export const GOOGLE_DEFAULT_SETTINGS_PATH = "%LOCALAPPDATA%\\Kalvo\\settings.json";
export const GOOGLE_REDIRECT_LABEL = "Redirect URI local";
export const GOOGLE_ENABLED_LABEL = "OAuth Google ativo";
export const GOOGLE_LOGIN_HINT = "Login hint";
export const GOOGLE_NO_ACCOUNTS = "Nenhuma conta Google conectada.";
export const GOOGLE_CONNECTED = "Conectada";
export const GOOGLE_FAILED = "Falha";
export const GOOGLE_CONNECTED_IN_APP = "Conectada no app";
export const GOOGLE_LOGGED_OUT = "Logout realizado";
export const GOOGLE_SCOPE = "Escopo: ";
export const GOOGLE_DEFAULT_SCOPE = "https://mail.google.com/";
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

// --- synchronisation, new-mail notices and updates -------------------------------------------

export const SYNC_DONE = "Sincronização concluída.";
export const UNKNOWN_SENDER = "Remetente desconhecido";
export const NEW_MAIL_SUBJECT = "Novo e-mail";
export const NOTIFICATION_PERMISSION_NOTICE =
  "As notificações do Windows ainda não foram autorizadas. Use “Testar notificação” para conceder a permissão.";
export const TEST_NOTIFICATION_SENDER = "Equipe Kalvo";
export const TEST_NOTIFICATION_SUBJECT = "Esta é uma notificação de teste";
export const TEST_NOTIFICATION_PREVIEW = "Teste do Windows com abrir, excluir, sinalizar e ignorar.";
export const NOTIFICATION_DELETED_FOREVER = "E-mail excluído definitivamente pela notificação.";
export const NOTIFICATION_TRASHED = "E-mail movido para a Lixeira pela notificação.";
export const NOTIFICATION_DELETE_FAILED = "Não foi possível excluir o e-mail pela notificação.";
export const NOTIFICATION_FLAGGED = "E-mail sinalizado como importante pela notificação.";
export const NOTIFICATION_FLAG_FAILED = "Não foi possível sinalizar o e-mail pela notificação.";
export const UPDATE_RESTART_NOTICE =
  "Atualização pronta. Confirme a janela do Windows; o aplicativo será reiniciado ao concluir.";

export const UPDATE_AWAITING_RESTART = "Aguardando confirmação do Windows";
export const UPDATE_LAUNCHING = "Abrindo instalador";
export const UPDATE_DOWNLOADING_PREFIX = "Baixando ";
export const UPDATE_DOWNLOADING = "Baixando atualização";
export const UPDATE_PREPARING = "Preparando atualização";
export const UPDATE_RESTART_SOON = "O aplicativo avisará antes de fechar e reabrir.";
export function update_bytes_of(downloaded: string, total: string): string {
  return `${downloaded} de ${total}`;
}
export function update_bytes_received(downloaded: string): string {
  return `${downloaded} recebidos`;
}
export const UPDATE_CHECK_FAILED = "Não foi possível verificar se há atualizações.";
export const UPDATE_START_FAILED = "Não foi possível iniciar a atualização.";
export const UPDATE_STARTING = "Preparando a atualização do aplicativo.";
export const UPDATE_IN_PROGRESS_TOOLTIP = "Atualização do aplicativo em andamento";
export const UPDATE_INSTALLING_CHIP = "Atualizando o aplicativo";
export const UPDATE_CHECKING = "Verificando atualização";
export const UPDATE_AND_RESTART = "Atualizar e reiniciar";
export const UPDATE_NEW_VERSION = "nova versão";
export const UPDATE_CHECK_TOOLTIP = "Verificar atualização do aplicativo";
export function update_to(version: string): string {
  return `Atualizar para ${version}`;
}
export function version_label(version: string): string {
  return `Versão ${version}`;
}
export const UPDATE_BANNER_TITLE = "Atualização pronta para instalar";
export const UPDATE_INSTALLING_SHORT = "Atualizando";
export const UPDATE_LATER = "Depois";
export const UPDATE_REQUIRED_TITLE = "Atualização obrigatória";
export const UPDATE_AVAILABLE_TITLE = "Atualização disponível";
export function update_current_version(current: string, latest: string | null): string {
  return latest ? `Versão atual: ${current} — nova versão: ${latest}` : `Versão atual: ${current}`;
}
export function update_minimum(version: string): string {
  return `Minima suportada: ${version}`;
}
export const UPDATE_NEWS = "Novidades";
export const UPDATE_KEEP_VERSION = "Continuar nesta versão";
export const UPDATE_PERCENT_UNKNOWN = "...";
export const UPDATE_PROGRESS_LABEL = "Progresso da atualização";

export const INSTALLER_HEADING = "Instalador Windows";
export const INSTALLER_ROWS = {
  expectedInstallDir: "Instalação",
  expectedUninstallerPath: "Desinstalador",
  dataDir: "Dados",
  configPath: "Configuração",
  databasePath: "SQLite",
  installerTarget: "Pacote",
} as const;
export const INSTALLER_DEFAULT_DIR = "C:\\Program Files\\Kalvo";
export const INSTALLER_DEFAULT_UNINSTALLER = "C:\\Program Files\\Kalvo\\uninstall.exe";
export const INSTALLER_DEFAULT_DATA_DIR = "%LOCALAPPDATA%\\Kalvo";
export const INSTALLER_DEFAULT_CONFIG = "%LOCALAPPDATA%\\Kalvo\\config.json";
export const INSTALLER_DEFAULT_DATABASE = "%LOCALAPPDATA%\\Kalvo\\cache.sqlite";
export const INSTALLER_DEFAULT_TARGET = "NSIS perMachine";
export const UPDATES_HEADING = "Atualizações";
export const UPDATE_FOUND = "Nova versão disponível";
export const UPDATER_TITLE = "Atualizador do app";
export const UPDATER_TEXT =
  "O aplicativo pode verificar o servidor, atualizar a versão instalada e reabrir automaticamente quando houver uma nova versão.";
export function updater_version(current: string, checked: string): string {
  return checked ? `Versão atual: ${current} - ultima checagem ${checked}` : `Versão atual: ${current}`;
}
export const UPDATE_CHECK_NOW = "Verificar agora";
export const UPDATE_CHECKING_SHORT = "Verificando";
export const UPDATE_INSTALLING_APP = "Atualizando o app";
export const UPDATES_ENABLED = "Verificar novas versoes pela VPS";
export const UPDATES_MANIFEST = "URL do update.json";
export const UPDATES_INTERVAL = "Checar a cada minutos";
export const UPDATES_SAVE = "Salvar atualizações";
export const UPDATES_SAVED = "Configuração de atualização salva.";

export const SYNC_SETTINGS_HEADING = "Sincronização";
export const TEST_NOTIFICATION = "Testar notificação";
export const NOTIFY_ABOUT = "Notificar-me sobre";
export const NOTIFY_TOPIC = "E-mail";
export const NOTIFY_TOPIC_TEXT = "Novos e-mails da Caixa de entrada";
export const NOTIFY_STYLE_HEADING = "Novo e-mail";
export const NOTIFY_STYLE_NOTE = "Escolha como o Windows deve mostrar os avisos do aplicativo.";
export const NOTIFY_DESKTOP = "Area de trabalho";
export const NOTIFY_DESKTOP_TEXT = "Mostra um aviso no Windows quando chegar um novo e-mail.";
export const NOTIFY_NONE = "Nenhum";
export const NOTIFY_NONE_TEXT = "Desativa o aviso do e-mail no Windows.";
export const NOTIFY_SHOW_PREVIEW = "Mostrar remetente, assunto e previa";
export const NOTIFY_ONLY_UNREAD = "Avisar somente sobre e-mails não lidos";
export const SYNC_ON_STARTUP = "Sincronizar em segundo plano quando abrir o app";
export const NOTIFY_NOTE =
  "As notificações são geradas pela sincronização automática da Caixa de entrada. Mesmo com outra pasta ou conta aberta, o aplicativo acompanha a caixa completa para avisar quando chegar um novo e-mail.";
export const DEFAULT_INTERVAL = "Intervalo padrão";
export const CUSTOM_SECONDS = "Personalizado em segundos";
export const USE_CUSTOM = "Usar personalizado";
export const CUSTOM_TOO_SHORT = "Informe qualquer valor a partir de 60 segundos.";
export function last_sync_line(date: string): string {
  return `Última sincronização: ${date}`;
}
export const NEVER_SYNCED = "Ainda não sincronizada";
export const NOTIFICATIONS_DENIED_LONG =
  "O Windows não autorizou as notificações do aplicativo. Ative-as nas permissões do sistema e tente novamente.";
export const NOTIFICATIONS_DENIED = "O Windows não autorizou as notificações do aplicativo.";
export const NOTIFICATIONS_OFF = "As notificacoes de e-mail estao definidas como Nenhum.";
export const TEST_NOTIFICATION_SENT = "Notificação de teste enviada.";
export const TEST_NOTIFICATION_BLOCKED = "O Windows bloqueou ou negou a notificação.";
