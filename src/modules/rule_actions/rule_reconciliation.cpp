#include "modules/rule_actions/rule_reconciliation.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "common/text.h"
#include "modules/rule_actions/rule_destinations.h"
#include "modules/rule_actions/rule_set_store.h"
#include "modules/rules/rule_validation.h"
#include "modules/settings/config_store.h"

namespace kalvo::rule_actions {
namespace {

// The action's remote id: targetRemoteId trimmed when not blank, else targetFolderId trimmed when
// not blank, else none.
std::optional<std::string> action_remote_id(const records::RuleAction& action) {
  for (const auto* field : {&action.targetRemoteId, &action.targetFolderId}) {
    if (*field) {
      std::string id = common::trimmed(**field);
      if (!id.empty())
        return id;
    }
  }
  return std::nullopt;
}

// Refreshes or clears one folder action; answers whether its destination was found.
bool reconcile_action(records::RuleAction& action,
                      const std::vector<records::RuleFolderOption>& folders, bool& changed) {
  const auto remote_id = action_remote_id(action);
  const auto found =
      remote_id ? std::ranges::find(folders, *remote_id, &records::RuleFolderOption::remoteId)
                : folders.end();
  if (found == folders.end()) {
    if (action.targetRemoteId) {
      action.targetRemoteId.reset();
      changed = true;
    }
    return false;
  }
  const records::RuleAction before = action;
  action.targetFolderId = found->remoteId;
  action.targetRemoteId = found->remoteId;
  action.targetFolderName = found->name;
  action.targetProvider = found->provider;
  action.targetFolderType = found->kind;
  action.targetFolderPath = found->path;
  if (!settings::compare_rule_actions(before, action))
    changed = true;
  return true;
}

std::vector<records::MailRule> rules_of_account(const std::vector<records::MailRule>& rules,
                                                std::string_view account_id) {
  std::vector<records::MailRule> own;
  std::ranges::copy_if(rules, std::back_inserter(own),
                       [&](const records::MailRule& rule) { return rule.accountId == account_id; });
  return own;
}

} // namespace

bool reconcile_rules_with_folders(std::vector<records::MailRule>& rules,
                                  std::string_view account_id,
                                  const std::vector<records::RuleFolderOption>& folders) {
  bool changed = false;
  for (records::MailRule& rule : rules) {
    if (rule.accountId != account_id)
      continue;
    bool has_folder_action = false;
    bool any_missing = false;
    for (records::RuleAction& action : rule.actions) {
      if (!is_folder_action(action))
        continue;
      has_folder_action = true;
      if (!reconcile_action(action, folders, changed))
        any_missing = true;
    }
    if (!has_folder_action)
      continue;
    if (any_missing) {
      // Only an enabled rule is made to wait: the waiting text is what enables a rule again, so
      // writing it into a rule the person had switched off would switch it on behind their back.
      if (rule.enabled) {
        rule.enabled = false;
        rule.lastError = kWaitingForDestinationText;
        changed = true;
      }
    } else if (rule.lastError == kWaitingForDestinationText) {
      // Only a rule that waited for its destination comes back; one the user or the account
      // check disabled stays as it is.
      rule.enabled = true;
      rule.lastError.reset();
      changed = true;
    }
  }
  return changed;
}

Result<records::RuleDestinationsResult>
reconcile_rule_destinations(const settings::Context& context, MailBackend& backend,
                            const std::string& account_id) {
  KALVO_TRY(auto config, settings::load_app_config(context));
  const auto account = std::ranges::find(config.accounts, account_id, &records::MailAccount::id);
  if (account == config.accounts.end())
    return fail(ErrorKind::not_found, kReconcileAccountNotFoundText);
  if (!account->enabled)
    return fail(ErrorKind::invalid_input, kReconcileAccountDisabledText);
  // A rule that names the mailbox of a folder made in the app by the server's name stays valid,
  // although the listing offers the app's folder in its place.
  std::vector<records::RuleFolderOption> destinations;
  KALVO_TRY(auto folders, list_account_rule_folders(backend, *account, &destinations));
  destinations.insert(destinations.begin(), folders.begin(), folders.end());

  const std::vector<records::MailRule> previous = config.rules;
  std::vector<records::MailRule> reconciled = config.rules;
  if (!reconcile_rules_with_folders(reconciled, account_id, destinations))
    return records::RuleDestinationsResult{.config = std::move(config),
                                           .folders = std::move(folders)};
  // Stored as every rule set is: normalised and validated. Normalisation gives a waiting rule
  // its folder id back as remote id, as every load would; without it each call would clear the
  // id again and store the same waiting rule anew, raising its revision each time.
  auto normalized = rules::normalize_mail_rules(std::move(reconciled), config.accounts);
  if (normalized == previous)
    return records::RuleDestinationsResult{.config = std::move(config),
                                           .folders = std::move(folders)};
  // Only this account's rules are what was reconciled; the others are carried over as every load
  // left them, so a broken rule of another account (one migrated without checks whose account
  // was removed since) cannot stop this account's reconciliation.
  KALVO_CHECK(
      rules::validate_mail_rules(rules_of_account(normalized, account_id), config.accounts));

  KALVO_TRY(auto saved,
            store_rule_set(context, normalized, "remote-destination-reconciliation", previous,
                           {.reverted = "A reconciliação foi revertida porque a configuração "
                                        "não pôde ser salva: {}",
                            .restore_failed = "A reconciliação falhou e a reversão também "
                                              "falhou: {}. {}"}));
  return records::RuleDestinationsResult{.config = std::move(saved), .folders = std::move(folders)};
}

} // namespace kalvo::rule_actions
