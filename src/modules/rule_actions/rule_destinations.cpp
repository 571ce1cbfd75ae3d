#include "modules/rule_actions/rule_destinations.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <utility>

#include "common/folder_order.h"
#include "common/text.h"
#include "modules/settings/config_store.h"
#include "modules/sync/imap_operations.h"
#include "records/local_account.h"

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

// Only an IMAP account's folders made in the app become mailboxes when mail first goes there.
bool has_custom_destinations(const records::MailAccount& account) {
  return !records::is_google_oauth_account(account) && !records::is_local_account(account.id);
}

// A folder made in the app without a name has no mailbox to stand for.
bool is_named_custom_folder(const records::MailFolder& folder) {
  return folder.kind == "custom" && !common::is_blank(folder.name);
}

// An option the account's own folder stands for, by its id; `kind` tells the page what it is.
records::RuleFolderOption own_folder_option(const records::MailAccount& account,
                                            const records::MailFolder& folder, std::string name,
                                            std::string kind) {
  return records::RuleFolderOption{
      .accountId = account.id,
      .folderId = folder.id,
      .remoteId = folder.id,
      .name = name,
      .path = name,
      .provider = account.provider,
      .kind = std::move(kind),
  };
}

records::RuleFolderOption custom_folder_option(const records::MailAccount& account,
                                               const records::MailFolder& folder) {
  return own_folder_option(account, folder, common::trimmed(folder.name), "custom");
}

// The system folders whose mailboxes the server may give any name (the inbox is always INBOX).
constexpr std::array<std::string_view, 5> kServerSystemFolders{"sent", "drafts", "archive", "trash",
                                                               "spam"};

// The account's own system folder of this id, when its mail can go to the server's mailbox.
const records::MailFolder* own_system_folder(const records::MailAccount& account,
                                             std::string_view folder_id) {
  if (!has_custom_destinations(account) ||
      std::ranges::find(kServerSystemFolders, folder_id) == kServerSystemFolders.end())
    return nullptr;
  const auto found = std::ranges::find_if(account.folders, [&](const records::MailFolder& folder) {
    return folder.id == folder_id && folder.kind != "custom";
  });
  return found == account.folders.end() ? nullptr : &*found;
}

// Mail a rule moves there is cached in the account's own folder, which the page shows.
records::RuleFolderOption system_folder_option(const records::MailAccount& account,
                                               const records::MailFolder& folder) {
  return own_folder_option(account, folder,
                           common::is_blank(folder.name) ? folder.id : common::trimmed(folder.name),
                           folder.id);
}

// The account's own system folder that a destination names, by its id or by the mailbox that
// stands for it on the server, when the server has that mailbox; the archive always, for its
// first move creates it.
std::optional<records::RuleFolderOption>
own_system_destination(const records::MailAccount& account, const records::FolderListing& listing,
                       std::string_view remote_id) {
  const records::MailFolder* folder = own_system_folder(account, remote_id);
  if (!folder) {
    const auto stood_for = listing.system.folder_of(remote_id);
    if (stood_for)
      folder = own_system_folder(account, *stood_for);
  }
  if (!folder)
    return std::nullopt;
  const std::string mailbox = sync::mailbox_of_folder(account, folder->id, listing.system);
  if (folder->id != "archive" &&
      std::ranges::find(listing.folders, mailbox, &records::RuleFolderOption::remoteId) ==
          listing.folders.end())
    return std::nullopt;
  return system_folder_option(account, *folder);
}

// The account's folders made in the app, as rule destinations.
std::vector<records::RuleFolderOption> custom_folder_options(const records::MailAccount& account) {
  std::vector<records::RuleFolderOption> options;
  if (!has_custom_destinations(account))
    return options;
  for (const records::MailFolder& folder : account.folders) {
    if (is_named_custom_folder(folder))
      options.push_back(custom_folder_option(account, folder));
  }
  return options;
}

} // namespace

Result<std::vector<records::RuleFolderOption>>
list_account_rule_folders(MailBackend& backend, const records::MailAccount& account,
                          std::vector<records::RuleFolderOption>* replaced) {
  KALVO_TRY(records::FolderListing listing, backend.list_folders(account));
  std::vector<records::RuleFolderOption>& folders = listing.folders;
  // The app's own folders become mailboxes of IMAP accounts only; Gmail's labels are listed as
  // they are.
  if (records::is_google_oauth_account(account))
    return std::move(folders);
  const auto custom = custom_folder_options(account);
  if (custom.empty() && !has_custom_destinations(account))
    return std::move(folders);
  // Mailbox names are compared byte for byte, as the move's own check before its CREATE does.
  for (std::string_view id : kServerSystemFolders) {
    const records::MailFolder* folder = own_system_folder(account, id);
    if (!folder)
      continue;
    const std::string mailbox = sync::mailbox_of_folder(account, id, listing.system);
    const auto listed = std::ranges::find(folders, mailbox, &records::RuleFolderOption::remoteId);
    if (listed == folders.end()) {
      if (id == "archive")
        folders.push_back(system_folder_option(account, *folder));
      continue;
    }
    if (replaced)
      replaced->push_back(std::move(*listed));
    *listed = system_folder_option(account, *folder);
  }
  // Two folders of one name share a mailbox: the first stands for it.
  std::set<std::string, std::less<>> taken;
  for (const records::RuleFolderOption& option : custom) {
    std::string mailbox = sync::mailbox_of_folder(account, option.remoteId, listing.system);
    const auto listed = std::ranges::find(folders, mailbox, &records::RuleFolderOption::remoteId);
    if (!taken.insert(std::move(mailbox)).second)
      continue;
    if (listed == folders.end()) {
      folders.push_back(option);
      continue;
    }
    // Mail a rule moves there is then cached in the app's folder, not under the mailbox name.
    if (replaced)
      replaced->push_back(std::move(*listed));
    *listed = option;
  }
  std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
    return common::compare_folder_options(a.path, b.path);
  });
  return std::move(folders);
}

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
    // The account's own folder needs no server: its mailbox is made when mail first goes there.
    const auto custom = custom_folder_options(account);
    if (const auto own = std::ranges::find(custom, remote_id, &records::RuleFolderOption::remoteId);
        own != custom.end())
      return from_option(account, *own);
    KALVO_TRY(const auto listing, backend.list_folders(account));
    if (const auto own = own_system_destination(account, listing, remote_id))
      return from_option(account, *own);
    const auto& folders = listing.folders;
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
  return list_account_rule_folders(backend, *account);
}

} // namespace kalvo::rule_actions
