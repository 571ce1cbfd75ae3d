#pragma once

// Requests of the account editor and the Google sign-in. The OAuth client settings that
// `save_google_oauth_settings` reads are the GoogleOAuthConfig of config_records.h.

#include <cstdint>
#include <optional>
#include <string>

#include "records/account_records.h"
#include "records/defaults.h"
#include "records/record.h"

namespace kalvo::records {

// `upsert_mail_account`. Unlike MailAccount, a missing `enabled` is true and the three sections
// are required (a section present but incomplete takes the per-key defaults).
struct MailAccountInput {
  std::optional<std::string> id;
  std::string displayName;
  std::string email;
  std::string provider = default_provider();
  bool enabled = true;
  ServerSettings imap;
  ServerSettings smtp;
  AuthSettings auth;
  std::optional<std::string> secret; // goes to the credential store, never to "config.json"
  std::uint64_t syncIntervalSeconds = 900;
  std::optional<std::string> signatureId;
  friend bool operator==(const MailAccountInput&, const MailAccountInput&) = default;
};

// `connect_google_account`. Blank texts mean the stored OAuth client settings.
struct GoogleAccountConnectRequest {
  std::optional<std::string> loginHint;
  std::optional<std::string> displayName;
  std::string clientId;
  std::string clientSecret;
  std::string redirectUri;
  friend bool operator==(const GoogleAccountConnectRequest&,
                         const GoogleAccountConnectRequest&) = default;
};

// `complete_google_oauth`.
struct GoogleOAuthConnectRequest {
  std::string accountId;
  std::string accountEmail;
  std::string clientId;
  std::string clientSecret;
  std::string redirectUri;
  friend bool operator==(const GoogleOAuthConnectRequest&,
                         const GoogleOAuthConnectRequest&) = default;
};

template <> struct Record<MailAccountInput> {
  static constexpr std::string_view name = "MailAccountInput";
  static constexpr bool holds_secrets = true;
  static constexpr auto fields = Fields{
      defaulted("id", &MailAccountInput::id),
      required("displayName", &MailAccountInput::displayName),
      required("email", &MailAccountInput::email),
      defaulted("provider", &MailAccountInput::provider),
      defaulted("enabled", &MailAccountInput::enabled),
      required("imap", &MailAccountInput::imap),
      required("smtp", &MailAccountInput::smtp),
      required("auth", &MailAccountInput::auth),
      defaulted("secret", &MailAccountInput::secret),
      defaulted("syncIntervalSeconds", &MailAccountInput::syncIntervalSeconds),
      defaulted("signatureId", &MailAccountInput::signatureId),
  };
};

template <> struct Record<GoogleAccountConnectRequest> {
  static constexpr std::string_view name = "GoogleAccountConnectRequest";
  static constexpr bool holds_secrets = true;
  static constexpr auto fields = Fields{
      defaulted("loginHint", &GoogleAccountConnectRequest::loginHint),
      defaulted("displayName", &GoogleAccountConnectRequest::displayName),
      defaulted("clientId", &GoogleAccountConnectRequest::clientId),
      defaulted("clientSecret", &GoogleAccountConnectRequest::clientSecret),
      defaulted("redirectUri", &GoogleAccountConnectRequest::redirectUri),
  };
};

template <> struct Record<GoogleOAuthConnectRequest> {
  static constexpr std::string_view name = "GoogleOAuthConnectRequest";
  static constexpr bool holds_secrets = true;
  static constexpr auto fields = Fields{
      required("accountId", &GoogleOAuthConnectRequest::accountId),
      required("accountEmail", &GoogleOAuthConnectRequest::accountEmail),
      defaulted("clientId", &GoogleOAuthConnectRequest::clientId),
      defaulted("clientSecret", &GoogleOAuthConnectRequest::clientSecret),
      defaulted("redirectUri", &GoogleOAuthConnectRequest::redirectUri),
  };
};

// read_mail_account_input, read_mail_account_input_object, read_mail_account_input_array,
// read_mail_account_input_value, read_list_of_mail_account_input,
// read_list_of_mail_account_input_value, match_mail_account_input_field, write_mail_account_input,
// write_mail_account_input_pretty
KALVO_RECORD_FUNCTIONS(mail_account_input, MailAccountInput);

// read_google_account_connect_request, read_google_account_connect_request_object,
// read_google_account_connect_request_array, read_google_account_connect_request_value,
// read_list_of_google_account_connect_request, read_list_of_google_account_connect_request_value,
// match_google_account_connect_request_field, write_google_account_connect_request,
// write_google_account_connect_request_pretty
KALVO_RECORD_FUNCTIONS(google_account_connect_request, GoogleAccountConnectRequest);

// read_google_oauth_connect_request, read_google_oauth_connect_request_object,
// read_google_oauth_connect_request_array, read_google_oauth_connect_request_value,
// read_list_of_google_oauth_connect_request, read_list_of_google_oauth_connect_request_value,
// match_google_oauth_connect_request_field, write_google_oauth_connect_request,
// write_google_oauth_connect_request_pretty
KALVO_RECORD_FUNCTIONS(google_oauth_connect_request, GoogleOAuthConnectRequest);

} // namespace kalvo::records
