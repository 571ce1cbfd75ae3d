#pragma once

// What an IMAP server returns for one message (its raw text or header, its flags, its
// BODYSTRUCTURE) turned into the cached records, and the walks over MIME parts that the content
// refresh and the attachment operations need. Nothing here fails or does I/O: unreadable input
// falls back to defaults.

#include "common/clock.h"
#include "modules/imap/responses.h"
#include "modules/mime/message.h"
#include "records/account_records.h"
#include "records/mail_results.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo::sync {

// The subject of a message that has no Subject header.
inline constexpr std::string_view kNoSubject = "(sem assunto)";

// `raw` is the message as fetched (empty when the server sent none); `fallback` becomes the body
// when no text part gives one. `flags` are as the IMAP client read them; `attachment_count` is
// the number of attachments found for the message in its BODYSTRUCTURE. `clock` gives the time
// of a message without a readable Date header.
records::CachedMessage
parse_fetched_message(const records::MailAccount& account, std::string_view message_id,
                      std::string_view folder_id, std::string_view raw, std::string_view fallback,
                      std::span<const std::string> flags, std::size_t attachment_count,
                      const common::Clock& clock);
// The same on the system clock.
records::CachedMessage
parse_fetched_message(const records::MailAccount& account, std::string_view message_id,
                      std::string_view folder_id, std::string_view raw, std::string_view fallback,
                      std::span<const std::string> flags, std::size_t attachment_count);

// A message fetched as its header only: "{accountId}:inbox:{uid}" in the folder "inbox", its raw
// text the header, CR LF, then `fallback`.
records::CachedMessage parse_fetched_headers(const records::MailAccount& account, std::uint32_t uid,
                                             std::string_view header, std::string_view fallback,
                                             std::span<const std::string> flags,
                                             std::size_t attachment_count,
                                             const common::Clock& clock);
records::CachedMessage parse_fetched_headers(const records::MailAccount& account, std::uint32_t uid,
                                             std::string_view header, std::string_view fallback,
                                             std::span<const std::string> flags,
                                             std::size_t attachment_count);

// The text of the first part, depth first, whose mime type is `mime_type` (ASCII case ignored)
// and whose text is not blank.
std::optional<std::string> find_text_part(const mime::Part& part, std::string_view mime_type);

// Whether the text holds at least one "<" and one ">".
bool looks_like_markup(std::string_view text);

// "2.1" from {2, 1}; empty for the root.
std::string join_section_path(std::span<const std::uint32_t> positions);

// The attachments a BODYSTRUCTURE describes, in walk order, each id once.
std::vector<records::CachedAttachment> walk_body_structure(std::string_view message_id,
                                                           const imap::BodyStructure& structure);

// Appends the attachment of the part at `path` to `out`, or nothing when the part is the root or
// is not an attachment.
void describe_body_part_attachment(std::string_view message_id, std::span<const std::uint32_t> path,
                                   std::string_view type, std::string_view subtype,
                                   std::span<const imap::BodyParameter> type_parameters,
                                   const std::optional<imap::BodyDisposition>& disposition,
                                   std::uint32_t size, std::vector<records::CachedAttachment>& out);

struct IndexedMimePart {
  std::string section;
  std::string bytes; // transfer-decoded, no charset conversion
  bool operator==(const IndexedMimePart&) const = default;
};

// The parts of a message an attachment can name, with their content, in walk order.
std::vector<IndexedMimePart> index_mime_parts(const mime::Message& message);

// The first part index_mime_parts would list under `section`, without decoding any part.
std::optional<mime::Part> find_indexed_part(const mime::Message& message, std::string_view section);

// Content-ID key to "data:{mime};base64,{data}" for every part that has both; the first part of
// a key keeps it.
std::map<std::string, std::string> collect_inline_data_uris(const mime::Message& message);

// `html` with its cid: references to the message's parts replaced by their data: URIs.
std::string replace_cid_references(std::string_view html, const mime::Message& message);

// Each flag's IMAP text ("\Seen", a keyword as sent) in ASCII lower case.
std::vector<std::string> collect_flag_names(std::span<const std::string> flags);

} // namespace kalvo::sync
