#include "modules/google/google_accounts.h"

#include <algorithm>
#include <string>

#include "common/text.h"
#include "modules/settings/accounts.h"

namespace kalvo::google {

GmailServerSettings make_gmail_server_settings(std::string_view email) {
  return {
      .imap = {"imap.gmail.com", 993, "sslTls", std::string(email)},
      .smtp = {"smtp.gmail.com", 465, "sslTls", std::string(email)},
  };
}

void merge_default_folders(records::MailAccount& account) {
  for (auto& folder : settings::default_account_folders()) {
    const bool present = std::any_of(account.folders.begin(), account.folders.end(),
                                     [&](const auto& own) { return own.id == folder.id; });
    if (!present)
      account.folders.push_back(std::move(folder));
  }
}

const records::MailAccount* find_google_account_by_email(const records::AppConfig& config,
                                                         std::string_view email) {
  for (const auto& account : config.accounts)
    if (account.provider == "google" && common::ascii_iequals(account.email, email))
      return &account;
  return nullptr;
}

namespace {

template <class Config> auto* account_with_id(Config& config, std::string_view account_id) {
  for (auto& account : config.accounts)
    if (account.id == account_id)
      return &account;
  return static_cast<decltype(&config.accounts.front())>(nullptr);
}

} // namespace

records::MailAccount* find_account_by_id(records::AppConfig& config, std::string_view account_id) {
  return account_with_id(config, account_id);
}

const records::MailAccount* find_account_by_id(const records::AppConfig& config,
                                               std::string_view account_id) {
  return account_with_id(config, account_id);
}

void upsert_google_account(records::AppConfig& config, std::string_view account_id,
                           std::string_view display_name, std::string_view email,
                           std::string_view key) {
  records::MailAccount* existing = find_account_by_id(config, account_id);
  records::MailAccount account;
  if (existing) {
    account = *existing;
  } else {
    account.id = std::string(account_id);
    account.syncIntervalSeconds = 900;
    account.folders = settings::default_account_folders();
  }
  const std::string_view name = common::trim(display_name);
  account.displayName = std::string(name.empty() ? email : name);
  account.email = std::string(email);
  account.provider = "google";
  account.enabled = true;
  account.auth.method = "oauth";
  account.auth.username = std::string(email);
  account.auth.secretRef = std::string(key);
  account.auth.googleClientId.reset();
  account.auth.googleClientSecret.reset();
  auto servers = make_gmail_server_settings(email);
  account.imap = std::move(servers.imap);
  account.smtp = std::move(servers.smtp);
  merge_default_folders(account);
  if (existing)
    *existing = std::move(account);
  else
    config.accounts.push_back(std::move(account));
}

} // namespace kalvo::google
