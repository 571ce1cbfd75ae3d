#pragma once

// The IMAP session of an account: the login user, the secret (a stored password, or a Google
// access token for "oauth"), one implicit-TLS connection and its login, the texts of IMAP
// failures, and the mailbox behind a folder id. A session serves one operation and belongs to the
// thread that opened it; nothing here is pooled or shared.

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "modules/google/context.h"
#include "modules/imap/client.h"
#include "modules/net/tls_stream.h"
#include "modules/net/tls_trust.h"
#include "records/account_records.h"
#include "records/system_mailboxes.h"

namespace kalvo::sync {

// The limits of every IMAP session: a silent server must not hold an account's work for ever.
inline constexpr imap::Limits kImapSessionLimits{
    .time = {.connect = std::chrono::seconds(30), .io = std::chrono::seconds(120)}};

// The referenced services outlive every call that is given the context.
struct Context {
  // The credential store, the settings and the Google token endpoint.
  google::Context google;
  // The roots the IMAP servers' certificates are verified against.
  const net::TlsTrust& tls_trust;
  imap::Limits imap_limits = kImapSessionLimits;
  // Where IMAP connections come from; none: implicit TLS verified against `tls_trust`.
  const net::StreamConnector* imap_connector = nullptr;
};

// The first of the `imap` username, the `auth` username and the `email` that is not blank,
// trimmed; the trimmed `email` (empty) when all three are blank.
std::string pick_imap_login_user(const records::MailAccount& account);

// The account's Google access token when its `auth` method is exactly "oauth"; else the password
// stored under its `secretRef`.
Result<std::string> load_imap_login_secret(const google::Context& context,
                                           const records::MailAccount& account);

// Checks the security, connects to the trimmed host over implicit TLS and logs in: AUTHENTICATE
// XOAUTH2 for "oauth", LOGIN otherwise. Only a logged-in session is returned; any failure closes
// what was opened.
Result<imap::Client> connect_imap_session(const records::MailAccount& account,
                                          std::string_view login_user, std::string_view secret,
                                          const net::TlsClient& tls,
                                          const imap::Limits& limits = kImapSessionLimits);
// The same through `connector`.
Result<imap::Client> connect_imap_session(const records::MailAccount& account,
                                          std::string_view login_user, std::string_view secret,
                                          const net::StreamConnector& connector,
                                          const imap::Limits& limits = kImapSessionLimits);

// pick_imap_login_user, load_imap_login_secret, then connect_imap_session through the context's
// connector, or a TLS client over its trust, in that order: the secret is read before the
// security is checked.
Result<imap::Client> open_imap_session(const Context& context, const records::MailAccount& account);

// The IMAP client's own text, unchanged.
std::string describe_imap_error(const Error& error);
// The same for a failed login; `client` is closed.
std::string describe_imap_login_error(const Error& error, imap::Client& client);

// "inbox", "sent", "drafts", "archive", "trash" and "spam" (exactly, case counting) to their
// fixed mailboxes; any other id, trimmed.
std::string map_folder_to_mailbox(std::string_view folder_id);
// The same on a server whose system mailboxes are known: a system folder is the mailbox the
// server marks for it, else its fixed mailbox.
std::string map_folder_to_mailbox(std::string_view folder_id,
                                  const records::SystemMailboxes& server);

// The mailboxes the logged-in server marks for the system folders: one LIST "" *, with RETURN
// (SPECIAL-USE) when the server announces SPECIAL-USE, else read from the plain LIST's
// attributes. A mailbox that cannot be selected (\Noselect, \NonExistent) stands for nothing. A
// server that refuses the LIST marks nothing, so every system folder keeps its fixed mailbox; a
// failure that closes the connection fails.
Result<records::SystemMailboxes> learn_system_mailboxes(imap::Client& client);
// What the entries of such a LIST mark, in the server's order.
records::SystemMailboxes marked_system_mailboxes(std::span<const imap::MailboxEntry> entries);
// The options of that LIST: RETURN (SPECIAL-USE) when the server announces SPECIAL-USE.
imap::ListOptions system_mailbox_list_options(const imap::Client& client);

} // namespace kalvo::sync
