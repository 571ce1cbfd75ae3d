#pragma once

// Sending over SMTP: the recipient lists, the message built by mime from the compose request,
// the login, the transport chosen by the account's security, and the read copy kept in "sent".
// The choice between SMTP and the Gmail API is the caller's: this module only speaks SMTP.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/uuid.h"
#include "modules/google/context.h"
#include "modules/mime/outgoing_message.h"
#include "modules/net/smtp_transport.h"
#include "modules/net/tls_trust.h"
#include "records/account_records.h"
#include "records/mail_results.h"
#include "records/send_requests.h"

namespace kalvo::smtp {

inline constexpr std::string_view kSmtpSentMessage = "E-mail enviado pelo SMTP configurado.";

// The referenced services outlive every call that is given the context.
struct Context {
  // The credential store, the settings, the clock and the Google token endpoint.
  const google::Context& google;
  // The roots the SMTP servers' certificates are verified against.
  const net::TlsTrust& tls_trust;
  // 60 s to connect and for each server response.
  net::SmtpLimits limits{};
  // The id of each sent copy.
  common::UuidSource new_uuid = common::new_uuid_v4;
};

// The text split at every "," and ";", each piece trimmed, empty pieces skipped, each parsed as
// one mailbox; the first bad piece fails with "Destinatário inválido {piece}: {error}".
Result<std::vector<mime::Mailbox>> parse_recipient_list(std::string_view text);

// The mailbox texts of the To, Cc and Bcc lists, in that order.
std::vector<std::string> collect_recipient_addresses(const std::vector<mime::Mailbox>& to,
                                                     const std::vector<mime::Mailbox>& cc,
                                                     const std::vector<mime::Mailbox>& bcc);

// Each CR and LF replaced by one space, then trimmed at both ends.
std::string sanitize_subject_line(std::string_view subject);

// The message of the request under these headers: the HTML body, then the attachments decoded
// from standard padded Base64 ("Anexo {name} inválido: {error}" when one does not decode).
Result<mime::BuiltMessage> build_outgoing_message(const mime::OutgoingHeaders& headers,
                                                  const records::SendEmailRequest& request,
                                                  common::SystemTime date);

// The list preview of a sent message. Its body is the HTML the compose editor wrote, so the
// preview reads its character references as the text the person typed.
std::string make_sent_preview(std::string_view body);

// The first of `smtp.username`, `auth.username` and `email` not blank, trimmed; "" when none.
std::string pick_smtp_login_user(const records::MailAccount& account);

// A Google access token for `auth.method` exactly "oauth"; else the password stored under the
// account's `secretRef`; without one, "Salve a senha ou senha de app da conta antes de enviar.".
Result<std::string> load_smtp_login_secret(const google::Context& context,
                                           const records::MailAccount& account);

// How the security setting is spoken: "startTls" and "sslTls" in any ASCII letter case, so a
// case slip never sends the password in the clear; "none" and every other value plain.
net::SmtpSecurity smtp_security_mode(std::string_view security);

// The SMTP client's own text, without a prefix.
std::string describe_smtp_error(const Error& error);

// What the checks and the builder hand on to the SMTP send.
struct PreparedMessage {
  mime::Mailbox from;
  std::vector<mime::Mailbox> to;
  std::vector<mime::Mailbox> cc;
  std::vector<mime::Mailbox> bcc;
  std::vector<std::string> recipients; // collect_recipient_addresses
  mime::BuiltMessage message;
};

// The name From shows for the account: its `displayName` on one line, trimmed; "" when blank or
// when it is the address itself.
std::string sender_name(const records::MailAccount& account, std::string_view address);

// The account's enabled state, the recipients, the sender (with sender_name) and the built
// message with the request's In-Reply-To and References, checked and made in that order;
// nothing leaves the machine.
Result<PreparedMessage> prepare_outgoing_message(const records::MailAccount& account,
                                                 const records::SendEmailRequest& request,
                                                 common::SystemTime date);

// The read copy of a sent message as the cache keeps it in "sent".
records::CachedMessage make_sent_copy(const records::MailAccount& account,
                                      const records::SendEmailRequest& request,
                                      const std::vector<std::string>& recipients,
                                      const std::string& sent_at, const std::string& uuid);

// The server settings, the login, the send, then the sent copy stored in the cache; a failed
// store is returned although the message has gone.
Result<records::SendEmailResult> send_prepared_over_smtp(const Context& context,
                                                         const records::MailAccount& account,
                                                         const records::SendEmailRequest& request,
                                                         const PreparedMessage& prepared);

} // namespace kalvo::smtp
