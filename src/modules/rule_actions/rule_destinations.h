#pragma once

// The folders a rule can target: the folder pickers' listing of an account, and the check that a
// chosen destination exists now in the rule's account, with the server's own names, kinds and
// paths put in place of whatever the caller sent. On an IMAP account a folder made in the app is
// a destination too, before its mailbox exists: the first move or copy into it creates the
// mailbox. Every listing, and every check but that of such a folder, is one server contact;
// nothing is cached between them.

#include <string>
#include <vector>

#include "common/result.h"
#include "modules/rule_actions/mail_backend.h"
#include "modules/settings/context.h"
#include "records/account_records.h"
#include "records/quick_rule_records.h"
#include "records/rule_records.h"
#include "records/rule_results.h"

namespace kalvo::rule_actions {

inline constexpr const char* kDestinationOfOtherAccountText =
    "A pasta selecionada não pertence à conta da regra.";
inline constexpr const char* kBlankDestinationText = "Selecione novamente a pasta de destino.";
inline constexpr const char* kImapFolderNotListedText =
    "A pasta de destino não pertence à conta conectada. Selecione novamente.";
inline constexpr const char* kValidatedFolderMismatchText =
    "A pasta remota validada não corresponde à conta selecionada.";
inline constexpr const char* kNotGmailDestinationText =
    "O destino selecionado não pertence ao provedor Gmail.";
inline constexpr const char* kFoldersAccountNotFoundText =
    "A conta não foi encontrada para listar pastas.";

// An action whose actionType is exactly "moveToFolder" or "copyToFolder".
bool is_folder_action(const records::RuleAction& action);

// The destination a folder action of `account` names: the provider is targetProvider, else
// "gmail" for a Google OAuth account, else the account's; the remote id is targetRemoteId
// trimmed; absent names, kinds and paths are empty.
records::RuleDestination rule_destination_from_action(const records::RuleAction& action,
                                                      const records::MailAccount& account);

// Writes a verified destination into the action's six target fields (the folder id is the
// remote id).
void write_destination_to_action(const records::RuleDestination& destination,
                                 records::RuleAction& action);

// Proves that `destination` is a folder of `account` on its server: the account id and a blank
// remote id are checked before any contact; then an IMAP listing (remote ids compared byte for
// byte) or one Gmail label lookup. The answer carries the server's provider, remote id, name,
// kind and path. On an IMAP account the id of one of its folders made in the app is proved by the
// account alone, listed on the server or not, and answered as list_account_rule_folders offers
// it; so is one of its system folders other than the inbox, named by its id or by the mailbox
// that stands for it on the server, once the listing shows that mailbox (the archive even when it
// does not: its first move creates it).
Result<records::RuleDestination>
validate_rule_destination(MailBackend& backend, const records::MailAccount& account,
                          const records::RuleDestination& destination);

// The destinations offered for the account's rules: the labels of a Google OAuth account; for any
// other, the server's mailboxes with each of the account's folders made in the app (kind
// "custom", with a name; not for the account "local") in place of the entry of its mailbox
// (sync::mailbox_of_folder), or added when the server does not list that mailbox yet: the
// folder's id as remote and folder id, its trimmed name as name and path, the account's provider
// and the kind "custom". The account's own sent, drafts, archive, trash and spam folders stand in
// the same way for the mailbox the server marks for them (else the fixed name), with their id as
// kind; the archive is added when the server has none. Sorted by path (compare_folder_options,
// stable). The server's entries taken out go to `replaced` when given.
Result<std::vector<records::RuleFolderOption>>
list_account_rule_folders(MailBackend& backend, const records::MailAccount& account,
                          std::vector<records::RuleFolderOption>* replaced = nullptr);

// Command list_rule_folders: list_account_rule_folders of the account, whether or not it is
// enabled.
Result<std::vector<records::RuleFolderOption>> list_rule_folders(const settings::Context& context,
                                                                 MailBackend& backend,
                                                                 const std::string& account_id);

} // namespace kalvo::rule_actions
