/*
 * Turns a compose request into a mail message, sends it over SMTP and stores a copy in the local
 * cache. The work has two stages: prepare_outgoing_message validates and builds without using the
 * network, and send_prepared_over_smtp takes its PreparedMessage, fetches the login secret, sends,
 * and then writes the copy. The PreparedMessage must come from the same account and request that
 * are passed to the second stage, because the copy is filled from those again. Errors come back as
 * Result values whose text is meant for the user.
 */
#include "modules/smtp/sending.h"

#include <fmt/format.h>

#include "common/text.h"
#include "modules/auth/account_secrets.h"
#include "modules/db/message_store.h"
#include "modules/google/tokens.h"
#include "modules/mime/preview.h"
#include "modules/net/base64.h"
#include "modules/settings/data_folder.h"

namespace kalvo::smtp {
namespace {

constexpr std::string_view kNoSecret = "Salve a senha ou senha de app da conta antes de enviar.";
constexpr std::string_view kAccountDisabled = "A conta selecionada esta desconectada.";
constexpr std::string_view kNoRecipient = "Informe pelo menos um destinatario.";
constexpr std::string_view kNoServer = "Configure o servidor SMTP antes de enviar.";

// Blank Cc or Bcc text is a success with no mailboxes. Only To must name someone, and
// prepare_outgoing_message checks that.
Result<std::vector<mime::Mailbox>> parse_optional_list(std::string_view text) {
  if (common::is_blank(text))
    return std::vector<mime::Mailbox>{};
  return parse_recipient_list(text);
}

// The SMTP envelope takes addresses without display names. Bcc has to be included, since the
// envelope decides who receives the mail. Duplicates stay: an address in both To and Cc is listed
// twice.
std::vector<std::string> bare_addresses(const PreparedMessage& prepared) {
  std::vector<std::string> addresses;
  addresses.reserve(prepared.to.size() + prepared.cc.size() + prepared.bcc.size());
  for (const auto* list : {&prepared.to, &prepared.cc, &prepared.bcc})
    for (const mime::Mailbox& mailbox : *list)
      addresses.push_back(mailbox.address);
  return addresses;
}

// The separator is added only once `joined` has text, so {"a", "b"} gives "a, b" and empty leading
// texts add no separator.
std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string joined;
  for (const std::string& text : texts) {
    if (!joined.empty())
      joined += separator;
    joined += text;
  }
  return joined;
}

} // namespace

Result<std::vector<mime::Mailbox>> parse_recipient_list(std::string_view text) {
  std::vector<mime::Mailbox> mailboxes;
  std::size_t start = 0;
  // `<=` allows one last pass with `start` equal to the size, where substr gives an empty piece
  // instead of throwing. For "a," that pass starts at 2, finds nothing and moves `start` to 3,
  // which ends the loop.
  while (start <= text.size()) {
    // find_first_of returns npos when no separator is left; std::min turns that into the end of
    // the text.
    const std::size_t end = std::min(text.find_first_of(",;", start), text.size());
    const std::string_view piece = common::trim(text.substr(start, end - start));
    // `start` moves on before the empty check; otherwise the `continue` would repeat the same
    // piece forever.
    start = end + 1;
    if (piece.empty())
      continue;
    auto mailbox = mime::parse_mailbox(piece);
    if (!mailbox)
      return fail(ErrorKind::invalid_input,
                  fmt::format("Destinatário inválido {}: {}", piece, mailbox.error()));
    mailboxes.push_back(std::move(*mailbox));
  }
  return mailboxes;
}

// Gives the formatted mailbox texts for display and for the sent copy, where bare_addresses gives
// what the envelope needs. Bcc recipients are part of the result.
std::vector<std::string> collect_recipient_addresses(const std::vector<mime::Mailbox>& to,
                                                     const std::vector<mime::Mailbox>& cc,
                                                     const std::vector<mime::Mailbox>& bcc) {
  std::vector<std::string> texts;
  texts.reserve(to.size() + cc.size() + bcc.size());
  for (const auto* list : {&to, &cc, &bcc})
    for (const mime::Mailbox& mailbox : *list)
      texts.push_back(mime::format_mailbox(mailbox));
  return texts;
}

// Keeps a value on one line so that a line break in it cannot begin another header. "Oi\r\nBcc: x"
// becomes "Oi  Bcc: x", with two spaces because CR and LF are replaced separately. sender_name
// uses it for display names too.
std::string sanitize_subject_line(std::string_view subject) {
  std::string line(subject);
  for (char& c : line)
    if (c == '\r' || c == '\n')
      c = ' ';
  return common::trimmed(line);
}

Result<mime::BuiltMessage> build_outgoing_message(const mime::OutgoingHeaders& headers,
                                                  const records::SendEmailRequest& request,
                                                  common::SystemTime date) {
  std::vector<mime::OutgoingAttachmentPart> parts;
  parts.reserve(request.attachments.size());
  for (const records::OutgoingAttachment& attachment : request.attachments) {
    // Every attachment is decoded before the message is built, so one that fails stops the whole
    // build and none is dropped silently.
    auto bytes = net::base64_decode(attachment.dataBase64);
    if (!bytes)
      return fail(ErrorKind::invalid_input,
                  fmt::format("Anexo {} inválido: {}", attachment.name, bytes.error()));
    parts.push_back({attachment.name, attachment.mimeType, std::move(*bytes)});
  }
  return mime::build_message(headers, request.body, parts, date);
}

std::string make_sent_preview(std::string_view body) {
  return mime::make_html_preview(body);
}

std::string pick_smtp_login_user(const records::MailAccount& account) {
  // The order is the priority: a user name set for SMTP wins over the account's general one, and
  // the e-mail address is the last resort.
  for (const std::string* name : {&account.smtp.username, &account.auth.username, &account.email})
    if (!common::is_blank(*name))
      return common::trimmed(*name);
  return "";
}

Result<std::string> load_smtp_login_secret(const google::Context& context,
                                           const records::MailAccount& account) {
  // send_prepared_over_smtp makes the same exact comparison to choose the login type. The two must
  // change together, or a token would be sent as a password or the reverse.
  if (account.auth.method == "oauth")
    return google::get_google_access_token(context, account);
  if (account.auth.secretRef)
    return auth::read_account_secret(context.settings.credentials, *account.auth.secretRef);
  return fail(ErrorKind::not_found, std::string(kNoSecret));
}

net::SmtpSecurity smtp_security_mode(std::string_view security) {
  if (common::ascii_iequals(security, "startTls"))
    return net::SmtpSecurity::start_tls;
  if (common::ascii_iequals(security, "sslTls"))
    return net::SmtpSecurity::implicit;
  return net::SmtpSecurity::none;
}

std::string describe_smtp_error(const Error& error) {
  return error.text;
}

std::string sender_name(const records::MailAccount& account, std::string_view address) {
  // One line; an account named after its own address has no name to show.
  std::string name = sanitize_subject_line(account.displayName);
  if (common::ascii_iequals(name, address))
    return "";
  return name;
}

Result<PreparedMessage> prepare_outgoing_message(const records::MailAccount& account,
                                                 const records::SendEmailRequest& request,
                                                 common::SystemTime date) {
  if (!account.enabled)
    return fail(ErrorKind::invalid_input, std::string(kAccountDisabled));
  PreparedMessage prepared;
  KALVO_TRY(prepared.to, parse_recipient_list(request.to));
  // Catches a To field such as " ; , ", which parses without error but names nobody.
  if (prepared.to.empty())
    return fail(ErrorKind::invalid_input, std::string(kNoRecipient));
  KALVO_TRY(prepared.cc, parse_optional_list(request.cc));
  KALVO_TRY(prepared.bcc, parse_optional_list(request.bcc));
  auto from = mime::parse_mailbox(common::trim(account.email));
  if (!from)
    return fail(ErrorKind::invalid_input, fmt::format("Remetente inválido: {}", from.error()));
  prepared.from = std::move(*from);
  // A name written in the account's e-mail field takes precedence; the display name only fills a
  // gap.
  if (prepared.from.name.empty())
    prepared.from.name = sender_name(account, prepared.from.address);
  // Must follow the parsing of all three lists, since it copies their texts as they are at this
  // point.
  prepared.recipients = collect_recipient_addresses(prepared.to, prepared.cc, prepared.bcc);
  mime::OutgoingHeaders headers{prepared.from, prepared.to, prepared.cc, prepared.bcc,
                                sanitize_subject_line(request.subject)};
  // In-Reply-To takes only the first id found. Text that yields no id leaves the header unset and
  // does not fail the send, while References below keeps all the ids parsed.
  if (request.inReplyTo) {
    auto ids = mime::parse_message_ids(*request.inReplyTo);
    if (!ids.empty())
      headers.in_reply_to = std::move(ids.front());
  }
  if (request.references)
    headers.references = mime::parse_message_ids(*request.references);
  KALVO_TRY(prepared.message, build_outgoing_message(headers, request, date));
  return prepared;
}

// Fills the cache row from the request as typed, so the subject here is not the one-line form used
// in the header. For account "a1" and uuid "u1" the id is "sent:a1:u1".
records::CachedMessage make_sent_copy(const records::MailAccount& account,
                                      const records::SendEmailRequest& request,
                                      const std::vector<std::string>& recipients,
                                      const std::string& sent_at, const std::string& uuid) {
  records::CachedMessage copy;
  copy.id = fmt::format("sent:{}:{}", account.id, uuid);
  copy.accountId = account.id;
  copy.folder = "sent";
  copy.fromAddr = account.email;
  // `recipients` comes from collect_recipient_addresses, so this field also names the Cc and Bcc
  // people, while ccAddr repeats the Cc text as typed.
  copy.toAddr = join(recipients, ", ");
  copy.ccAddr = request.cc;
  copy.subject = request.subject;
  copy.bodyPreview = make_sent_preview(request.body);
  copy.body = request.body;
  copy.rawHeaders = "";
  copy.receivedAt = sent_at;
  copy.isRead = true;
  copy.isImportant = false;
  copy.category = "Enviado";
  copy.hasAttachments = !request.attachments.empty();
  return copy;
}

Result<records::SendEmailResult> send_prepared_over_smtp(const Context& context,
                                                         const records::MailAccount& account,
                                                         const records::SendEmailRequest& request,
                                                         const PreparedMessage& prepared) {
  const std::string host = common::trimmed(account.smtp.host);
  // Checked before the secret is loaded, so an account without a server fails without a credential
  // read or a token request.
  if (host.empty() || account.smtp.port == 0)
    return fail(ErrorKind::invalid_input, std::string(kNoServer));
  KALVO_TRY(const std::string secret, load_smtp_login_secret(context.google, account));

  net::SmtpSendRequest send;
  send.host = host;
  send.port = account.smtp.port;
  send.security = smtp_security_mode(account.smtp.security);
  // An OAuth secret is an access token and needs XOAUTH2; a stored secret is sent as a password.
  send.login = account.auth.method == "oauth" ? net::SmtpLogin::xoauth2 : net::SmtpLogin::password;
  send.user = pick_smtp_login_user(account);
  send.secret = secret;
  send.envelope_from = prepared.from.address;
  send.envelope_to = bare_addresses(prepared);
  send.message = prepared.message.smtp_data;
  send.limits = context.limits;
  // A failed send returns here, before any copy is made, so "sent" gets no row for it. The error
  // kind is kept for the caller.
  if (auto sent = net::send_smtp_mail(context.tls_trust, send); !sent) {
    const Error error = sent.take_error();
    return fail(error.kind, describe_smtp_error(error));
  }

  // Read after the send succeeded. The same string goes into the cached copy and the result, so
  // the two agree; the message's own date was set earlier, in prepare_outgoing_message.
  const std::string sent_at = common::format_rfc3339_utc(context.google.clock.now());
  const records::CachedMessage copy =
      make_sent_copy(account, request, prepared.recipients, sent_at, context.new_uuid());
  const std::string cache =
      settings::resolve_cache_database_path(context.google.settings.environment).string();
  // The mail has already gone at this point, so a caller that retries on this error would send it
  // a second time.
  KALVO_CHECK(db::upsert_cached_message(cache, copy));
  return records::SendEmailResult{copy.id, sent_at, prepared.recipients,
                                  std::string(kSmtpSentMessage)};
}

} // namespace kalvo::smtp
