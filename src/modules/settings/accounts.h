#pragma once

// The mail accounts of "config.json": the folders a new account starts with, and the account
// editor's commands, which keep the password in the credential store and never in the document.
// (Whether an account is served by the Gmail API is records::is_google_oauth_account.)

#include <string_view>
#include <vector>

#include "common/result.h"
#include "modules/settings/context.h"
#include "records/account_records.h"
#include "records/account_requests.h"
#include "records/config_records.h"

namespace kalvo::settings {

// The seven system folders of a new account, each with its kind equal to its id and no unread
// mail: inbox, sent, drafts, archive, important, trash, spam.
std::vector<records::MailFolder> default_account_folders();

// Command upsert_mail_account. The account is the input's id, else the first account whose
// address matches (trimmed, ASCII case ignored), else a new one. A secret that is not blank is
// written under "account:{id}:mail-secret" before "config.json" is touched, and stays written
// whatever fails later. Cached mail that names the account's address is then handed to it, and
// the document saved. Returns the saved document.
Result<records::AppConfig> upsert_mail_account(const Context& context,
                                               const records::MailAccountInput& input);

// Command remove_mail_account: deletes the account's credential-store entries (its secretRef,
// unless that names one of the application's own entries, then its Google token record, then
// its mail password, stopping at the first failure), then the account, its signatures and its
// rules; the cache keeps its mail. An unknown id still saves the document. Returns it.
Result<records::AppConfig> remove_mail_account(const Context& context, std::string_view account_id);

} // namespace kalvo::settings
