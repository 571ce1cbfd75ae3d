#pragma once

// The attachments of one cached message: the rows the cache holds, their files saved under the
// data folder's "attachments/{message folder}", and their bytes as Base64 records for forwarding.
// The bytes are never cached: a download or a preparation fetches the whole message again and
// takes the parts the rows' ids name ("{messageId}::imap-part:{section}"). Google OAuth accounts
// go through the Gmail API.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/environment.h"
#include "common/result.h"
#include "common/unique_file.h"
#include "modules/sync/imap_session.h"
#include "records/mail_results.h"
#include "records/message_requests.h"
#include "records/send_requests.h"

namespace kalvo::sync {

// The character rule of attachment folders and names: each of " * / : < > ? \ | becomes "_".
using common::sanitize_windows_file_name;

// "{data folder}/attachments/{message folder}", created with its missing parents. The message
// folder is the sanitised message id made one safe folder entry ("anexo" for "", "." or "..").
Result<std::filesystem::path> prepare_attachment_directory(const common::Environment& environment,
                                                           std::string_view message_id);

// A new, empty file in `folder` for an attachment: the name trimmed and sanitised ("anexo.bin"
// when nothing is left), then "{stem}-2{suffix}" to "{stem}-999{suffix}"; nothing that exists is
// replaced and no link is followed. Fails when all 999 names are taken.
Result<common::CreatedFile> unique_attachment_path(const std::filesystem::path& folder,
                                                   std::string_view file_name);

// The text after the first "::imap-part:", untrimmed; none without the marker or when that text
// is blank.
std::optional<std::string> parse_attachment_section(std::string_view attachment_id);

// Whether a row is forwarded: not without a name, nor a pasted picture ("image", digits, "." and
// anything, of an image type).
bool keep_compose_attachment(const records::CachedAttachment& row);
std::vector<records::CachedAttachment>
filter_compose_attachments(const std::vector<records::CachedAttachment>& rows);

// The trimmed type, or "application/octet-stream" when it is blank.
std::string default_attachment_mime_type(std::string_view mime_type);

// Command list_message_attachments: the cache's rows ordered by file name; no server is asked.
Result<std::vector<records::CachedAttachment>>
list_message_attachments(const Context& context, std::string_view message_id);

// Command download_message_attachments. Rows whose saved file still exists are kept as they are;
// the others are saved under new names and their paths stored. Each part is decoded into its file
// while the message arrives, and the files take their names only once it has arrived whole: a
// cut connection or a failed write leaves no file. A failure on one row ends the command,
// keeping the files and paths saved before it.
Result<records::AttachmentDownloadResult>
download_message_attachments(const Context& context,
                             const records::DownloadAttachmentsRequest& request);

// Command prepare_compose_attachments: the kept rows' parts as Base64, always from the server.
Result<std::vector<records::OutgoingAttachment>>
prepare_compose_attachments(const Context& context,
                            const records::DownloadAttachmentsRequest& request);

} // namespace kalvo::sync
