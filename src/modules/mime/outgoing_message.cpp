/*
 * Builds an outgoing mail from headers, an HTML body and attachments, and converts mailboxes and
 * message ids between text and checked values. build_message refuses a mail without sender or
 * recipient, fills a GMime message, attaches the body and files, and serialises it. Bcc recipients
 * go in only after the first serialisation, so the text for SMTP does not name them while the
 * second copy does. On the way, malformed ids are dropped, malformed media types replaced and file
 * names stripped of control characters.
 */
#include "modules/mime/outgoing_message.h"

#include <algorithm>

#include "common/text.h"
#include "modules/mime/gmime_support.h"
#include "modules/mime/html_text.h"

namespace kalvo::mime {
namespace {

using detail::ObjectPtr;

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kPlainFallback = "text/plain; charset=utf-8";

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there, hence
// below 0x20, and accented text would count as control characters.
bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// An RFC 2045 token: printable ASCII without space and the tspecials.
bool is_token(std::string_view text) {
  constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return c > ' ' && c < 0x7F && kSpecials.find(c) == std::string_view::npos;
  });
}

// Only what stands before the first ";" must be two tokens around a slash; parameters are checked
// for control characters alone. "text/html; charset=x" passes, "pdf" has no slash, and "a/b/c"
// fails because a token cannot hold the second slash.
bool is_media_type(std::string_view text) {
  if (has_control(text))
    return false;
  const std::string_view main = common::trim(text.substr(0, text.find(';')));
  const std::size_t slash = main.find('/');
  return slash != std::string_view::npos && is_token(main.substr(0, slash)) &&
         is_token(main.substr(slash + 1));
}

// A file name goes into a header parameter: a control character there has no business in a
// name and must not reach the header's text.
std::string header_safe_file_name(std::string_view name) {
  std::string safe(name);
  for (char& c : safe)
    if (const auto byte = static_cast<unsigned char>(c); byte < 0x20 || byte == 0x7F)
      c = ' ';
  return safe;
}

struct FormatOptionsFree {
  void operator()(GMimeFormatOptions* options) const { g_mime_format_options_free(options); }
};

ObjectPtr<GMimeDataWrapper> content_of(std::string_view bytes) {
  ObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  return ObjectPtr<GMimeDataWrapper>(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
}

ObjectPtr<GMimePart> text_part(const char* subtype, std::string_view content) {
  ObjectPtr<GMimePart> part(g_mime_part_new_with_type("text", subtype));
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", "utf-8");
  g_mime_part_set_content(part.get(), content_of(content).get());
  // Comes after the content is set because GMime scans that content to choose; the 7-bit
  // constraint rules out sending non-ASCII bytes as they are.
  g_mime_part_set_content_encoding(part.get(), g_mime_part_get_best_content_encoding(
                                                   part.get(), GMIME_ENCODING_CONSTRAINT_7BIT));
  return part;
}

ObjectPtr<GMimeMultipart> body_part(std::string_view html) {
  ObjectPtr<GMimeMultipart> alternative(g_mime_multipart_new_with_subtype("alternative"));
  // Text in its canonical form, CRLF-ended, whichever transfer encoding is chosen.
  std::string text;
  for (char c : plain_text_of_html(html)) {
    if (c == '\n')
      text += '\r';
    text += c;
  }
  // The order matters: in multipart/alternative the last part is the preferred one, so a reader
  // that shows HTML takes it and others fall back to the plain text.
  g_mime_multipart_add(alternative.get(), GMIME_OBJECT(text_part("plain", text).get()));
  g_mime_multipart_add(alternative.get(), GMIME_OBJECT(text_part("html", html).get()));
  return alternative;
}

// Accepts one id in angle brackets with something on both sides of its last "@"; the shortest is
// "<a@b>", five characters. Blanks, control characters, non-ASCII bytes and inner brackets are
// refused, so an accepted id cannot break a header line or hide a second id.
bool is_message_id(std::string_view id) {
  if (id.size() < 5 || id.front() != '<' || id.back() != '>')
    return false;
  const std::string_view inside = id.substr(1, id.size() - 2);
  const std::size_t at = inside.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == inside.size())
    return false;
  return std::all_of(inside.begin(), inside.end(),
                     [](char c) { return c > ' ' && c < 0x7F && c != '<' && c != '>'; });
}

ObjectPtr<GMimePart> attachment_part(const OutgoingAttachmentPart& attachment) {
  const std::string media_type = outgoing_media_type(attachment.media_type);
  ObjectPtr<GMimeContentType> type(
      g_mime_content_type_parse(detail::parser_options(), media_type.c_str()));
  ObjectPtr<GMimePart> part(g_mime_part_new());
  g_mime_object_set_content_type(GMIME_OBJECT(part.get()), type.get());
  g_mime_part_set_content(part.get(), content_of(attachment.content).get());
  // Base64 is used whatever the content holds, so binary bytes and the line ends of text files
  // come through unchanged.
  g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
  g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
  const std::string name = header_safe_file_name(attachment.file_name);
  g_mime_part_set_filename(part.get(), name.c_str());
  return part;
}

void add_mailboxes(GMimeMessage* message, GMimeAddressType type,
                   const std::vector<Mailbox>& mailboxes) {
  for (const Mailbox& mailbox : mailboxes)
    g_mime_message_add_mailbox(message, type, mailbox.name.c_str(), mailbox.address.c_str());
}

// CRLF is the line end SMTP requires. A non-ASCII parameter, such as a file name, is written in
// RFC 2231 form rather than as encoded words.
std::string serialise(GMimeMessage* message) {
  std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> options(g_mime_format_options_new());
  g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
  g_mime_format_options_set_param_encoding_method(options.get(),
                                                  GMIME_PARAM_ENCODING_METHOD_RFC2231);
  return detail::take_string(g_mime_object_to_string(GMIME_OBJECT(message), options.get()));
}

} // namespace

std::vector<std::string> parse_message_ids(std::string_view text) {
  std::vector<std::string> ids;
  // The search resumes one past each "<", not past the ">", so a stray bracket does not lose an
  // id: in "<<a@b>" the first try is refused for its inner bracket and the second yields "<a@b>".
  // Order and duplicates are kept.
  for (std::size_t open = text.find('<'); open != std::string_view::npos;
       open = text.find('<', open + 1)) {
    const std::size_t close = text.find('>', open);
    if (close == std::string_view::npos)
      break;
    const std::string_view id = text.substr(open, close - open + 1);
    if (is_message_id(id))
      ids.emplace_back(id);
  }
  return ids;
}

Result<Mailbox> parse_mailbox(std::string_view text) {
  // Refusing control characters first also rules out a NUL, at which the C string given to GMime
  // would end early.
  if (has_control(text))
    return fail(ErrorKind::invalid_input, "o endereço contém um caractere de controle");
  const std::string owned(text);
  ObjectPtr<InternetAddressList> list(
      internet_address_list_parse(detail::parser_options(), owned.c_str()));
  if (!list || internet_address_list_length(list.get()) == 0)
    return fail(ErrorKind::invalid_input, "nenhum endereço encontrado");
  if (internet_address_list_length(list.get()) > 1)
    return fail(ErrorKind::invalid_input, "mais de um endereço");
  InternetAddress* address = internet_address_list_get_address(list.get(), 0);
  if (!INTERNET_ADDRESS_IS_MAILBOX(address))
    return fail(ErrorKind::invalid_input, "um grupo não é um endereço de caixa postal");
  const char* spec = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
  const std::string addr = spec ? spec : "";
  // Both sides of the last "@" are required, so "nome", "@dominio" and "nome@" are all refused.
  const std::size_t at = addr.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == addr.size())
    return fail(ErrorKind::invalid_input, "o endereço precisa de usuário e domínio (nome@dominio)");
  const char* name = internet_address_get_name(address);
  return Mailbox{name ? name : "", addr};
}

std::string format_mailbox(const Mailbox& mailbox) {
  ObjectPtr<InternetAddress> address(
      internet_address_mailbox_new(mailbox.name.c_str(), mailbox.address.c_str()));
  // FALSE leaves a non-ASCII name as it is instead of turning it into RFC 2047 words, so the
  // result is for reading, not for a raw header.
  return detail::take_string(internet_address_to_string(address.get(), nullptr, FALSE));
}

// A blank type gives application/octet-stream, a malformed one such as "pdf" gives the text/plain
// fallback, and any other is kept with its parameters and letter case.
std::string outgoing_media_type(std::string_view media_type) {
  const std::string_view trimmed = common::trim(media_type);
  if (trimmed.empty())
    return std::string(kOctetStream);
  if (!is_media_type(trimmed))
    return std::string(kPlainFallback);
  return std::string(trimmed);
}

Result<BuiltMessage> build_message(const OutgoingHeaders& headers, std::string_view html,
                                   std::span<const OutgoingAttachmentPart> attachments,
                                   common::SystemTime date) {
  if (headers.from.address.empty())
    return fail(ErrorKind::invalid_input, "A mensagem não tem remetente.");
  if (headers.to.empty() && headers.cc.empty() && headers.bcc.empty())
    return fail(ErrorKind::invalid_input, "A mensagem não tem destinatário.");
  detail::parser_options(); // GMime started

  ObjectPtr<GMimeMessage> message(g_mime_message_new(TRUE));
  GMimeMessage* m = message.get();
  add_mailboxes(m, GMIME_ADDRESS_TYPE_FROM, {headers.from});
  add_mailboxes(m, GMIME_ADDRESS_TYPE_TO, headers.to);
  add_mailboxes(m, GMIME_ADDRESS_TYPE_CC, headers.cc);
  g_mime_message_set_subject(m, headers.subject.c_str(), "utf-8");

  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
  GDateTime* when = g_date_time_new_from_unix_utc(seconds);
  g_mime_message_set_date(m, when);
  g_date_time_unref(when);
  // Without an "@", rfind gives npos and npos + 1 wraps to 0, so the whole address is taken. A
  // domain that is not a token, such as an address literal in square brackets or a non-ASCII name,
  // gives way to "localhost".
  const std::string domain = headers.from.address.substr(headers.from.address.rfind('@') + 1);
  const bool usable_domain = is_token(domain);
  g_mime_message_set_message_id(
      m, detail::take_string(
             g_mime_utils_generate_message_id(usable_domain ? domain.c_str() : "localhost"))
             .c_str());

  // Only ids that stand as they are: nothing from the request reaches a header unchecked.
  if (is_message_id(headers.in_reply_to))
    g_mime_object_set_header(GMIME_OBJECT(m), "In-Reply-To", headers.in_reply_to.c_str(), nullptr);
  // Malformed ids are left out one by one: "<a@b>", "x", "<c@d>" gives "<a@b> <c@d>". If none is
  // left, the header is not written.
  std::string references;
  for (const std::string& id : headers.references) {
    if (!is_message_id(id))
      continue;
    if (!references.empty())
      references += ' ';
    references += id;
  }
  if (!references.empty())
    g_mime_object_set_header(GMIME_OBJECT(m), "References", references.c_str(), nullptr);

  // Without attachments the alternative body is itself the top part; otherwise a multipart/mixed
  // holds it first, then the attachments in the caller's order. Each parent takes its own
  // reference, so the temporaries may go.
  if (attachments.empty()) {
    g_mime_message_set_mime_part(m, GMIME_OBJECT(body_part(html).get()));
  } else {
    ObjectPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(body_part(html).get()));
    for (const OutgoingAttachmentPart& attachment : attachments)
      g_mime_multipart_add(mixed.get(), GMIME_OBJECT(attachment_part(attachment).get()));
    g_mime_message_set_mime_part(m, GMIME_OBJECT(mixed.get()));
  }

  BuiltMessage built;
  built.smtp_data = serialise(m);
  if (headers.bcc.empty()) {
    built.with_bcc = built.smtp_data;
  } else {
    // Changes the same message object, so the second text keeps the Message-ID and date of the
    // first.
    add_mailboxes(m, GMIME_ADDRESS_TYPE_BCC, headers.bcc);
    built.with_bcc = serialise(m);
  }
  return built;
}

} // namespace kalvo::mime
