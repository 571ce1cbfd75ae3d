#include "modules/rule_actions/rule_saving.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include <fmt/format.h>

#include "common/text.h"
#include "modules/db/rule_store.h"
#include "modules/rule_actions/forwarding_mail_backend.h"
#include "modules/rule_actions/rule_destinations.h"
#include "modules/rules/rule_validation.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"

namespace kalvo::rule_actions {
namespace {

// The servers as one save sees them: an IMAP account's folders are listed at its first folder
// action, and that listing proves every later destination of the account in the same save, so
// a save costs one listing (and one connection) per account rather than one per action.
class ListingOncePerAccount final : public ForwardingMailBackend {
public:
  using ForwardingMailBackend::ForwardingMailBackend;

  Result<records::FolderListing> list_folders(const records::MailAccount& account) override {
    if (const auto listed = listings_.find(account.id); listed != listings_.end())
      return listed->second;
    KALVO_TRY(auto listing, ForwardingMailBackend::list_folders(account));
    listings_.emplace(account.id, listing);
    return listing;
  }

private:
  std::map<std::string, records::FolderListing, std::less<>> listings_;
};

// Checks the enabled rule's account and proves its folder destinations, in action order.
Result<void> verify_rule_destinations(MailBackend& backend,
                                      const std::vector<records::MailAccount>& accounts,
                                      records::MailRule& rule) {
  const auto account = std::ranges::find(accounts, rule.accountId, &records::MailAccount::id);
  if (account == accounts.end())
    return fail(ErrorKind::not_found,
                fmt::format("A conta da regra \"{}\" não existe.", rule.name));
  if (!account->enabled)
    return fail(ErrorKind::invalid_input,
                fmt::format("A conta da regra \"{}\" não está conectada.", rule.name));
  for (records::RuleAction& action : rule.actions) {
    if (!is_folder_action(action))
      continue;
    if (!action.targetRemoteId || common::is_blank(*action.targetRemoteId))
      return fail(
          ErrorKind::invalid_input,
          fmt::format("Selecione novamente a pasta de destino da regra \"{}\".", rule.name));
    KALVO_TRY(const auto verified,
              validate_rule_destination(backend, *account,
                                        rule_destination_from_action(action, *account)));
    write_destination_to_action(verified, action);
  }
  return {};
}

} // namespace

Result<records::AppConfig> save_mail_rules(const settings::Context& context, MailBackend& backend,
                                           std::vector<records::MailRule> rules) {
  KALVO_TRY(const auto config, settings::load_app_config(context));
  auto normalized = rules::normalize_mail_rules(std::move(rules), config.accounts);
  KALVO_CHECK(rules::validate_mail_rules(normalized, config.accounts));
  ListingOncePerAccount servers(backend);
  for (records::MailRule& rule : normalized) {
    if (rule.enabled)
      KALVO_CHECK(verify_rule_destinations(servers, config.accounts, rule));
  }

  const std::string db = settings::resolve_cache_database_path(context.environment).string();
  KALVO_TRY(auto stored, db::replace_mail_rules(db, normalized, std::nullopt));
  return settings::update_app_config(context, [&](records::AppConfig& latest) -> Result<void> {
    latest.rules = stored;
    return {};
  });
}

} // namespace kalvo::rule_actions
