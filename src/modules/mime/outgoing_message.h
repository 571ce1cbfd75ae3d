#pragma once

// Outgoing mail: mailboxes parsed from and written to their RFC 5322 text form, and the builder
// of one finished message (From, To, Cc, Bcc, Subject, Date, Message-ID, In-Reply-To and
// References, an HTML body with its text beside it, and attachments). One built message has two
// serialisations: the one handed to an SMTP server, without the Bcc header, since every recipient
// would read it there, and the full one.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/time.h"

namespace kalvo::mime {

struct Mailbox {
  std::string name;    // the display name, empty when none
  std::string address; // "local@domain"
  friend bool operator==(const Mailbox&, const Mailbox&) = default;
};

// One mailbox: an address alone, or a display name and the address in angle brackets. Fails
// (kind invalid_input) with a text of its own for anything else: no address, several, a group,
// an address without a local part or domain, or a control character anywhere.
Result<Mailbox> parse_mailbox(std::string_view text);
// The address alone, or the display name (quoted when a plain phrase cannot hold it) and the
// address in angle brackets.
std::string format_mailbox(const Mailbox& mailbox);

struct OutgoingHeaders {
  Mailbox from;
  std::vector<Mailbox> to;
  std::vector<Mailbox> cc;
  std::vector<Mailbox> bcc;
  std::string subject; // one line: callers replace line breaks
  // The message answered, and the thread it belongs to, oldest first: message ids with their
  // angle brackets, as parse_message_ids gives them. Empty for a new message.
  std::string in_reply_to{};
  std::vector<std::string> references{};
};

// Every "<...>" in the text that is a message id that can go into a header as it is: printable
// ASCII without blanks or angle brackets inside, an "@" between a left and a right part. Other
// text, and ids that are not such, are left out.
std::vector<std::string> parse_message_ids(std::string_view text);

struct OutgoingAttachmentPart {
  std::string file_name;
  // As the user's side gave it: trimmed here, "application/octet-stream" when empty, and
  // "text/plain; charset=utf-8" when it is not a media type.
  std::string media_type;
  std::string content; // the bytes themselves
};

struct BuiltMessage {
  // For an SMTP DATA: every header but Bcc; the Bcc recipients go in the envelope only.
  std::string smtp_data;
  // The same message with its Bcc header, for a service that delivers from the headers.
  std::string with_bcc;
};

// The body as multipart/alternative: its text (plain_text_of_html, "text/plain; charset=utf-8")
// first, then the HTML ("text/html; charset=utf-8"), each with the transfer encoding chosen for
// its content. Without attachments that is the whole message; else multipart/mixed with the
// body first and one attachment part each, Base64-encoded, its file name RFC 2231-encoded where
// it needs to be. In-Reply-To and References are written when given. Both serialisations end
// lines with CRLF. Fails without a sender address or without any recipient.
Result<BuiltMessage> build_message(const OutgoingHeaders& headers, std::string_view html,
                                   std::span<const OutgoingAttachmentPart> attachments,
                                   common::SystemTime date);

// The media type an attachment part is sent with, after the fallbacks above.
std::string outgoing_media_type(std::string_view media_type);

} // namespace kalvo::mime
