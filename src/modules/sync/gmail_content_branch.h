#pragma once

// The Google OAuth side of the content refresh and the attachment commands: those accounts are
// served by the Gmail API, not IMAP. Each is the one place its command hands such an account over.

#include <string_view>
#include <vector>

#include "common/result.h"
#include "modules/sync/imap_session.h"
#include "records/account_records.h"
#include "records/mail_results.h"
#include "records/message_requests.h"
#include "records/send_requests.h"

namespace kalvo::sync {

// The message fetched whole from Gmail and stored under `folder_id`.
Result<records::CachedMessage> refresh_google_message_content(const Context& context,
                                                              const records::MailAccount& account,
                                                              std::string_view message_id,
                                                              std::string_view folder_id);

Result<records::AttachmentDownloadResult>
download_google_attachments(const Context& context, const records::MailAccount& account,
                            const records::DownloadAttachmentsRequest& request);

Result<std::vector<records::OutgoingAttachment>>
prepare_google_compose_attachments(const Context& context, const records::MailAccount& account,
                                   const records::DownloadAttachmentsRequest& request);

} // namespace kalvo::sync
