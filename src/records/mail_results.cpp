// The named readers and writers of the records in mail_results.h, made once here.

#include "records/mail_results.h"

namespace kalvo::records {

KALVO_DEFINE_RESULT_WRITERS(cached_message, CachedMessage);
KALVO_DEFINE_RESULT_WRITERS(cached_attachment, CachedAttachment);
KALVO_DEFINE_RESULT_WRITERS(connection_test_result, ConnectionTestResult);
KALVO_DEFINE_RESULT_WRITERS(send_email_result, SendEmailResult);
KALVO_DEFINE_RESULT_WRITERS(attachment_download_result, AttachmentDownloadResult);
KALVO_DEFINE_RESULT_WRITERS(initialize_app_result, InitializeAppResult);
KALVO_DEFINE_RESULT_WRITERS(google_oauth_settings_view, GoogleOAuthSettingsView);
KALVO_DEFINE_RESULT_WRITERS(rendered_signature, RenderedSignature);

} // namespace kalvo::records
