#pragma once

// What a Google account fetches on demand: one attachment's bytes, the inline pictures of a
// message as data URIs, the attachments of a message as files in the data folder's
// "attachments", and as Base64 records for a message that forwards them.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "modules/google/context.h"
#include "records/account_records.h"
#include "records/gmail_api_records.h"
#include "records/mail_results.h"
#include "records/message_requests.h"
#include "records/send_requests.h"

namespace kalvo::gmail_api {

// Content id to "data:{type};base64,{data}".
using InlinePictures = std::map<std::string, std::string>;

// The bytes of one attachment, read within the context's attachment limits.
Result<std::string> fetch_gmail_attachment(const google::Context& context,
                                           std::string_view access_token, std::string_view gmail_id,
                                           std::string_view attachment_id);

// decode_part_body, fetching a matching part's bytes by its attachment id when it carries no usable
// data; a failed fetch ends the walk with its text.
Result<std::optional<std::string>> decode_part_body_fetching(const google::Context& context,
                                                             const records::GmailPayload& part,
                                                             std::string_view mime_type,
                                                             std::string_view access_token,
                                                             std::string_view gmail_id);

// Adds every part of the tree with a Content-ID, depth first; a later part with the same id
// replaces an earlier one. A failed fetch ends the walk.
Result<void> inline_gmail_cid_images(const google::Context& context,
                                     const records::GmailPayload& part,
                                     std::string_view access_token, std::string_view gmail_id,
                                     InlinePictures& pictures);

// Saves the message's cached attachments that have no file yet under free names in its folder
// of "attachments", recording each path in the cache.
Result<records::AttachmentDownloadResult>
download_gmail_attachments(const google::Context& context, const records::MailAccount& account,
                           const records::DownloadAttachmentsRequest& request);

// The message's cached attachments, pasted pictures left out, fetched as Base64 records.
Result<std::vector<records::OutgoingAttachment>>
prepare_gmail_compose_attachments(const google::Context& context,
                                  const records::MailAccount& account,
                                  const records::DownloadAttachmentsRequest& request);

// The text after the last "::" of a cached attachment id, untrimmed; none when blank.
std::optional<std::string> parse_gmail_attachment_id(std::string_view attachment_id);

// "ID de anexo do Gmail inválido."
std::string make_invalid_attachment_id_error();

// ASCII letters, digits, "-", "." and "_" stay and every other character becomes one "_"; a
// name left with nothing but "_", or "." or "..", is "anexo"; at most 255 bytes, keeping the
// extension.
std::string sanitize_attachment_file_name(std::string_view name);

} // namespace kalvo::gmail_api
