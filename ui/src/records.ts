// The records the page reads from and sends to the native commands, with the native side's own
// field names. Optional values travel as null; the native readers also accept a missing key.

// --- configuration -------------------------------------------------------------------------

export interface ThemeConfig {
  presetId: string;
  mode: string;
  primaryColor: string;
  density: string;
  backgroundImage: string;
  logoPath: string;
  customAppName: string;
}

export interface GoogleOAuthConfig {
  clientId: string;
  clientSecret: string;
  redirectUri: string;
  enabled: boolean;
}

export interface GlobalSyncConfig {
  defaultIntervalSeconds: number;
  runOnStartup: boolean;
}

export interface NotificationConfig {
  enabled: boolean;
  deliveryStyle: string; // "desktop" or "none"
  showPreview: boolean;
  onlyUnread: boolean;
}

export interface UpdateConfig {
  enabled: boolean;
  manifestUrl: string;
  checkIntervalMinutes: number;
}

export interface ServerSettings {
  host: string;
  port: number;
  security: string; // "sslTls", "startTls" or "none"
  username: string;
}

export interface AuthSettings {
  method: string; // "password" or "oauth"
  username: string;
  secretRef?: string | null;
  googleClientId?: string | null;
  googleClientSecret?: string | null;
  googleTenant?: string | null;
}

export interface MailFolder {
  id: string;
  name: string;
  kind: string;
  unreadCount: number;
}

export interface MailAccount {
  id: string;
  displayName: string;
  email: string;
  provider: string;
  enabled: boolean;
  imap: ServerSettings;
  smtp: ServerSettings;
  auth: AuthSettings;
  syncIntervalSeconds: number;
  folders: MailFolder[];
  signatureId?: string | null;
  lastSyncAt?: string | null;
}

export interface RuleCondition {
  field: string;
  operator: string;
  value: string;
}

export interface RuleAction {
  id: string;
  order: number;
  actionType: string;
  targetFolderId?: string | null;
  targetRemoteId?: string | null;
  targetFolderName?: string | null;
  targetProvider?: string | null;
  targetFolderType?: string | null;
  targetFolderPath?: string | null;
  forwardTo?: string | null;
  category?: string | null;
}

export interface MailRule {
  id: string;
  accountId: string;
  name: string;
  enabled: boolean;
  order: number;
  matchMode: string;
  conditions: RuleCondition[];
  exceptions: RuleCondition[];
  actions: RuleAction[];
  stopProcessing: boolean;
  lastRunAt?: string | null;
  processedCount: number;
  lastError?: string | null;
  revision: number;
}

export interface SignatureConfig {
  id: string;
  accountId: string;
  name: string;
  html: string;
  fontFamily: string;
  color: string;
  size: string;
  logoPath: string;
  logoWidth: string;
  logoHeight: string;
  logoOffsetX: string;
  logoOffsetY: string;
  bodyOffsetX: string;
  bodyOffsetY: string;
}

export interface AppConfig {
  appName: string;
  companyName: string;
  version: string;
  theme: ThemeConfig;
  googleOauth: GoogleOAuthConfig;
  sync: GlobalSyncConfig;
  notifications: NotificationConfig;
  updates: UpdateConfig;
  accounts: MailAccount[];
  rules: MailRule[];
  signatures: SignatureConfig[];
}

export interface InitializeAppResult {
  dataDir: string;
  configPath: string;
  databasePath: string;
  config: AppConfig;
}

export interface GoogleOAuthSettingsView {
  clientId: string;
  clientSecret: string;
  redirectUri: string;
  enabled: boolean;
  settingsPath: string;
  configured: boolean;
}

export interface GoogleOAuthEnvironmentStatus {
  clientIdConfigured: boolean;
  clientSecretConfigured: boolean;
  scope: string;
  detail: string;
}

// --- mail ----------------------------------------------------------------------------------

export interface CachedMessage {
  id: string;
  accountId: string;
  folder: string;
  fromAddr: string;
  toAddr: string;
  ccAddr: string;
  subject: string;
  bodyPreview: string;
  body?: string | null;
  rawHeaders: string;
  receivedAt: string;
  isRead: boolean;
  isImportant: boolean;
  category?: string | null;
  hasAttachments: boolean;
}

export interface CachedAttachment {
  id: string;
  messageId: string;
  fileName: string;
  mimeType: string;
  sizeBytes: number;
  cachedPath?: string | null;
}

export interface SearchRequest {
  accountId?: string | null;
  folder?: string | null;
  query?: string | null;
  dateFrom?: string | null;
  dateTo?: string | null;
  includeBody: boolean;
  limit?: number;
  offset?: number;
}

export interface OutgoingAttachment {
  name: string;
  mimeType: string;
  sizeBytes: number;
  dataBase64: string;
}

export interface SendEmailRequest {
  accountId: string;
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  body: string;
  attachments: OutgoingAttachment[];
  // A reply's threading: the answered message's Message-ID, and the References to send.
  inReplyTo?: string | null;
  references?: string | null;
}

export interface SendEmailResult {
  messageId: string;
  sentAt: string;
  recipients: string[];
  message: string;
}

export interface AttachmentDownloadResult {
  attachments: CachedAttachment[];
  message: string;
}

export interface DownloadAttachmentsRequest {
  accountId: string;
  messageId: string;
}

export interface MessageReadRequest {
  accountId: string;
  messageId: string;
  isRead: boolean;
}

export interface MessageImportantRequest {
  accountId: string;
  messageId: string;
  isImportant: boolean;
}

export interface MoveMessageRequest {
  accountId: string;
  messageId: string;
  destinationFolderId: string;
}

export interface DeleteMessageRequest {
  accountId: string;
  messageId: string;
}

export interface EmptyTrashRequest {
  accountId: string;
}

export interface DeleteCustomFolderRequest {
  accountId: string;
  folderId: string;
  destinationFolderId?: string | null;
  deleteMessages: boolean;
}

// --- accounts, connection tests and synchronisation ---------------------------------------

export interface MailAccountInput {
  id?: string | null;
  displayName: string;
  email: string;
  provider: string;
  enabled: boolean;
  imap: ServerSettings;
  smtp: ServerSettings;
  auth: AuthSettings;
  secret?: string | null;
  syncIntervalSeconds: number;
  signatureId?: string | null;
}

export interface ConnectionTestRequest {
  host: string;
  port: number;
  security: string;
  username: string;
  secret?: string | null;
}

export interface ConnectionTestResult {
  ok: boolean;
  detail: string;
  latencyMs: number;
}

export interface SyncResult {
  accountId: string;
  startedAt: string;
  finishedAt: string;
  message: string;
  fetchedCount: number;
  config: AppConfig;
}

export interface SyncIntervalOption {
  label: string;
  seconds: number;
}

// --- Google --------------------------------------------------------------------------------

export interface GoogleAccountConnectRequest {
  loginHint?: string | null;
  displayName?: string | null;
  clientId?: string;
  clientSecret?: string;
  redirectUri?: string;
}

export interface GoogleOAuthConnectRequest {
  accountId: string;
  accountEmail: string;
  clientId?: string;
  clientSecret?: string;
  redirectUri?: string;
}

export interface GoogleConnectResult {
  accountId: string;
  secretRef: string;
  expiresAt: number;
  config: AppConfig;
  message: string;
}

export interface GoogleAccountTestResult {
  accountId: string;
  email: string;
  connected: boolean;
  ok: boolean;
  detail: string;
  messagesTotal?: number | null;
  threadsTotal?: number | null;
  labelsCount?: number | null;
  expiresAt?: number | null;
}

// --- rules ---------------------------------------------------------------------------------

export interface RuleRunRequest {
  runId: string;
  accountId: string;
  scope: string;
  folderId?: string | null;
  days?: number | null;
  limit: number;
  confirmed?: boolean;
}

export interface RuleRunPreviewRequest {
  accountId: string;
  scope: string;
  folderId?: string | null;
  days?: number | null;
  limit: number;
}

export interface RuleRunResult {
  runId: string;
  candidateCount: number;
  processedCount: number;
  matchedCount: number;
  actionCount: number;
  errorCount: number;
  cancelled: boolean;
  errors: string[];
  // "config.json" as the run left it; absent when it could not be saved.
  config?: AppConfig | null;
}

export interface RuleRunPreview {
  runId: string;
  candidateCount: number;
  matchingCount: number;
  destructiveCount: number;
  capped: boolean;
}

export interface RuleRunProgress {
  runId: string;
  processed: number;
  total: number;
  matched: number;
  errors: number;
}

export interface RuleHistoryEntry {
  id: number;
  ruleId: string;
  accountId: string;
  messageId: string;
  executedAt: string;
  result: string;
  actions: string[];
  error: string | null;
}

export interface RuleDestination {
  accountId: string;
  provider: string;
  remoteId: string;
  displayName: string;
  type: string;
  fullPath: string;
}

export interface CreateQuickRuleRequest {
  accountId: string;
  sender: string;
  ruleName: string;
  destination: RuleDestination;
  idempotencyKey: string;
}

export interface QuickRuleResult {
  config: AppConfig;
  rule: MailRule;
  created: boolean;
  message: string;
}

export interface RuleFolderOption {
  accountId: string;
  folderId: string;
  remoteId: string;
  name: string;
  path: string;
  provider: string;
  kind: string;
}

export interface RuleDestinationsResult {
  config: AppConfig;
  folders: RuleFolderOption[];
}

export interface RulesExportRequest {
  accountIds: string[];
}

export interface RulesExportAccount {
  sourceAccountId: string;
  email: string;
  displayName: string;
  rules: MailRule[];
}

export interface RulesExportDocument {
  format: string;
  schemaVersion: number;
  exportedAt: string;
  appVersion: string;
  accounts: RulesExportAccount[];
}

export interface RuleImportMapping {
  sourceAccountId: string;
  targetAccountId: string;
}

export interface RuleFolderMapping {
  sourceAccountId: string;
  sourceFolderId: string;
  targetFolderId: string;
  targetFolderName: string;
}

export interface RulesImportRequest {
  document: RulesExportDocument;
  accountMappings: RuleImportMapping[];
  folderMappings: RuleFolderMapping[];
  conflictStrategy: string;
}

export interface RulesImportAccountPreview {
  sourceAccountId: string;
  sourceEmail: string;
  suggestedTargetAccountId: string | null;
  ruleCount: number;
}

export interface RulesImportRulePreview {
  sourceRuleId: string;
  name: string;
  status: string;
  warnings: string[];
}

export interface RulesImportMissingFolder {
  sourceAccountId: string;
  folderId: string;
  folderName: string;
}

export interface RulesImportConflict {
  sourceRuleId: string;
  existingRuleId: string;
  name: string;
}

export interface RulesImportPreview {
  valid: boolean;
  accounts: RulesImportAccountPreview[];
  rules: RulesImportRulePreview[];
  missingFolders: RulesImportMissingFolder[];
  conflicts: RulesImportConflict[];
  error: string | null;
}

export interface OutlookUnsupportedRule {
  name: string;
  reasons: string[];
}

export interface OutlookRulesPreview {
  available: boolean;
  profileConfigured: boolean;
  rules: MailRule[];
  warnings: string[];
  unsupported: OutlookUnsupportedRule[];
  error: string | null;
}

// --- notifications and updates -------------------------------------------------------------

export interface MailNotificationRequest {
  from: string;
  subject: string;
  preview?: string | null;
  accountId?: string | null;
  messageId?: string | null;
  folderId?: string | null;
}

export interface MailNotificationAction {
  action: string; // "open", "delete", "flag" or "ignore"
  accountId: string | null;
  messageId: string | null;
  folderId: string | null;
}

export interface UpdateStatus {
  ok: boolean;
  checkedAt: string;
  currentVersion: string;
  latestVersion: string | null;
  minimumSupportedVersion: string | null;
  updateAvailable: boolean;
  required: boolean;
  downloadUrl: string | null;
  releaseNotes: string | null;
  message: string;
}

export interface UpdateLaunchResult {
  installerPath: string;
  restartExpected: boolean;
  message: string;
}

export interface UpdateInstallProgress {
  phase: string;
  message: string;
  downloadedBytes: number | null;
  totalBytes: number | null;
  percent: number | null;
  installerPath: string | null;
  restartSoon: boolean;
}

export interface InstallerStatus {
  expectedInstallDir: string;
  expectedUninstallerPath: string;
  dataDir: string;
  configPath: string;
  databasePath: string;
  installerTarget: string;
}
