#pragma once

// One mail account of the configuration document, with its servers, sign-in and folders.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/defaults.h"

namespace kalvo::records {

struct ServerSettings {
  std::string host;
  std::uint16_t port = 0;
  std::string security = default_security();
  std::string username;
  friend bool operator==(const ServerSettings&, const ServerSettings&) = default;
};

struct AuthSettings {
  std::string method = "password";
  std::string username;
  std::optional<std::string> secretRef;
  std::optional<std::string> googleClientId;
  std::optional<std::string> googleClientSecret;
  std::optional<std::string> googleTenant;
  friend bool operator==(const AuthSettings&, const AuthSettings&) = default;
};

struct MailFolder {
  std::string id;
  std::string name;
  std::string kind;
  std::uint32_t unreadCount = 0;
  friend bool operator==(const MailFolder&, const MailFolder&) = default;
};

ServerSettings default_server_settings();
AuthSettings default_auth();

struct MailAccount {
  std::string id;
  std::string displayName;
  std::string email;
  std::string provider = default_provider();
  bool enabled = false;
  ServerSettings imap;
  ServerSettings smtp;
  AuthSettings auth;
  std::uint64_t syncIntervalSeconds = 900;
  std::vector<MailFolder> folders;
  std::optional<std::string> signatureId;
  std::optional<std::string> lastSyncAt;
  friend bool operator==(const MailAccount&, const MailAccount&) = default;
};

} // namespace kalvo::records
