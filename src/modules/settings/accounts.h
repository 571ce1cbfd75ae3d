#pragma once

// The folders a new account starts with. (Whether an account is served by the Gmail API is
// records::is_google_oauth_account.)

#include <vector>

#include "records/account_records.h"

namespace kalvo::settings {

// The seven system folders of a new account, each with its kind equal to its id and no unread
// mail: inbox, sent, drafts, archive, important, trash, spam.
std::vector<records::MailFolder> default_account_folders();

} // namespace kalvo::settings
