#pragma once

// Gmail message resources into the cache's form, and the operations on their parts: body
// decoding (base64url data, then the part's transfer encoding and charset), telling HTML from
// plain text and from raw MIME headers, the list preview, and the Gmail id of a cached message.
// Conversion never fails: what cannot be read falls back as each function says.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "modules/db/message_store.h"
#include "records/account_records.h"
#include "records/gmail_api_records.h"
#include "records/mail_results.h"

namespace kalvo::gmail_api {

// The longest preview, in characters (Unicode scalar values).
inline constexpr std::size_t kPreviewCharacters = 220;

// The message as cached under `message_id` in `folder`. Metadata mode (full false) reads only
// headers, labels, snippet and date; full mode adds the body and the attachment list. `clock`
// dates a message whose Date header and internal date are both unreadable.
db::CachedMessageWithAttachments
build_cached_message_from_gmail(const records::MailAccount& account, const std::string& message_id,
                                const std::string& folder, const records::GmailMessage& message,
                                bool full, const common::Clock& clock);

// Tags (from "<" to the next ">") and stray ">" become blanks, blanks collapse to one space, and
// the first 220 characters are kept. Character references stay as written.
std::string html_to_plain_text(std::string_view text);

bool looks_like_mime_headers(std::string_view text);
bool looks_like_html(std::string_view text);

// The text of the first part of the tree, depth first, of type `mime_type` (ASCII case ignored)
// whose data decodes; none when there is none.
std::optional<std::string> decode_part_body(const records::GmailPayload& part,
                                            std::string_view mime_type);

// The part's bytes undone from their Content-Transfer-Encoding and read in the charset of the
// first Content-Type header; always UTF-8.
std::string decode_part_text(const std::vector<records::GmailHeader>& headers,
                             std::string_view bytes);

// Adds the attachment records of `part` and of its sub-parts, depth first.
void build_gmail_attachment_record(const std::string& message_id, const records::GmailPayload& part,
                                   std::vector<records::CachedAttachment>& out);

// "{name}: {value}" of each header, in order.
std::vector<std::string> collect_gmail_part_texts(const std::vector<records::GmailHeader>& headers);

// The bytes without tab, line feed, form feed, carriage return and space.
std::string strip_ascii_whitespace(std::string_view bytes);

// The Gmail id inside "{accountId}:{folder}:gmail:{gmailId}"; none for a blank or "local"
// account, or when the id holds none.
std::optional<std::string> parse_gmail_message_id(std::string_view account_id,
                                                  std::string_view message_id);

// Gmail's attachment data: URL-safe Base64 without padding, else with canonical padding. The
// error is the second decoder's.
Result<std::string> decode_gmail_attachment_data(std::string_view data);
// The part's inline data decoded; none when it has none or it does not decode.
std::optional<std::string> decoded_part_data(const records::GmailPayload& part);

} // namespace kalvo::gmail_api
