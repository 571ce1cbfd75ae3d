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
export const FORM_OAUTH_NOTE_TEXT = "Usa as credenciais salvas no chaveiro do sistema do usuário.";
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
export const GOOGLE_DEFAULT_SETTINGS_PATH = "~/.local/share/Kalvo/settings.json";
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
export const MAIL_TEXT_FORM_LARGE = "Esta mensagem é grande demais para ser exibida com formatação: mostrando só o texto.";
export const MAIL_TEXT_FORM_CUT =
  "Esta mensagem é grande demais para ser exibida com formatação: mostrando só o início do texto.";
export const MAIL_TEXT_FORM_FAILED = "Não foi possível exibir a formatação desta mensagem: mostrando só o texto.";
export const MAIL_READER_FAILED = "Não foi possível exibir esta mensagem.";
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

// --- folder and message menus, their dialogs, and the compose dialog -------------------------

export const MENU_CREATE_FOLDER = "Criar pasta";
export const MENU_EMPTY_TRASH = "Esvaziar lixeira";
export const MENU_DELETE_FOLDER = "Excluir pasta";
export const FOLDER_MENU_LABEL = "Ações da pasta";
export const MESSAGE_MENU_LABEL = "Ações do e-mail";
export const MENU_OPEN_MESSAGE = "Abrir e-mail";
export const MENU_QUICK_RULE = "Criar regra com este remetente";

export const LOCAL_MESSAGE_REFUSED = "Uma mensagem local não pode executar operações remotas.";
export const MESSAGE_DELETED_FOREVER = "E-mail excluído definitivamente.";
export const MESSAGE_TO_TRASH_DONE = "E-mail movido para a Lixeira.";
export const MESSAGE_DELETE_FAILED = "Falha ao excluir o e-mail.";

export const FOLDER_NAME_LABEL = "Nome da pasta";
export const FOLDER_NAME_PLACEHOLDER = "Ex.: Financeiro, Clientes, Suporte";
export const FOLDER_NAME_MISSING = "Informe o nome da pasta.";
export const FOLDER_ACCOUNT_MISSING = "A conta não foi encontrada para criar a pasta.";
export function folder_created(name: string): string {
  return `Pasta ${name} criada.`;
}
export function folder_existed(name: string): string {
  return `A pasta ${name} já existia.`;
}
export function folder_name_reserved(name: string): string {
  return `O nome ${name} é de uma pasta do sistema no servidor. Escolha outro nome para a pasta.`;
}

export const DELETE_FOLDER_ONLY_CUSTOM = "Selecione uma pasta criada no app para excluir.";
export const DELETE_FOLDER_NOTE_BEFORE = "Escolha se o conteúdo da pasta ";
export const DELETE_FOLDER_NOTE_AFTER = " será movido para outra pasta ou apagado junto com ela.";
export const DELETE_FOLDER_MOVE = "Mover os e-mails";
export const DELETE_FOLDER_MOVE_HINT = "Transfere tudo da pasta atual para outra pasta antes de excluir.";
export const DELETE_FOLDER_ALL = "Excluir tudo";
export const DELETE_FOLDER_ALL_HINT = "Apaga a pasta e remove os e-mails salvos nela.";
export const DELETE_FOLDER_DESTINATION = "Mover conteúdo para";
export const SELECT_FOLDER = "Selecione a pasta";
export const DELETE_FOLDER_NO_DESTINATION = "Selecione a pasta que recebera os e-mails.";
export const DELETE_FOLDER_FAILED = "Falha ao excluir a pasta.";
export function folder_deleted_with_mail(name: string): string {
  return `Pasta ${name} excluída com todo o conteúdo.`;
}
export function folder_deleted_mail_moved(name: string): string {
  return `Pasta ${name} excluída e e-mails movidos.`;
}

export const EMPTY_TRASH_ONLY_TRASH = "Selecione a Lixeira antes de esvaziá-la.";
export const EMPTY_TRASH_NOTE_BEFORE = "Todos os e-mails atualmente na Lixeira de ";
export const EMPTY_TRASH_NOTE_AFTER = " serão removidos de forma definitiva.";
export const EMPTY_TRASH_CONFIRM = "Esvaziar agora";
export const EMPTY_TRASH_DONE = "Lixeira esvaziada com sucesso.";
export const EMPTY_TRASH_FAILED = "Não foi possível esvaziar a Lixeira.";

export const MOVE_ACCOUNT_MISSING = "A conta do e-mail não foi encontrada.";
export const MOVE_NO_OTHER_FOLDER = "Não há outra pasta disponível para este e-mail.";
export const MOVE_TITLE = "Enviar para";
export const MOVE_SUBJECT = "Assunto";
export const MOVE_DESTINATION = "Pasta de destino";
export const MOVE_NOTE = "Move o e-mail selecionado para outra pasta da conta.";
export const MOVE_NO_DESTINATION = "Selecione a pasta de destino.";
export const MOVE_FAILED = "Falha ao enviar o e-mail para outra pasta.";
export const MOVE_UNKNOWN_FOLDER = "a pasta selecionada";
export const NO_SUBJECT = "(sem assunto)";
export function message_moved(folder: string): string {
  return `E-mail enviado para ${folder}.`;
}

export const QUICK_RULE_ACCOUNT_MISSING = "A conta da mensagem não foi encontrada para criar a regra.";
export const QUICK_RULE_TITLE = "Criar regra";
export const QUICK_RULE_SENDER = "Remetente";
export const QUICK_RULE_NAME = "Nome da regra";
export const QUICK_RULE_FOLDER = "Mover para pasta";
export const QUICK_RULE_LOADING = "Carregando pastas remotas...";
export const QUICK_RULE_SELECT = "Selecione a pasta remota";
export const QUICK_RULE_NOTE = "A regra será criada com a condição de remetente contendo este e-mail.";
export const QUICK_RULE_SUBMIT = "Criar regra";
export const QUICK_RULE_SUBMITTING = "Criando regra...";
export const QUICK_RULE_NO_FOLDERS = "Nenhuma pasta remota está disponível para esta conta.";
export const QUICK_RULE_FOLDERS_FAILED = "Não foi possível carregar as pastas remotas desta conta.";
export const QUICK_RULE_CHOOSE_AGAIN = "Selecione novamente a pasta de destino.";
export const QUICK_RULE_FAILED = "Não foi possível validar e persistir a regra.";
export function quick_rule_default_name(sender: string): string {
  return `Mover e-mails de ${sender}`;
}

export const COMPOSE_NEEDS_ACCOUNT = "Cadastre uma conta antes de criar um novo e-mail.";
export const COMPOSE_FROM = "De";
export const COMPOSE_TO = "Para";
export const COMPOSE_CC = "Cc";
export const COMPOSE_BCC = "Cco";
export const COMPOSE_SUBJECT = "Assunto";
export const COMPOSE_ATTACHMENTS = "Anexos";
export const COMPOSE_ADD_FILE = "Adicionar arquivo";
export const COMPOSE_REMOVE_FILE = "Remover";
export const COMPOSE_LOADING_SOURCE = "Carregando anexos do e-mail original...";
export const COMPOSE_NO_FILES = "Nenhum arquivo anexado.";
export const COMPOSE_BODY_PLACEHOLDER = "Escreva sua mensagem aqui...";
export const COMPOSE_BODY_LABEL = "Mensagem";
export const COMPOSE_SEND = "Enviar";
export const COMPOSE_SENDING = "Enviando";
export const COMPOSE_KEEP_DRAFT = "Salvar rascunho";
export const COMPOSE_DRAFT_KEPT = "Rascunho guardado até fechar o Kalvo.";
export const COMPOSE_SOURCE_FAILED = "Falha ao carregar os anexos do e-mail original.";
export const COMPOSE_FILES_FAILED = "Falha ao preparar os anexos.";
export const COMPOSE_NO_ACCOUNT = "Selecione uma conta antes de enviar.";
export const COMPOSE_NO_RECIPIENT = "Informe o destinatario.";
export const COMPOSE_SENT = "E-mail enviado.";
export const COMPOSE_SEND_FAILED = "Falha ao enviar e-mail.";
export function quoted_header(date: string, from: string): string {
  return `Em ${date}, ${from} escreveu:`;
}

// --- the signature editor --------------------------------------------------------------------

export const SIGNATURE_HEADING = "Assinatura";
export const SIGNATURE_SAVE = "Salvar assinatura";
export const SIGNATURE_ACCOUNT = "Conta";
export const SIGNATURE_NO_ACCOUNT = "Sem conta";
export const SIGNATURE_NAME = "Nome da assinatura";
export const SIGNATURE_NAME_PLACEHOLDER = "Adicionar um nome de assinatura";
export const SIGNATURE_PLACEHOLDER = "Escreva sua assinatura aqui...";
export const SIGNATURE_TEXT_LABEL = "Texto da assinatura";
export const SIGNATURE_EDITOR_NOTE =
  "O editor monta a assinatura visualmente. O usuário não precisa editar HTML para formatar texto, inserir imagens ou links.";
export const SIGNATURE_RIBBON = "Editor da assinatura";
export const SIGNATURE_TAB_FORMAT = "Formatar texto";
export const SIGNATURE_TAB_INSERT = "Inserir";
export const SIGNATURE_FONT = "Fonte";
export const SIGNATURE_SIZE = "Tamanho";
export const SIGNATURE_COLOR = "Cor";
export const SIGNATURE_BOLD = "Negrito";
export const SIGNATURE_ITALIC = "Itálico";
export const SIGNATURE_UNDERLINE = "Sublinhado";
export const SIGNATURE_STRIKE = "Tachado";
export const SIGNATURE_BULLETS = "Lista com marcadores";
export const SIGNATURE_NUMBERS = "Lista numerada";
export const SIGNATURE_ALIGN_LEFT = "Alinhar a esquerda";
export const SIGNATURE_ALIGN_CENTER = "Centralizar";
export const SIGNATURE_ALIGN_RIGHT = "Alinhar a direita";
export const SIGNATURE_LINKS = "Links";
export const SIGNATURE_LINK_TITLE = "Inserir link";
export const SIGNATURE_LINK_PROMPT = "Cole o link da assinatura";
export const SIGNATURE_PHOTOS = "Fotos";
export const SIGNATURE_PHOTOS_TITLE = "Inserir imagem no texto";
export const SIGNATURE_TABLE = "Tabela";
export const SIGNATURE_TABLE_TITLE = "Inserir tabela";
export const SIGNATURE_TABLE_HEAD_1 = "Coluna 1";
export const SIGNATURE_TABLE_HEAD_2 = "Coluna 2";
export const SIGNATURE_TABLE_VALUE = "Valor";
export const SIGNATURE_DIVIDER = "Divisor";
export const SIGNATURE_DIVIDER_TITLE = "Inserir divisor";
export const SIGNATURE_LOGO = "Logo";
export const SIGNATURE_LOGO_TITLE = "Escolher logo";
export const SIGNATURE_LOGO_REMOVE = "Remover logotipo";
export const SIGNATURE_PREVIEW = "Pré-visualização da assinatura";
export const SIGNATURE_PREVIEW_NOTE = "Arraste a logo ou o bloco de texto para posicionar livremente.";
export const SIGNATURE_LOGO_CARD = "Logo da assinatura";
export const SIGNATURE_LOGO_CARD_REMOVE = "Remover";
export const SIGNATURE_LOGO_CARD_CHOOSE = "Escolher imagem";
export const SIGNATURE_LOGO_NONE = "Nenhuma logo carregada.";
export const SIGNATURE_LOGO_WIDTH = "Largura da imagem";
export const SIGNATURE_LOGO_WIDTH_NOTE = "Ajusta a largura da logo e das imagens inseridas na assinatura.";
export const SIGNATURE_LOGO_POSITION = "Posição do logotipo";
export const SIGNATURE_TEXT_POSITION = "Posição do texto";
export const SIGNATURE_RESET = "Resetar";
export const SIGNATURE_OFFSET_X = "Horizontal (X)";
export const SIGNATURE_OFFSET_Y = "Vertical (Y)";
export const SIGNATURE_OFFSET_HINT =
  "Os campos X e Y servem para ajuste fino. Em Vertical (Y), valor negativo sobe e positivo desce.";
export const IMAGE_SIZE_LABEL = "Tamanho da imagem";
export const IMAGE_SIZE_TITLE = "Editar tamanho da imagem";
export const IMAGE_SIZE_WIDTH = "Largura em px";
export const IMAGE_SIZE_HEIGHT = "Altura em px";
export const IMAGE_SIZE_KEEP_ASPECT = "Manter proporção";
export const IMAGE_SIZE_APPLY = "Aplicar";
export const IMAGE_SIZE_RESTORE = "Restaurar tamanho original";
export const IMAGE_SIZE_REMOVE = "Remover imagem";

export function image_dimension_error(maximum: number): string {
  return `Use um número inteiro entre 20 e ${maximum} px.`;
}

export function file_read_error(name: string): string {
  return `Não foi possível ler ${name}.`;
}
// --- the rules workbench ---------------------------------------------------------------------

export const RULES_TITLE = "Regras";
export const RULES_INTRO = "As ações remotas são concluídas antes da atualização do cache local.";
export const RULES_TOOLBAR = "Ações das regras";
export const RULES_IMPORT_JSON = "Importar JSON";
export const RULES_EXPORT = "Exportar";
export const RULES_EXPORT_SCOPE = "Contas para exportar";
export const RULES_ALL_ACCOUNTS = "Todas as contas";
export const RULES_IMPORT_OUTLOOK = "Importar do Outlook Classic";
export const RULES_HISTORY = "Histórico";
export const RULES_RUN_NOW = "Executar agora";
export const RULES_NEW = "Nova regra";
export const RULES_SAVE = "Salvar regras";
export const RULES_NONE = "Nenhuma regra cadastrada.";
export const RULES_SELECT = "Selecione";
export const RULES_LIST_LABEL = "Lista de regras";

export const RULE_ENABLED = "Ativa";
export const RULE_NAME = "Nome da regra";
export const RULE_MOVE_UP = "Mover regra para cima";
export const RULE_MOVE_DOWN = "Mover regra para baixo";
export const RULE_REMOVE = "Remover";
export const RULE_ACCOUNT = "Conta";
export const RULE_MATCH_MODE = "Combinação";
export const RULE_STOP_PROCESSING = "Parar de processar regras seguintes";
export const RULE_CONDITIONS = "Condições";
export const RULE_EXCEPTIONS = "Exceções";
export const RULE_ADD_CONDITION = "+ Condição";
export const RULE_ADD_EXCEPTION = "+ Exceção";
export const RULE_VALUE = "Valor";
export const RULE_REMOVE_ITEM = "×";
export const RULE_ACTIONS = "Ações";
export const RULE_ACTION_TYPE = "Tipo da ação";
export const RULE_REMOVE_ACTION = "Remover ação";
export const RULE_ADD_ACTION = "+ Ação";
export const RULE_DESTINATION = "Pasta de destino";
export const RULE_DESTINATION_NONE = "Selecione a pasta remota";
export const RULE_NO_SETTINGS = "Sem configuração adicional";
export const RULE_FORWARD_TO = "Destinatário do encaminhamento";
export const RULE_FORWARD_PLACEHOLDER = "financeiro@empresa.com.br";
export const RULE_CATEGORY = "Categoria";
export const RULE_PROCESSED = "Processadas: ";
export const RULE_LAST_RUN = "Última execução: ";
export const RULE_NEVER = "nunca";
export const RULE_ERROR = "Erro: ";
export const RULE_NEW_NAME = "Nova regra";
// The native side's mark of a rule waiting for a destination, no final period.
export const RULE_DESTINATION_LOST = "Selecione novamente a pasta de destino";

// The accessible labels of a condition list's controls, for a title in lower case.
export function condition_labels(title: string): { field: string; operator: string; value: string; remove: string } {
  const name = title.toLocaleLowerCase("pt-BR");
  return {
    field: `Campo de ${name}`,
    operator: `Operador de ${name}`,
    value: `Valor de ${name}`,
    remove: `Remover item de ${name}`,
  };
}

export const RUN_CONTROLS = "Execução manual";
export const RUN_ACCOUNT = "Conta para execução";
export const RUN_SCOPE = "Escopo";
export const RUN_DAYS = "Dias";
export const RUN_FOLDER = "Pasta";
export const RUN_LIMIT = "Limite";
export const RUN_CONFIRM_TITLE = "Confirmar execução";
export const RUN_CONFIRM = "Confirmar execução";
export const RUN_PROGRESS = "Progresso da execução";
export const RUN_CANCEL = "Cancelar";
export const RUN_CANCELLED = "Execução cancelada.";
export const RUN_CANCEL_ASKED = "Cancelamento solicitado.";

export function run_candidates_line(n: number): string {
  return `${n} mensagem(ns) no escopo.`;
}
export function run_matching_line(n: number): string {
  return `${n} mensagem(ns) correspondem às regras.`;
}
export function run_destructive_line(n: number): string {
  return `${n} mensagem(ns) possuem ações destrutivas.`;
}
export function run_destructive_question(n: number): string {
  return `${n} mensagem(ns) pode(m) ser movida(s) ou excluída(s). Continuar?`;
}
export function run_finished(actions: number, errors: number): string {
  return `Execução concluída: ${actions} ação(ões), ${errors} erro(s).`;
}
export function run_progress_line(processed: number, total: number, matched: number, errors: number): string {
  return `${processed}/${total} · ${matched} correspondência(s) · ${errors} erro(s)`;
}

export const RULES_SAVED = "Regras salvas.";
export function rules_exported(n: number): string {
  return `${n} conta(s) exportada(s).`;
}
export const RULES_RWZ_NOTE =
  "O arquivo RWZ precisa ser importado primeiro no Outlook Classic. Depois use Importar do Outlook Classic.";
export const RULES_FILE_VALID = "Arquivo validado. Revise o mapeamento.";
export const RULES_FILE_INVALID = "Arquivo inválido.";
export const RULES_FILE_UNREADABLE = "Não foi possível ler o arquivo de regras: ";
export const IMPORT_MAP_ACCOUNTS = "Mapeie todas as contas antes de importar.";
export const IMPORT_MAP_FOLDERS = "Mapeie todas as pastas ausentes antes de importar.";
// What an import did: the rules it added, those that took the place of a configured rule, and
// those left out for the configured rule they collided with, which stayed as it was.
export function rules_imported(added: number, replaced: number, kept: number): string {
  const count = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
  const left = count(kept, "mantida", "mantidas");
  if (added + replaced === 0) return `Nenhuma regra importada: ${left}.`;
  return `Regras importadas: ${count(added, "nova", "novas")}, ${count(replaced, "substituída", "substituídas")}, ${left}.`;
}
export const RULES_RECONCILED = "Regras com destino remoto inválido foram desativadas para correção.";

export const IMPORT_TITLE = "Prévia da importação";
export function import_counts(rules: number, conflicts: number, folders: number): string {
  return `${rules} regra(s), ${conflicts} conflito(s) e ${folders} pasta(s) para mapear.`;
}
export const IMPORT_MAP_ACCOUNT = "Mapear conta";
export const IMPORT_MAP_FOLDER = "Mapear pasta";
export function import_folder_label(name: string): string {
  return `Pasta “${name}”`;
}
export const IMPORT_CONFLICTS = "Conflitos";
export const IMPORT_CANCEL = "Cancelar";
export const IMPORT_CONFIRM = "Importar";

export const OUTLOOK_TITLE = "Regras do Outlook Classic";
export function outlook_found(n: number): string {
  return `${n} regra(s) compatível(is) encontrada(s) no Outlook Classic.`;
}
export function outlook_read(n: number): string {
  return `Leitura concluída sem modificar o Outlook: ${n} regra(s) compatível(is).`;
}
export const OUTLOOK_TARGET = "Conta de destino";
export const OUTLOOK_CANCEL = "Cancelar";
export const OUTLOOK_ADD = "Adicionar à prévia";
export const OUTLOOK_NO_TARGET = "Selecione a conta de destino para as regras do Outlook.";
export const OUTLOOK_ADDED = "Prévia do Outlook adicionada. Revise as pastas e salve.";

export const HISTORY_TITLE = "Histórico de regras";
export const HISTORY_EMPTY = "Nenhuma execução registrada.";
export const HISTORY_NO_ACTION = "sem ação";
// What a history row says of the stored result of an application.
export const HISTORY_RESULTS: Readonly<Record<string, string>> = { success: "Sucesso", error: "Erro" };
export const DIALOG_CLOSE = "Fechar";
// --- synchronisation, new-mail notices and updates -------------------------------------------

export const SYNC_DONE = "Sincronização concluída.";
export const UNKNOWN_SENDER = "Remetente desconhecido";
export const NEW_MAIL_SUBJECT = "Novo e-mail";
export const NOTIFICATION_PERMISSION_NOTICE =
  "As notificações da área de trabalho ainda não foram autorizadas. Use “Testar notificação” para conceder a permissão.";
export const TEST_NOTIFICATION_SENDER = "Equipe Kalvo";
export const TEST_NOTIFICATION_SUBJECT = "Esta é uma notificação de teste";
export const TEST_NOTIFICATION_PREVIEW = "Teste da área de trabalho com abrir, excluir, sinalizar e ignorar.";
export const NOTIFICATION_DELETED_FOREVER = "E-mail excluído definitivamente pela notificação.";
export const NOTIFICATION_TRASHED = "E-mail movido para a Lixeira pela notificação.";
export const NOTIFICATION_DELETE_FAILED = "Não foi possível excluir o e-mail pela notificação.";
export const NOTIFICATION_FLAGGED = "E-mail sinalizado como importante pela notificação.";
export const NOTIFICATION_FLAG_FAILED = "Não foi possível sinalizar o e-mail pela notificação.";
export const UPDATE_RESTART_NOTICE =
  "Atualização pronta. Confirme a janela do instalador; o aplicativo será reiniciado ao concluir.";

export const UPDATE_AWAITING_RESTART = "Aguardando confirmação do instalador";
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

export const INSTALLER_HEADING = "Instalador";
export const INSTALLER_ROWS = {
  expectedInstallDir: "Instalação",
  expectedUninstallerPath: "Desinstalador",
  dataDir: "Dados",
  configPath: "Configuração",
  databasePath: "SQLite",
  installerTarget: "Pacote",
} as const;
// The data folder of the desktop's usual layout, until the start-up answer names the real one.
export const INSTALLER_DEFAULT_DATA_DIR = "~/.local/share/Kalvo";
export const INSTALLER_DEFAULT_CONFIG = "~/.local/share/Kalvo/config.json";
export const INSTALLER_DEFAULT_DATABASE = "~/.local/share/Kalvo/cache.sqlite";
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
export const NOTIFY_STYLE_NOTE = "Escolha como a área de trabalho deve mostrar os avisos do aplicativo.";
export const NOTIFY_DESKTOP = "Area de trabalho";
export const NOTIFY_DESKTOP_TEXT = "Mostra um aviso na área de trabalho quando chegar um novo e-mail.";
export const NOTIFY_NONE = "Nenhum";
export const NOTIFY_NONE_TEXT = "Desativa o aviso do e-mail na área de trabalho.";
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
  "A área de trabalho não autorizou as notificações do aplicativo. Ative-as nas permissões do sistema e tente novamente.";
export const NOTIFICATIONS_DENIED = "A área de trabalho não autorizou as notificações do aplicativo.";
export const NOTIFICATIONS_OFF = "As notificacoes de e-mail estao definidas como Nenhum.";
export const TEST_NOTIFICATION_SENT = "Notificação de teste enviada.";
export const TEST_NOTIFICATION_BLOCKED = "A área de trabalho bloqueou ou negou a notificação.";
