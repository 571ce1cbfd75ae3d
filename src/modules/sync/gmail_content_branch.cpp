#include "modules/sync/gmail_content_branch.h"

#include <string>

#include "common/not_available.h"

namespace kalvo::sync {

// The Gmail content and attachment calls are not part of this build yet.

Result<records::CachedMessage> refresh_google_message_content(const Context&,
                                                              const records::MailAccount&,
                                                              std::string_view, std::string_view) {
  return fail(std::string(common::kNotAvailableText));
}

Result<records::AttachmentDownloadResult>
download_google_attachments(const Context&, const records::MailAccount&,
                            const records::DownloadAttachmentsRequest&) {
  return fail(std::string(common::kNotAvailableText));
}

Result<std::vector<records::OutgoingAttachment>>
prepare_google_compose_attachments(const Context&, const records::MailAccount&,
                                   const records::DownloadAttachmentsRequest&) {
  return fail(std::string(common::kNotAvailableText));
}

} // namespace kalvo::sync
