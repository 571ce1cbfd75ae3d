/*
 * Hands content refreshes and attachment commands of Google accounts to gmail_api, passing on only
 * the Google services of the context and returning each result, failures included, as it comes.
 */
#include "modules/sync/gmail_content_branch.h"

#include <string>

#include "modules/gmail_api/content_refresh.h"
#include "modules/gmail_api/gmail_attachments.h"

namespace kalvo::sync {

Result<records::CachedMessage> refresh_google_message_content(const Context& context,
                                                              const records::MailAccount& account,
                                                              std::string_view message_id,
                                                              std::string_view folder_id) {
  // The id and the folder are copied into strings of their own, so the Gmail call does not lean on
  // the buffers behind the caller's views.
  return gmail_api::refresh_gmail_message_content(context.google, account, std::string(message_id),
                                                  std::string(folder_id));
}

Result<records::AttachmentDownloadResult>
download_google_attachments(const Context& context, const records::MailAccount& account,
                            const records::DownloadAttachmentsRequest& request) {
  return gmail_api::download_gmail_attachments(context.google, account, request);
}

Result<std::vector<records::OutgoingAttachment>>
prepare_google_compose_attachments(const Context& context, const records::MailAccount& account,
                                   const records::DownloadAttachmentsRequest& request) {
  // Takes the same request type as the download above, but answers with outgoing attachments
  // instead of a download result.
  return gmail_api::prepare_gmail_compose_attachments(context.google, account, request);
}

} // namespace kalvo::sync
