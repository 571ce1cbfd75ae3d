/*
 * Chooses between the Gmail and IMAP servers by whether the account uses Google OAuth.
 */
#include "modules/sync/account_mail_server.h"

#include "records/account_records.h"

namespace kalvo::sync {

MailServer& AccountMailServer::target(const records::MailAccount& account) {
  if (records::is_google_oauth_account(account))
    return gmail_;
  return imap_;
}

std::unique_ptr<MailServer>
AccountMailServer::open_account_session(const records::MailAccount& account) {
  // The call is qualified to reach the base class; unqualified, it would re-enter this override
  // without end.
  if (records::is_google_oauth_account(account))
    return MailServer::open_account_session(account);
  return imap_.open_account_session(account);
}

} // namespace kalvo::sync
