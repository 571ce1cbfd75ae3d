#include "modules/rule_actions/rule_destinations.h"

#include <algorithm>

#include "common/text.h"
#include "modules/settings/config_store.h"

namespace kalvo::rule_actions {
namespace {

records::RuleDestination from_option(const records::MailAccount& account,
                                     const records::RuleFolderOption& option) {
  return records::RuleDestination{
      .accountId = account.id,
      .provider = option.provider,
      .remoteId = option.remoteId,
      .displayName = option.name,
      .type = option.kind,
      .fullPath = option.path,
  };
}

} // namespace

bool is_folder_action(const records::RuleAction& action) {
  return action.actionType == "moveToFolder" || action.actionType == "copyToFolder";
}

records::RuleDestination rule_destination_from_action(const records::RuleAction& action,
                                                      const records::MailAccount& account) {
  std::string provider;
  if (action.targetProvider)
    provider = *action.targetProvider;
  else if (records::is_google_oauth_account(account))
    provider = "gmail";
  else
    provider = account.provider;
  return records::RuleDestination{
      .accountId = account.id,
      .provider = std::move(provider),
      .remoteId = action.targetRemoteId ? common::trimmed(*action.targetRemoteId) : std::string(),
      .displayName = action.targetFolderName.value_or(std::string()),
      .type = action.targetFolderType.value_or(std::string()),
      .fullPath = action.targetFolderPath.value_or(std::string()),
  };
}

void write_destination_to_action(const records::RuleDestination& destination,
                                 records::RuleAction& action) {
  action.targetFolderId = destination.remoteId;
  action.targetRemoteId = destination.remoteId;
  action.targetFolderName = destination.displayName;
  action.targetProvider = destination.provider;
  action.targetFolderType = destination.type;
  action.targetFolderPath = destination.fullPath;
}

Result<records::RuleDestination>
validate_rule_destination(MailBackend& backend, const records::MailAccount& account,
                          const records::RuleDestination& destination) {
  if (destination.accountId != account.id)
    return fail(ErrorKind::invalid_input, kDestinationOfOtherAccountText);
  const std::string remote_id = common::trimmed(destination.remoteId);
  if (remote_id.empty())
    return fail(ErrorKind::invalid_input, kBlankDestinationText);

  if (!records::is_google_oauth_account(account)) {
    KALVO_TRY(const auto folders, backend.list_imap_folders(account));
    const auto found = std::ranges::find(folders, remote_id, &records::RuleFolderOption::remoteId);
    if (found == folders.end())
      return fail(ErrorKind::not_found, kImapFolderNotListedText);
    if (found->accountId != account.id)
      return fail(ErrorKind::protocol, kValidatedFolderMismatchText);
    return from_option(account, *found);
  }

  if (destination.provider != "gmail")
    return fail(ErrorKind::invalid_input, kNotGmailDestinationText);
  KALVO_TRY(const auto label, backend.verify_gmail_label(account, remote_id));
  if (label.accountId != account.id || label.remoteId != remote_id)
    return fail(ErrorKind::protocol, kValidatedFolderMismatchText);
  return from_option(account, label);
}

Result<std::vector<records::RuleFolderOption>> list_rule_folders(const settings::Context& context,
                                                                 MailBackend& backend,
                                                                 const std::string& account_id) {
  KALVO_TRY(const auto config, settings::load_app_config(context));
  const auto account = std::ranges::find(config.accounts, account_id, &records::MailAccount::id);
  if (account == config.accounts.end())
    return fail(ErrorKind::not_found, kFoldersAccountNotFoundText);
  if (records::is_google_oauth_account(*account))
    return backend.list_gmail_label_folders(*account);
  return backend.list_imap_folders(*account);
}

} // namespace kalvo::rule_actions
