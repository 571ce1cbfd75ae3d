#pragma once

// Outgoing mail: mailboxes parsed from and written to their RFC 5322 text form, and the builder
// of one finished message (From, To, Cc, Bcc, Subject, Date, Message-ID, an HTML body and
// attachments). One built message has two serialisations: the one handed to an SMTP server,
// without the Bcc header, since every recipient would read it there, and the full one.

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
};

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

// The HTML part alone ("text/html; charset=utf-8", the transfer encoding chosen for the content)
// without attachments; else multipart/mixed with the HTML part first and one attachment part
// each, Base64-encoded, its file name RFC 2231-encoded where it needs to be. Both serialisations
// end lines with CRLF. Fails without a sender address or without any recipient.
Result<BuiltMessage> build_message(const OutgoingHeaders& headers, std::string_view html,
                                   std::span<const OutgoingAttachmentPart> attachments,
                                   common::SystemTime date);

// The media type an attachment part is sent with, after the fallbacks above.
std::string outgoing_media_type(std::string_view media_type);

} // namespace kalvo::mime
