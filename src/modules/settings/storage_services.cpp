/*
 * Forwards the storage calls of the settings module to the database and rule modules. The object
 * behind the interface keeps no state: each database call names its database by path, and the rule
 * checks work only on the lists passed in. Results and errors go back as the modules return them.
 * The class is local to this file, so callers reach it through the factory at the end.
 */
#include "modules/settings/storage_services.h"

#include <utility>

#include "modules/db/cache_database.h"
#include "modules/db/message_queries.h"
#include "modules/db/rule_store.h"
#include "modules/rules/rule_validation.h"

namespace kalvo::settings {

namespace {

// Calls the real modules.
class RealServices final : public StorageServices {
public:
  Result<void> open_cache_database(const std::string& db) override {
    return db::open_cache_database(db);
  }
  Result<void> copy_cache_database(const std::string& source, const std::string& target) override {
    return db::copy_cache_database(source, target);
  }
  Result<std::uint64_t> reassign_cached_messages_by_address(const std::string& db,
                                                            const std::string& account_id,
                                                            const std::string& address) override {
    return db::reassign_cached_messages_by_address(db, account_id, address);
  }
  Result<bool> is_config_rules_migrated(const std::string& db) override {
    return db::is_config_rules_migrated(db);
  }
  Result<void> mark_config_rules_migrated(const std::string& db) override {
    return db::mark_config_rules_migrated(db);
  }
  Result<std::vector<records::MailRule>> load_mail_rules(const std::string& db) override {
    return db::load_mail_rules(db);
  }
  Result<std::vector<records::MailRule>>
  replace_mail_rules(const std::string& db, const std::vector<records::MailRule>& rules,
                     std::optional<std::string_view> backup_label) override {
    // The rule store takes an owned string, so the view is copied. No label stays no label, which
    // is different from an empty one.
    std::optional<std::string> label;
    if (backup_label)
      label.emplace(*backup_label);
    return db::replace_mail_rules(db, rules, label);
  }
  std::vector<records::MailRule>
  normalize_mail_rules(std::vector<records::MailRule> rules,
                       const std::vector<records::MailAccount>& accounts) override {
    return rules::normalize_mail_rules(std::move(rules), accounts);
  }
  Result<void> validate_mail_rules(const std::vector<records::MailRule>& rules,
                                   const std::vector<records::MailAccount>& accounts) override {
    return rules::validate_mail_rules(rules, accounts);
  }
};

} // namespace

// The caller owns the object and must keep it alive while a settings context refers to it.
std::unique_ptr<StorageServices> make_storage_services() {
  return std::make_unique<RealServices>();
}

} // namespace kalvo::settings
