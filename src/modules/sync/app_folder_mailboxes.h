#pragma once

// The server mailbox of a cached folder, and the folders made in the app, which become mailboxes
// of their own the first time mail goes there.

#include <string>
#include <string_view>

#include "common/result.h"
#include "modules/imap/client.h"
#include "records/account_records.h"

namespace kalvo::sync {

// The mailbox of a folder id: a folder made in the app (kind "custom") is the mailbox of its
// name, trimmed, never a system folder's (records::custom_folder_mailbox: "INBOX (Kalvo)" for a
// folder named "inbox"); every other id maps as map_folder_to_mailbox maps it. A folder made in the
// app that is a destination of a copy or a move is created on the server (CREATE) in that
// conversation when the server does not list it yet.
std::string mailbox_of_folder(const records::MailAccount& account, std::string_view folder_id);

// The account's folder made in the app with this id, if it is one.
const records::MailFolder* custom_folder(const records::MailAccount& account,
                                         std::string_view folder_id);

// The mailbox behind a folder id, refused before connecting when no mailbox can carry that name
// (a line break or a NUL: the client's own text).
Result<std::string> target_mailbox(const records::MailAccount& account, std::string_view folder_id);

// Whether the server lists the mailbox, asked after a refused SELECT: a mailbox that does not
// exist holds nothing to remove. A NO leaves the connection usable for the question.
Result<bool> mailbox_exists(imap::Client& client, std::string_view mailbox);

// A folder made in the app becomes its mailbox the first time mail goes there: created when the
// server does not list it yet. Every other destination is the server's own.
Result<void> ensure_destination(imap::Client& client, const records::MailAccount& account,
                                std::string_view folder_id, std::string_view mailbox);

} // namespace kalvo::sync
