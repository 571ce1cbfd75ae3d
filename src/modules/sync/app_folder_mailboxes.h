#pragma once

// The server mailbox of a cached folder, and the folders made in the app, which become mailboxes
// of their own the first time mail goes there.

#include <string>
#include <string_view>

#include "common/result.h"
#include "modules/imap/client.h"
#include "records/account_records.h"
#include "records/system_mailboxes.h"

namespace kalvo::sync {

// The mailbox of a folder id on a server whose system mailboxes are `server` (what a session
// learnt, learn_system_mailboxes; empty: the fixed names): a folder made in the app (kind
// "custom") is the mailbox of its name, trimmed, never a system mailbox's
// (records::custom_folder_mailbox: "INBOX (Kalvo)" for a folder named "inbox", "Lixeira (Kalvo)"
// for one named "Lixeira" where the server's trash is "Lixeira"); every other id maps as
// map_folder_to_mailbox maps it. A folder made in the app, or the archive, that is a destination
// of a copy or a move is created on the server (CREATE) in that conversation when the server does
// not list it yet.
std::string mailbox_of_folder(const records::MailAccount& account, std::string_view folder_id,
                              const records::SystemMailboxes& server);

// Whether the mailbox of a folder id depends on what the server marks: a system folder's other
// than the inbox, and a folder made in the app, which must not take such a mailbox. Only then
// need the server's system mailboxes be learnt.
bool depends_on_system_mailboxes(const records::MailAccount& account, std::string_view folder_id);

// The account's folder made in the app with this id, if it is one.
const records::MailFolder* custom_folder(const records::MailAccount& account,
                                         std::string_view folder_id);

// A folder id refused before connecting when no mailbox can carry its name (a line break or a
// NUL: the client's own text). The server's own mailboxes always can.
Result<void> check_mailbox_name(const records::MailAccount& account, std::string_view folder_id);

// Whether the server lists the mailbox, asked after a refused SELECT: a mailbox that does not
// exist holds nothing to remove. A NO leaves the connection usable for the question.
Result<bool> mailbox_exists(imap::Client& client, std::string_view mailbox);

// A folder made in the app becomes its mailbox the first time mail goes there: created when the
// server does not list it yet. So does the archive where `server` (the destination server's
// system mailboxes, learnt) marks none: not every server has one. Every other destination is the
// server's own.
Result<void> ensure_destination(imap::Client& client, const records::MailAccount& account,
                                std::string_view folder_id, std::string_view mailbox,
                                const records::SystemMailboxes& server);

} // namespace kalvo::sync
