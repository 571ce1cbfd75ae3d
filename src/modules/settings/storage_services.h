#pragma once

// What the settings module uses of the cache database, the rule store and the rule
// normalisation: one small interface, so the configuration store can be tested against a fake
// that counts calls or fails on demand, and runs against the real modules otherwise.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/account_records.h"
#include "records/rule_records.h"

namespace kalvo::settings {

class StorageServices {
public:
  virtual ~StorageServices() = default;

  // The cache database: create or upgrade the schema; copy a legacy database to a new path;
  // hand cached mail naming an address to its account.
  virtual Result<void> open_cache_database(const std::string& db) = 0;
  virtual Result<void> copy_cache_database(const std::string& source,
                                           const std::string& target) = 0;
  virtual Result<std::uint64_t> reassign_cached_messages_by_address(const std::string& db,
                                                                    const std::string& account_id,
                                                                    const std::string& address) = 0;

  // The rule store and its marker of the one-time move of the document's rules.
  virtual Result<bool> is_config_rules_migrated(const std::string& db) = 0;
  virtual Result<void> mark_config_rules_migrated(const std::string& db) = 0;
  virtual Result<std::vector<records::MailRule>> load_mail_rules(const std::string& db) = 0;
  virtual Result<std::vector<records::MailRule>>
  replace_mail_rules(const std::string& db, const std::vector<records::MailRule>& rules,
                     std::optional<std::string_view> backup_label) = 0;

  // Rule normalisation and validation against the accounts of the document.
  virtual std::vector<records::MailRule>
  normalize_mail_rules(std::vector<records::MailRule> rules,
                       const std::vector<records::MailAccount>& accounts) = 0;
  virtual Result<void> validate_mail_rules(const std::vector<records::MailRule>& rules,
                                           const std::vector<records::MailAccount>& accounts) = 0;
};

// The services over the real cache database and rule modules; the composition root makes them.
std::unique_ptr<StorageServices> make_storage_services();

} // namespace kalvo::settings
