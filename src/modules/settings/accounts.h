#pragma once

// Account facts that the configuration writer and the mail modules share.

#include <vector>

#include "records/account_records.h"

namespace kalvo::settings {

// True when the account is served by the Gmail API: provider exactly "google" and auth method
// exactly "oauth" (letter case counts, nothing is trimmed). Every other account goes over IMAP
// and SMTP.
bool is_google_oauth_account(const records::MailAccount& account);

// The seven system folders of a new account, each with its kind equal to its id and no unread
// mail: inbox, sent, drafts, archive, important, trash, spam.
std::vector<records::MailFolder> default_account_folders();

} // namespace kalvo::settings
