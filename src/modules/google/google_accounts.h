#pragma once

// How a Google sign-in creates or updates its account in the configuration document.

#include <string_view>

#include "records/account_records.h"
#include "records/config_records.h"

namespace kalvo::google {

struct GmailServerSettings {
  records::ServerSettings imap;
  records::ServerSettings smtp;
};

// Google's IMAP (993) and SMTP (465) servers for Gmail over implicit TLS, signed in as `email`.
GmailServerSettings make_gmail_server_settings(std::string_view email);

// Appends each default folder whose id the account lacks, in the defaults' order; the account's
// own folders keep their order, names, kinds and counts.
void merge_default_folders(records::MailAccount& account);

// The first account whose provider is exactly "google" and whose address equals `email`,
// ASCII letter case ignored.
const records::MailAccount* find_google_account_by_email(const records::AppConfig& config,
                                                         std::string_view email);

// The account whose id is exactly `account_id`.
records::MailAccount* find_account_by_id(records::AppConfig& config, std::string_view account_id);
const records::MailAccount* find_account_by_id(const records::AppConfig& config,
                                               std::string_view account_id);

// Makes the account of `account_id` a connected Google account of `email` whose token record is
// under `key`: updated in place (interval, signature, last synchronisation, tenant and folders
// kept, the default folders merged in), or appended as a new enabled account with the default
// folders. A blank display name gives the address.
void upsert_google_account(records::AppConfig& config, std::string_view account_id,
                           std::string_view display_name, std::string_view email,
                           std::string_view key);

} // namespace kalvo::google
