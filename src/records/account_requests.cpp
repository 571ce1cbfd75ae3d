/*
 * Defines the named readers and writers of the mail account input and the two Google connection
 * requests.
 */
#include "records/account_requests.h"

namespace kalvo::records {

KALVO_RECORD_FUNCTION_DEFINITIONS(mail_account_input, MailAccountInput);
KALVO_RECORD_FUNCTION_DEFINITIONS(google_account_connect_request, GoogleAccountConnectRequest);
KALVO_RECORD_FUNCTION_DEFINITIONS(google_oauth_connect_request, GoogleOAuthConnectRequest);

} // namespace kalvo::records
