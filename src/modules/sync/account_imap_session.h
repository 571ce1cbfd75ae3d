#pragma once

// One IMAP connection of one account kept for a series of operations (the actions of a rule run,
// or of one synchronised batch), instead of a login per operation. It is opened when the first
// operation needs the server, and logged out when the session ends.
//
// A connection found closed (cut, timed out, or dropped after an answer that could not be read)
// is opened again once before the next operation. A command whose answer was lost is never sent
// again: it may have taken effect, so its operation fails with the client's text and the caller
// records that. An opening that fails spends the session: that operation and every later one
// fail at once with the opening's text, so a series does not wait on an unreachable server once
// per message.
//
// Belongs to the thread that made it, like the client it holds; never shared.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "modules/imap/client.h"
#include "modules/sync/imap_session.h"
#include "records/account_records.h"

namespace kalvo::sync {

class AccountImapSession {
public:
  // Connects to nothing yet. `context`'s services outlive the session.
  AccountImapSession(const Context& context, records::MailAccount account);
  // LOGOUT when a connection is open; its outcome changes nothing that was done.
  ~AccountImapSession();
  AccountImapSession(const AccountImapSession&) = delete;
  AccountImapSession& operator=(const AccountImapSession&) = delete;

  const records::MailAccount& account() const { return account_; }

  // The logged-in client for the next operation, opened (or opened again) as the header says.
  Result<imap::Client*> client();
  // SELECT, unless the mailbox is the one this connection selected last.
  Result<void> select(std::string_view mailbox);
  // The server's capabilities, asked with CAPABILITY once per connection.
  Result<imap::Capabilities> capabilities();
  // The mailboxes the server marks for the system folders (learn_system_mailboxes), learnt when
  // first asked for and kept for the rest of the session, over any connection it opens again.
  Result<const records::SystemMailboxes*> system_mailboxes();
  // After a failed command: what the connection has selected is no longer known.
  void forget_selection();

private:
  const Context& context_;
  records::MailAccount account_;
  std::optional<imap::Client> client_;
  std::optional<std::string> selected_;
  std::optional<imap::Capabilities> capabilities_;
  std::optional<records::SystemMailboxes> system_mailboxes_;
  // The failed opening that spent the session.
  std::optional<Error> spent_;
};

} // namespace kalvo::sync
