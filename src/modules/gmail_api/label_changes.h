#pragma once

// Changes to a Google account's messages, made as Gmail label changes: moves between the system
// folders, read and starred flags, the trash and permanent deletion. Each operation that takes a
// cached message id reads the Gmail id out of it, refusing one of another form before any token
// is asked for, then gets the account's access token. None reads or writes the cache: the caller
// changes the cached row after a success. Nothing is retried and nothing already sent is undone.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "modules/google/context.h"
#include "records/account_records.h"

namespace kalvo::gmail_api {

// Moves the message from `current_folder` (the folder the cache holds it in) to `destination`.
// The system folders "spam", "trash", "inbox", "archive" and "important" (exactly so) are label
// changes of their own; every other destination is a label of the account, moved to with
// move_gmail_message_to_label.
Result<void> move_gmail_message(const google::Context& context, const records::MailAccount& account,
                                std::string_view message_id, std::string_view current_folder,
                                std::string_view destination);

// One modify request; both lists are always sent, an empty one as [].
Result<void> modify_gmail_message_labels(const google::Context& context,
                                         std::string_view access_token, std::string_view gmail_id,
                                         const std::vector<std::string>& add,
                                         const std::vector<std::string>& remove);

// Permanent: delete_gmail_message; otherwise into Gmail's trash.
Result<void> trash_gmail_message(const google::Context& context,
                                 const records::MailAccount& account, std::string_view message_id,
                                 bool permanent);

// Read removes "UNREAD"; unread adds it.
Result<void> set_gmail_message_read(const google::Context& context,
                                    const records::MailAccount& account,
                                    std::string_view message_id, bool read);

// Starred adds "STARRED"; not starred removes "STARRED" and "IMPORTANT".
Result<void> set_gmail_message_starred(const google::Context& context,
                                       const records::MailAccount& account,
                                       std::string_view message_id, bool starred);

// One DELETE; a message already gone (404) counts as deleted.
Result<void> delete_gmail_message(const google::Context& context, std::string_view access_token,
                                  std::string_view gmail_id);

// One DELETE per distinct Gmail id of the list; ids of another form are skipped. The token is
// fetched first, even for an empty list. The first failure stops and is returned; what was
// deleted before it stays deleted.
Result<void> delete_gmail_messages_permanently(const google::Context& context,
                                               const records::MailAccount& account,
                                               const std::vector<std::string>& message_ids);

} // namespace kalvo::gmail_api
