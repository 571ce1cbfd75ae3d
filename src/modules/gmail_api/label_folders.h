#pragma once

// A Google account's labels as the folders rules can name: the folder options of the rule
// editor, the check that one chosen label still exists, and the rule actions that name a label
// (adding one, moving to one). "archive", in any letter case and with blanks around it, stands
// for Gmail's archive, which has no label. Nothing here reads or writes the cache or the
// configuration.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "modules/google/context.h"
#include "records/account_records.h"
#include "records/gmail_api_records.h"
#include "records/rule_results.h"

namespace kalvo::gmail_api {

// Every label of the account but "CHAT", "STARRED" and "UNREAD", and the archive entry, sorted
// by name in the folder-option order; of options with the same remote id one after the other
// only the first stays.
Result<std::vector<records::RuleFolderOption>>
list_gmail_label_folders(const google::Context& context, const records::MailAccount& account);

// The option of the label `remote_id` names (trimmed), as Gmail confirms it now; the archive
// entry without any request.
Result<records::RuleFolderOption> verify_gmail_label(const google::Context& context,
                                                     const records::MailAccount& account,
                                                     std::string_view remote_id);

// "archive" for the archive, else the id of the first label whose id is the trimmed destination
// exactly.
Result<std::string> resolve_gmail_target_label(const std::vector<records::GmailLabel>& labels,
                                               std::string_view destination);

// Adds the destination label to the message and returns its id; the archive is no label to add.
Result<std::string> apply_gmail_label(const google::Context& context,
                                      const records::MailAccount& account,
                                      std::string_view message_id, std::string_view destination);

// Moves the message to the destination label and returns the resolved label id ("TRASH",
// "INBOX", "archive" or the label's id), from which the caller tells the folder it shows in now.
Result<std::string> move_gmail_message_to_label(const google::Context& context,
                                                const records::MailAccount& account,
                                                std::string_view message_id,
                                                std::string_view destination);

// The Portuguese name of a system label ("INBOX", "SENT", "DRAFT", "TRASH", "SPAM",
// "IMPORTANT"), else the label's own name.
std::string gmail_label_display_name(const records::GmailLabel& label);

} // namespace kalvo::gmail_api
