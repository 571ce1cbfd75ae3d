/*
 * Turns an account record into a logged-in IMAP client and folder ids into mailbox names.
 * open_imap_session settles the login user, the secret and the transport in turn, and a step that
 * fails returns its error before the next one runs. Both connect_imap_session overloads then share
 * one template, which checks the security, connects and logs in. With the session open,
 * learn_system_mailboxes can ask the server for its marked mailboxes, and its answer feeds
 * map_folder_to_mailbox. No state is kept between calls.
 */
#include "modules/sync/imap_session.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/text.h"
#include "modules/auth/account_secrets.h"
#include "modules/google/tokens.h"
#include "records/system_mailboxes.h"

namespace kalvo::sync {

std::string pick_imap_login_user(const records::MailAccount& account) {
  for (std::string_view candidate :
       {std::string_view(account.imap.username), std::string_view(account.auth.username)}) {
    // Blankness is judged after trimming: an imap username of " \t " is passed over, and an auth
    // username of " bob " then gives "bob".
    if (!common::trim(candidate).empty()) {
      return common::trimmed(candidate);
    }
  }
  // A blank email is no error here: the caller gets an empty user.
  return common::trimmed(account.email);
}

Result<std::string> load_imap_login_secret(const google::Context& context,
                                           const records::MailAccount& account) {
  // Letter case counts, so "OAuth" takes the password path below. The oauth path never looks at
  // `secretRef`.
  if (account.auth.method == "oauth") {
    return google::get_google_access_token(context, account);
  }
  // The reference is used as stored, without trimming, so a stray space makes it name another
  // entry.
  if (account.auth.secretRef) {
    return auth::read_account_secret(context.settings.credentials, *account.auth.secretRef);
  }
  return fail(ErrorKind::not_found, "Salve a senha ou senha de app da conta antes de sincronizar.");
}

namespace {

template <typename Connection>
Result<imap::Client> connect_and_log_in(const records::MailAccount& account,
                                        std::string_view login_user, std::string_view secret,
                                        const Connection& connection, const imap::Limits& limits) {
  // This stands before the connect, so a refused account opens no connection. It holds for a
  // custom connector too.
  if (account.imap.security != "sslTls") {
    return fail(ErrorKind::invalid_input,
                "O teste de sincronização IMAP real usa SSL/TLS. Configure a porta 993.");
  }
  auto client =
      imap::Client::connect(common::trim(account.imap.host), account.imap.port, connection, limits);
  if (!client) {
    Error error = client.take_error();
    // The kind travels beside the text, so a caller can still tell a timeout from a refusal.
    return Error{describe_imap_error(error), error.kind};
  }
  auto login = account.auth.method == "oauth" ? client->authenticate_xoauth2(login_user, secret)
                                              : client->login(login_user, secret);
  if (!login) {
    Error error = login.take_error();
    // The client is connected but not logged in at this point; the call closes it.
    return Error{describe_imap_login_error(error, *client), error.kind};
  }
  return client;
}

} // namespace

Result<imap::Client> connect_imap_session(const records::MailAccount& account,
                                          std::string_view login_user, std::string_view secret,
                                          const net::TlsClient& tls, const imap::Limits& limits) {
  return connect_and_log_in(account, login_user, secret, tls, limits);
}

Result<imap::Client> connect_imap_session(const records::MailAccount& account,
                                          std::string_view login_user, std::string_view secret,
                                          const net::StreamConnector& connector,
                                          const imap::Limits& limits) {
  return connect_and_log_in(account, login_user, secret, connector, limits);
}

Result<imap::Client> open_imap_session(const Context& context,
                                       const records::MailAccount& account) {
  const std::string user = pick_imap_login_user(account);
  auto secret = load_imap_login_secret(context.google, account);
  if (!secret) {
    return secret.take_error();
  }
  // With a connector set, no TLS client is created and `tls_trust` goes unused here.
  if (context.imap_connector) {
    return connect_imap_session(account, user, *secret, *context.imap_connector,
                                context.imap_limits);
  }
  auto tls = net::TlsClient::create(context.tls_trust);
  if (!tls) {
    return tls.take_error();
  }
  return connect_imap_session(account, user, *secret, *tls, context.imap_limits);
}

std::string describe_imap_error(const Error& error) {
  return error.text;
}

std::string describe_imap_login_error(const Error& error, imap::Client& client) {
  client.close();
  return error.text;
}

std::string map_folder_to_mailbox(std::string_view folder_id) {
  return map_folder_to_mailbox(folder_id, records::SystemMailboxes{});
}

std::string map_folder_to_mailbox(std::string_view folder_id,
                                  const records::SystemMailboxes& server) {
  if (auto mailbox = server.mailbox_of(folder_id))
    return std::move(*mailbox);
  return common::trimmed(folder_id);
}

imap::ListOptions system_mailbox_list_options(const imap::Client& client) {
  return {.special_use = client.capabilities().has("SPECIAL-USE")};
}

records::SystemMailboxes marked_system_mailboxes(std::span<const imap::MailboxEntry> entries) {
  records::SystemMailboxes server;
  for (const imap::MailboxEntry& entry : entries) {
    // All attributes are checked before any is used, because \Noselect may follow a special-use
    // attribute in the same entry. Attribute names compare without regard to case.
    const bool selectable = std::ranges::none_of(entry.attributes, [](const std::string& a) {
      return common::ascii_iequals(a, "\\Noselect") || common::ascii_iequals(a, "\\NonExistent");
    });
    if (!selectable)
      continue;
    // A mailbox with two special-use attributes is marked for both folders; other attributes are
    // passed over.
    for (const std::string& attribute : entry.attributes)
      if (const auto folder = records::special_use_folder(attribute))
        server.mark(*folder, entry.name);
  }
  return server;
}

Result<records::SystemMailboxes> learn_system_mailboxes(imap::Client& client) {
  auto entries = client.list("", "*", system_mailbox_list_options(client));
  if (!entries) {
    // The connection's state, not the error's kind, decides whether the failure is passed on.
    if (!client.is_open())
      return entries.take_error();
    return records::SystemMailboxes{};
  }
  return marked_system_mailboxes(*entries);
}

} // namespace kalvo::sync
