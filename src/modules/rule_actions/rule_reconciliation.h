#pragma once

// Bringing the folder actions of one account's rules into line with the folders its server has
// now: destinations that still exist take the server's names, paths and kinds; an enabled rule
// whose destination vanished waits, disabled, until the folder is back and is then enabled again.
// A rule that was already disabled keeps its state and its lastError.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "modules/rule_actions/mail_backend.h"
#include "modules/settings/context.h"
#include "records/config_records.h"
#include "records/rule_records.h"
#include "records/rule_results.h"

namespace kalvo::rule_actions {

inline constexpr const char* kReconcileAccountNotFoundText =
    "A conta não foi encontrada para reconciliar as regras.";
inline constexpr const char* kReconcileAccountDisabledText =
    "A conta não está conectada para reconciliar as regras.";
// What a rule waiting for its destination carries in lastError (no final period).
inline constexpr const char* kWaitingForDestinationText = "Selecione novamente a pasta de destino";

// Reconciles, in place, the folder actions of the rules of `account_id` with `folders`, the
// account's listing; rules of other accounts are not looked at. Answers whether anything changed.
bool reconcile_rules_with_folders(std::vector<records::MailRule>& rules,
                                  std::string_view account_id,
                                  const std::vector<records::RuleFolderOption>& folders);

// Command reconcile_rule_destinations. Lists the account's folders once (list_account_rule_folders)
// and reconciles its rules with them and with the server's entries the app's folders stand in
// for. Only
// when a rule changed: the rule store is replaced (backup "remote-destination-reconciliation"),
// then the stored list goes into "config.json" through update_app_config; when that save fails
// the previous rows are put back exactly. Only the account's rules are validated before the
// store; those of other accounts go in as loaded. The answer carries the listing.
Result<records::RuleDestinationsResult>
reconcile_rule_destinations(const settings::Context& context, MailBackend& backend,
                            const std::string& account_id);

} // namespace kalvo::rule_actions
