/*
 * Defines the value types that make up a mail account and describes their fields for the record
 * functions. A MailAccount holds its two servers, its sign-in and its folders by value, so copying
 * or comparing one takes in everything below it. Each type has a Record specialisation that pairs
 * field names with member pointers, and a macro at the end that declares its functions. A new
 * member therefore needs an entry in the matching Record as well, or the field table will not know
 * of it.
 */
#pragma once

// One mail account of the configuration document, with its servers, sign-in and folders.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/defaults.h"
#include "records/record.h"

namespace kalvo::records {

// One server's connection details, used for both IMAP and SMTP. A fresh one has an empty host and
// port 0, so it names no server until it is filled in.
struct ServerSettings {
  std::string host;
  std::uint16_t port = 0;
  std::string security = default_security();
  std::string username;
  friend bool operator==(const ServerSettings&, const ServerSettings&) = default;
};

// How an account signs in. The optional members tell an absent value from an empty one, and the
// comparison does too: no `secretRef` is not equal to an empty `secretRef`.
struct AuthSettings {
  // With this default a new account is not a Google OAuth account, even if its provider is
  // "google", until the method is set to "oauth".
  std::string method = "password";
  std::string username;
  std::optional<std::string> secretRef;
  std::optional<std::string> googleClientId;
  std::optional<std::string> googleClientSecret;
  std::optional<std::string> googleTenant;
  friend bool operator==(const AuthSettings&, const AuthSettings&) = default;
};

// One folder of an account. Its unread count is part of the comparison, so two copies of a folder
// differ as soon as their counts do.
struct MailFolder {
  std::string id;
  std::string name;
  std::string kind;
  std::uint32_t unreadCount = 0;
  friend bool operator==(const MailFolder&, const MailFolder&) = default;
};

ServerSettings default_server_settings();
AuthSettings default_auth();

// The nested records start from their own defaults, so a fresh account is disabled, has no folders
// and signs in by password.
struct MailAccount {
  std::string id;
  std::string displayName;
  std::string email;
  std::string provider = default_provider();
  bool enabled = false;
  ServerSettings imap;
  ServerSettings smtp;
  AuthSettings auth;
  // 15 minutes.
  std::uint64_t syncIntervalSeconds = 900;
  std::vector<MailFolder> folders;
  std::optional<std::string> signatureId;
  std::optional<std::string> lastSyncAt;
  // Compares every member, with folders in list order: the same folders in another order, or a
  // different `lastSyncAt`, make two accounts unequal.
  friend bool operator==(const MailAccount&, const MailAccount&) = default;
};

// The strings are separate from the C++ member names: renaming a member leaves its string as it
// was, while changing a string changes the field's name in the table. The specialisation has to
// come before anything that uses Record for this type, hence its place above the macros.
template <> struct Record<ServerSettings> {
  static constexpr std::string_view name = "ServerSettings";
  static constexpr auto fields = Fields{
      defaulted("host", &ServerSettings::host),
      defaulted("port", &ServerSettings::port),
      defaulted("security", &ServerSettings::security),
      defaulted("username", &ServerSettings::username),
  };
};

template <> struct Record<AuthSettings> {
  static constexpr std::string_view name = "AuthSettings";
  static constexpr auto fields = Fields{
      defaulted("method", &AuthSettings::method),
      defaulted("username", &AuthSettings::username),
      defaulted("secretRef", &AuthSettings::secretRef),
      defaulted("googleClientId", &AuthSettings::googleClientId),
      defaulted("googleClientSecret", &AuthSettings::googleClientSecret),
      defaulted("googleTenant", &AuthSettings::googleTenant),
  };
};

// A folder's `id`, `name` and `kind` are marked required, unlike the unread count, which has a
// usable default of 0.
template <> struct Record<MailFolder> {
  static constexpr std::string_view name = "MailFolder";
  static constexpr auto fields = Fields{
      required("id", &MailFolder::id),
      required("name", &MailFolder::name),
      required("kind", &MailFolder::kind),
      defaulted("unreadCount", &MailFolder::unreadCount),
  };
};

// Only `id` is marked required; the other fields have their starting values in the struct above.
// The nested types appear here as single fields and are described by their own Record
// specialisations.
template <> struct Record<MailAccount> {
  static constexpr std::string_view name = "MailAccount";
  static constexpr auto fields = Fields{
      required("id", &MailAccount::id),
      defaulted("displayName", &MailAccount::displayName),
      defaulted("email", &MailAccount::email),
      defaulted("provider", &MailAccount::provider),
      defaulted("enabled", &MailAccount::enabled),
      defaulted("imap", &MailAccount::imap),
      defaulted("smtp", &MailAccount::smtp),
      defaulted("auth", &MailAccount::auth),
      defaulted("syncIntervalSeconds", &MailAccount::syncIntervalSeconds),
      defaulted("folders", &MailAccount::folders),
      defaulted("signatureId", &MailAccount::signatureId),
      defaulted("lastSyncAt", &MailAccount::lastSyncAt),
  };
};

// Served by the Gmail API rather than IMAP and SMTP: provider exactly "google" and sign-in method
// exactly "oauth", letter case included.
inline bool is_google_oauth_account(const MailAccount& account) {
  // Both must hold: provider "google" with method "password" gives false, and so does "Google"
  // with "oauth".
  return account.provider == "google" && account.auth.method == "oauth";
}

// read_server_settings, read_server_settings_object, read_server_settings_array,
// read_server_settings_value, read_list_of_server_settings, read_list_of_server_settings_value,
// match_server_settings_field, write_server_settings, write_server_settings_pretty
KALVO_RECORD_FUNCTIONS(server_settings, ServerSettings);

// read_auth_settings, read_auth_settings_object, read_auth_settings_array,
// read_auth_settings_value, read_list_of_auth_settings, read_list_of_auth_settings_value,
// match_auth_settings_field, write_auth_settings, write_auth_settings_pretty
KALVO_RECORD_FUNCTIONS(auth_settings, AuthSettings);

// read_mail_folder, read_mail_folder_object, read_mail_folder_array, read_mail_folder_value,
// read_list_of_mail_folder, read_list_of_mail_folder_value, match_mail_folder_field,
// write_mail_folder, write_mail_folder_pretty
KALVO_RECORD_FUNCTIONS(mail_folder, MailFolder);

// read_mail_account, read_mail_account_object, read_mail_account_array, read_mail_account_value,
// read_list_of_mail_account, read_list_of_mail_account_value, match_mail_account_field,
// write_mail_account, write_mail_account_pretty
KALVO_RECORD_FUNCTIONS(mail_account, MailAccount);

} // namespace kalvo::records
