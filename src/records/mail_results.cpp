/*
 * Expands the writer definitions for the eight result records, one line each. The name stem and
 * type must match the KALVO_RESULT_WRITERS line in the header, so a new result needs both.
 */
#include "records/mail_results.h"

namespace kalvo::records {

KALVO_RESULT_WRITER_DEFINITIONS(cached_message, CachedMessage);
KALVO_RESULT_WRITER_DEFINITIONS(cached_attachment, CachedAttachment);
KALVO_RESULT_WRITER_DEFINITIONS(connection_test_result, ConnectionTestResult);
KALVO_RESULT_WRITER_DEFINITIONS(send_email_result, SendEmailResult);
KALVO_RESULT_WRITER_DEFINITIONS(attachment_download_result, AttachmentDownloadResult);
KALVO_RESULT_WRITER_DEFINITIONS(initialize_app_result, InitializeAppResult);
KALVO_RESULT_WRITER_DEFINITIONS(google_oauth_settings_view, GoogleOAuthSettingsView);
KALVO_RESULT_WRITER_DEFINITIONS(rendered_signature, RenderedSignature);

} // namespace kalvo::records
