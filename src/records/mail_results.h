#pragma once

// Cached mail as the interface sees it, and the results of the mail, connection-test, start-up,
// OAuth-settings and signature commands. All are only written, in the compact form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/config_records.h"
#include "records/record.h"

namespace kalvo::records {

// The item of `search_cached_messages`, the result of `refresh_message_content` and the payload of
// "mail-sync-new-message".
struct CachedMessage {
  std::string id;
  std::string accountId;
  std::string folder;
  std::string fromAddr;
  std::string toAddr;
  std::string ccAddr;
  std::string subject;
  std::string bodyPreview;
  std::optional<std::string> body;
  std::string rawHeaders;
  std::string receivedAt;
  bool isRead = false;
  bool isImportant = false;
  std::optional<std::string> category;
  bool hasAttachments = false;
  friend bool operator==(const CachedMessage&, const CachedMessage&) = default;
};

struct CachedAttachment {
  std::string id;
  std::string messageId;
  std::string fileName;
  std::string mimeType;
  std::uint64_t sizeBytes = 0;
  std::optional<std::string> cachedPath;
  friend bool operator==(const CachedAttachment&, const CachedAttachment&) = default;
};

// `test_imap_connection` and `test_smtp_connection`; a failed test is the command's error.
struct ConnectionTestResult {
  bool ok = true;
  std::string detail;
  uint128 latencyMs = 0;
  friend bool operator==(const ConnectionTestResult&, const ConnectionTestResult&) = default;
};

// `send_smtp_message`.
struct SendEmailResult {
  std::string messageId;
  std::string sentAt;
  std::vector<std::string> recipients; // to, then cc, then bcc
  std::string message;
  friend bool operator==(const SendEmailResult&, const SendEmailResult&) = default;
};

// `download_message_attachments`.
struct AttachmentDownloadResult {
  std::vector<CachedAttachment> attachments;
  std::string message;
  friend bool operator==(const AttachmentDownloadResult&,
                         const AttachmentDownloadResult&) = default;
};

// `initialize_app`.
struct InitializeAppResult {
  std::string dataDir;
  std::string configPath;
  std::string databasePath;
  AppConfig config;
  friend bool operator==(const InitializeAppResult&, const InitializeAppResult&) = default;
};

// `google_oauth_settings` and `save_google_oauth_settings`. The stored client secret never goes
// back to the interface: `clientSecret` is always empty.
struct GoogleOAuthSettingsView {
  std::string clientId;
  std::string clientSecret;
  std::string redirectUri;
  bool enabled = false;
  std::string settingsPath;
  bool configured = false;
  friend bool operator==(const GoogleOAuthSettingsView&, const GoogleOAuthSettingsView&) = default;
};

// `render_signature_for_account`.
struct RenderedSignature {
  std::string accountId;
  std::optional<std::string> signatureId;
  std::string html;
  friend bool operator==(const RenderedSignature&, const RenderedSignature&) = default;
};

// Results are only written: their fields are marked `defaulted` because presence matters only to
// readers.
template <> struct Record<CachedMessage> {
  static constexpr std::string_view name = "CachedMessage";
  static constexpr auto fields = Fields{
      defaulted("id", &CachedMessage::id),
      defaulted("accountId", &CachedMessage::accountId),
      defaulted("folder", &CachedMessage::folder),
      defaulted("fromAddr", &CachedMessage::fromAddr),
      defaulted("toAddr", &CachedMessage::toAddr),
      defaulted("ccAddr", &CachedMessage::ccAddr),
      defaulted("subject", &CachedMessage::subject),
      defaulted("bodyPreview", &CachedMessage::bodyPreview),
      defaulted("body", &CachedMessage::body),
      defaulted("rawHeaders", &CachedMessage::rawHeaders),
      defaulted("receivedAt", &CachedMessage::receivedAt),
      defaulted("isRead", &CachedMessage::isRead),
      defaulted("isImportant", &CachedMessage::isImportant),
      defaulted("category", &CachedMessage::category),
      defaulted("hasAttachments", &CachedMessage::hasAttachments),
  };
};

template <> struct Record<CachedAttachment> {
  static constexpr std::string_view name = "CachedAttachment";
  static constexpr auto fields = Fields{
      defaulted("id", &CachedAttachment::id),
      defaulted("messageId", &CachedAttachment::messageId),
      defaulted("fileName", &CachedAttachment::fileName),
      defaulted("mimeType", &CachedAttachment::mimeType),
      defaulted("sizeBytes", &CachedAttachment::sizeBytes),
      defaulted("cachedPath", &CachedAttachment::cachedPath),
  };
};

template <> struct Record<ConnectionTestResult> {
  static constexpr std::string_view name = "ConnectionTestResult";
  static constexpr auto fields = Fields{
      defaulted("ok", &ConnectionTestResult::ok),
      defaulted("detail", &ConnectionTestResult::detail),
      defaulted("latencyMs", &ConnectionTestResult::latencyMs),
  };
};

template <> struct Record<SendEmailResult> {
  static constexpr std::string_view name = "SendEmailResult";
  static constexpr auto fields = Fields{
      defaulted("messageId", &SendEmailResult::messageId),
      defaulted("sentAt", &SendEmailResult::sentAt),
      defaulted("recipients", &SendEmailResult::recipients),
      defaulted("message", &SendEmailResult::message),
  };
};

template <> struct Record<AttachmentDownloadResult> {
  static constexpr std::string_view name = "AttachmentDownloadResult";
  static constexpr auto fields = Fields{
      defaulted("attachments", &AttachmentDownloadResult::attachments),
      defaulted("message", &AttachmentDownloadResult::message),
  };
};

template <> struct Record<InitializeAppResult> {
  static constexpr std::string_view name = "InitializeAppResult";
  static constexpr auto fields = Fields{
      defaulted("dataDir", &InitializeAppResult::dataDir),
      defaulted("configPath", &InitializeAppResult::configPath),
      defaulted("databasePath", &InitializeAppResult::databasePath),
      defaulted("config", &InitializeAppResult::config),
  };
};

template <> struct Record<GoogleOAuthSettingsView> {
  static constexpr std::string_view name = "GoogleOAuthSettingsView";
  static constexpr auto fields = Fields{
      defaulted("clientId", &GoogleOAuthSettingsView::clientId),
      defaulted("clientSecret", &GoogleOAuthSettingsView::clientSecret),
      defaulted("redirectUri", &GoogleOAuthSettingsView::redirectUri),
      defaulted("enabled", &GoogleOAuthSettingsView::enabled),
      defaulted("settingsPath", &GoogleOAuthSettingsView::settingsPath),
      defaulted("configured", &GoogleOAuthSettingsView::configured),
  };
};

template <> struct Record<RenderedSignature> {
  static constexpr std::string_view name = "RenderedSignature";
  static constexpr auto fields = Fields{
      defaulted("accountId", &RenderedSignature::accountId),
      defaulted("signatureId", &RenderedSignature::signatureId),
      defaulted("html", &RenderedSignature::html),
  };
};

// write_cached_message
KALVO_RESULT_WRITERS(cached_message, CachedMessage);
// write_cached_attachment
KALVO_RESULT_WRITERS(cached_attachment, CachedAttachment);
// write_connection_test_result
KALVO_RESULT_WRITERS(connection_test_result, ConnectionTestResult);
// write_send_email_result
KALVO_RESULT_WRITERS(send_email_result, SendEmailResult);
// write_attachment_download_result
KALVO_RESULT_WRITERS(attachment_download_result, AttachmentDownloadResult);
// write_initialize_app_result
KALVO_RESULT_WRITERS(initialize_app_result, InitializeAppResult);
// write_google_oauth_settings_view
KALVO_RESULT_WRITERS(google_oauth_settings_view, GoogleOAuthSettingsView);
// write_rendered_signature
KALVO_RESULT_WRITERS(rendered_signature, RenderedSignature);

// The reply of `refresh_message_content`; also the payload of "mail-sync-new-message", byte for
// byte what write_cached_message appends.
std::string write_cached_message_reply(const CachedMessage& message);

// The replies of `search_cached_messages` and `list_message_attachments`: compact JSON arrays,
// "[]" when empty.
void write_cached_message_list(std::string& out, const std::vector<CachedMessage>& messages);
std::string write_cached_message_list(const std::vector<CachedMessage>& messages);
void write_cached_attachment_list(std::string& out,
                                  const std::vector<CachedAttachment>& attachments);
std::string write_cached_attachment_list(const std::vector<CachedAttachment>& attachments);

// The reply of the commands that answer with the whole saved configuration.
std::string write_app_config_reply(const AppConfig& config);

// The view of the stored OAuth client settings: the secret left out, a blank redirect replaced by
// the loopback default, `configured` when the client id is not blank.
GoogleOAuthSettingsView make_google_oauth_settings_view(const GoogleOAuthConfig& stored,
                                                        std::string settings_path);

} // namespace kalvo::records
