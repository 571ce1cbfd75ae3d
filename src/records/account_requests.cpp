// The named readers and writers of the records in account_requests.h, made once here.

#include "records/account_requests.h"

namespace kalvo::records {

KALVO_DEFINE_RECORD_FUNCTIONS(mail_account_input, MailAccountInput);
KALVO_DEFINE_RECORD_FUNCTIONS(google_account_connect_request, GoogleAccountConnectRequest);
KALVO_DEFINE_RECORD_FUNCTIONS(google_oauth_connect_request, GoogleOAuthConnectRequest);

} // namespace kalvo::records
